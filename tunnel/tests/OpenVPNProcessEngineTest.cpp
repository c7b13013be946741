#include "OpenVPNProcessEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
        // Without the scramble relay nothing takes the line out, and openvpn would read its rest as a directive.
        {"a scramble line longer than openvpn reads", base + "scramble xormask " + std::string(300, 'x') + "\n",
         EngineErrorCode::configurationFailure, "Line 2 is longer than openvpn reads whole."},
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

// A long profile would keep openvpn reading for as long as it takes: it is refused
// by its size before any openvpn starts (the program given for openvpn marks each start).
TEST(OpenVPNProcessEngineTest, AnOverlongProfileIsRefusedBeforeAnyOpenVPNRuns) {
    support::VpnLab::useEngineIdentity();
    char folder[] = "/tmp/kvx-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::chmod(folder, 0777);
    const std::string marker = std::string(folder) + "/started", program = std::string(folder) + "/openvpn";
    std::ofstream(program) << "#!/bin/sh\ntouch " << marker << "\nexit 1\n";
    ::chmod(program.c_str(), 0755);
    std::string setenvLines;
    for (int i = 0; i < 40000; ++i) setenvLines += "setenv KV" + std::to_string(i) + " 1\n";
    struct Row {
        const char* what;
        std::string profile;
        std::string reason;  // empty: openvpn starts
    };
    const std::vector<Row> rows = {
        {"40,000 setenv lines", "client\n" + setenvLines, "the profile is larger than 64 KiB"},
        {"40,000 lines", "client\n" + std::string(40000, '\n'), "the profile has more than 2,000 lines"},
        {"a short one, which openvpn reads", "client\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QuietDelegate delegate;
        OpenVPNProcessEngine::Options options;
        options.openvpnPath = program;
        OpenVPNProcessEngine engine(delegate, options);
        EngineConfiguration configuration;
        configuration.content = row.profile;
        configuration.server = {"10.98.0.1", 1195, false};
        auto evaluation = engine.applyConfiguration(configuration);
        ASSERT_FALSE(evaluation.has_value());
        if (row.reason.empty()) {
            EXPECT_TRUE(std::filesystem::exists(marker)) << "the marker shows a start";
            continue;
        }
        EXPECT_EQ(evaluation.error().code, static_cast<int>(EngineErrorCode::profileRefused));
        EXPECT_NE(evaluation.error().localizedDescription().find(row.reason), std::string::npos)
            << evaluation.error().localizedDescription();
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvex
