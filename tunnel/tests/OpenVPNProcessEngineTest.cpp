#include "OpenVPNProcessEngine.h"

#include <gtest/gtest.h>

#include "openvpn/EngineError.h"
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

// The profile is read before any openvpn runs; what it accepts, openvpn reads too,
// and openvpn's own reason reaches the start where it still refuses.
TEST(OpenVPNProcessEngineTest, AProfileIsRefusedByItsReadingOrByOpenVPNWithTheReason) {
    const std::string base = "client\nremote 10.99.0.1 1194\nproto udp\n";
    struct Row {
        const char* what;
        std::string profile;
        EngineErrorCode code;
        std::string reason;  // empty: accepted
    };
    const std::vector<Row> rows = {
        {"plain", base, {}, ""},
        {"a directive that is not allowed", base + "plugin /tmp/x.so\n", EngineErrorCode::profileRefused,
         "The OpenVPN profile was refused: the directive \"plugin\" is not allowed."},
        {"an unknown directive", base + "frobnicate 3\n", EngineErrorCode::profileRefused,
         "The OpenVPN profile was refused: the directive \"frobnicate\" is not allowed."},
        {"an unclosed block", base + "<ca>\nx\n", EngineErrorCode::profileRefused,
         "The OpenVPN profile was refused: line 4: the inline block is never closed."},
        {"a value openvpn refuses", base + "replay-window 99999999\n", EngineErrorCode::configurationFailure,
         "Options error:"},
    };
    // openvpn runs as an engine identity, never as root, and reads its profile in a
    // folder in /tmp, as under the service; a TMPDIR it could not pass is left as it is.
    support::VpnLab::useEngineIdentity();
    OpenVPNProcessEngine::Options options;
    options.temporaryDirectory = "/tmp";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QuietDelegate delegate;
        OpenVPNProcessEngine engine(delegate, options);
        EngineConfiguration configuration;
        configuration.content = row.profile;
        configuration.server = {"10.98.0.1", 1195, true};
        auto evaluation = engine.applyConfiguration(configuration);
        if (row.reason.empty()) {
            ASSERT_TRUE(evaluation.has_value()) << messageOf(evaluation.error());
            EXPECT_EQ(evaluation->remoteHost, "10.98.0.1") << "the server is the configuration's, never the profile's";
            EXPECT_EQ(evaluation->remotePort, "1195");
            continue;
        }
        ASSERT_FALSE(evaluation.has_value());
        EXPECT_EQ(evaluation.error().domain, EngineErrorDomain);
        EXPECT_EQ(evaluation.error().code, static_cast<int>(row.code));
        EXPECT_TRUE(isFatal(evaluation.error()));
        if (row.code == EngineErrorCode::profileRefused) {
            EXPECT_EQ(evaluation.error().localizedDescription(), row.reason);
            continue;
        }
        EXPECT_EQ(evaluation.error().localizedDescription(), "Failed to apply OpenVPN configuration.");
        EXPECT_TRUE(messageOf(evaluation.error()).starts_with(row.reason)) << messageOf(evaluation.error());
    }
}

}  // namespace
}  // namespace korvex
