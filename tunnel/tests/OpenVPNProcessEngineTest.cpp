#include "OpenVPNProcessEngine.h"

#include <gtest/gtest.h>

#include "EngineError.h"
#include "support/vpnlab/VpnLab.h"

namespace korvex {
namespace {

struct QuietDelegate final : OpenVPNEngineDelegate {
    void configureTunnel(const std::optional<netext::PacketTunnelNetworkSettings>&, ConfigureCompletion done) override {
        done(std::nullopt);
    }
    void handleEvent(const std::string&, const std::string&) override {}
    void handleError(const foundation::Error&) override {}
    void handleLog(const std::string&) override {}
};

std::string messageOf(const foundation::Error& error) {
    auto it = error.userInfo.find(std::string(EngineErrorMessageKey));
    const auto* text = it == error.userInfo.end() ? nullptr : it->second.toText();
    return text ? *text : std::string();
}

// openvpn itself reads the profile, so its own reason reaches the start.
TEST(OpenVPNProcessEngineTest, AProfileOpenVPNRefusesIsAConfigurationErrorWithOpenVPNsReason) {
    const std::string base = "client\nremote 10.99.0.1 1194\nproto udp\n";
    struct Row {
        const char* what;
        std::string profile;
        std::string reason;  // empty: accepted
    };
    const std::vector<Row> rows = {
        {"plain", base, ""},
        {"inline block", base + "<ca>\nnot a certificate\n</ca>\n", ""},
        {"unknown option", base + "frobnicate 3\n", "Options error: Unrecognized option or missing or extra parameter(s)"},
        {"missing parameter", base + "verb\n", "Options error:"},
        {"unclosed block", base + "<ca>\nx\n", "ERROR: Endtag </ca> missing"},
    };
    // openvpn runs as the engines' user, never as root.
    auto user = support::VpnLab::ensureEngineUser();
    ASSERT_TRUE(user) << user.error().localizedDescription();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QuietDelegate delegate;
        OpenVPNProcessEngine engine(delegate, {});
        EngineConfiguration configuration;
        configuration.content = row.profile;
        auto evaluation = engine.applyConfiguration(configuration);
        if (row.reason.empty()) {
            ASSERT_TRUE(evaluation.has_value()) << messageOf(evaluation.error());
            EXPECT_EQ(evaluation->remoteHost, "10.99.0.1");
            continue;
        }
        ASSERT_FALSE(evaluation.has_value());
        EXPECT_EQ(evaluation.error().domain, EngineErrorDomain);
        EXPECT_EQ(evaluation.error().code, static_cast<int>(EngineErrorCode::configurationFailure));
        EXPECT_EQ(evaluation.error().localizedDescription(), "Failed to apply OpenVPN configuration.");
        EXPECT_TRUE(isFatal(evaluation.error()));
        EXPECT_TRUE(messageOf(evaluation.error()).starts_with(row.reason)) << messageOf(evaluation.error());
    }
}

}  // namespace
}  // namespace korvex
