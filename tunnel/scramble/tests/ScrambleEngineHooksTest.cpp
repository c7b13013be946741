/*
 * Checks the scramble hooks from two sides. The first test sends bad profiles through
 * OpenVPNProcessEngine and expects the hook's complaint to come back as an engine error with its
 * exact text. The second calls the hooks directly, in the order transformProfile, startRelay,
 * stopRelay, and looks at the rewritten profile.
 */
#include "ScrambleEngineHooks.h"

#include <gtest/gtest.h>

#include "openvpn/EngineError.h"
#include "OpenVPNProcessEngine.h"
#include "TunnelHooks.h"

namespace korvex {
namespace {

struct QuietDelegate final : OpenVPNEngineDelegate {
    void configureTunnel(const std::optional<netext::PacketTunnelNetworkSettings>&, ConfigureCompletion done) override {
        // Calls the completion at once with an empty optional, so code that waits for it can go
        // on.
        done(std::nullopt);
    }
    void handleEvent(const std::string&, const std::string&) override {}
    void handleError(const foundation::Error&) override {}
    void handleLog(const std::string&) override {}
};

// A missing key and a value that is not text both give an empty string, so the comparison fails
// with a readable difference instead of following a null pointer.
std::string messageOf(const foundation::Error& error) {
    auto it = error.userInfo.find(std::string(EngineErrorMessageKey));
    if (it == error.userInfo.end()) return {};
    const auto* text = it->second.toText();
    return text ? *text : std::string();
}

// The tunnel program's engine, with its hooks, as the provider applies a profile.
TEST(ScrambleEngineHooksTest, AProfileWithABadScrambleFailsAsAConfigurationError) {
    const std::string prefix = "ERR_PROFILE_OPTION: option_error: option 'scramble' ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"scramble obfuscate", prefix + "must have at least 3 arguments"},
        {"scramble", prefix + "must have at least 2 arguments"},
        {"scramble " + std::string(101, 'x'), prefix + "is too long"},
        {"scramble xormask ''", prefix + "has an empty mask"},
    };
    for (const auto& [line, text] : cases) {
        // Declared before the engine that refers to it, so it is destroyed after it.
        QuietDelegate delegate;
        OpenVPNProcessEngine::Options options;
        options.hooks = makeEngineHooks();
        OpenVPNProcessEngine engine(delegate, options);
        EngineConfiguration configuration;
        configuration.content = "client\nremote vpn.example 1194 udp\n" + line + "\n";
        configuration.server = {"vpn.example", 1194, false};
        auto evaluation = engine.applyConfiguration(configuration);
        ASSERT_FALSE(evaluation.has_value()) << line;
        EXPECT_EQ(evaluation.error().domain, EngineErrorDomain);
        EXPECT_EQ(evaluation.error().code, static_cast<int>(EngineErrorCode::configurationFailure)) << line;
        EXPECT_EQ(messageOf(evaluation.error()), text) << line;
    }
    // openvpn would read a scramble block as one; the profile's reading refuses it first.
    QuietDelegate delegate;
    OpenVPNProcessEngine engine(delegate, {});
    EngineConfiguration configuration;
    configuration.content = "client\n<scramble>\nxormask\n</scramble>\n";
    configuration.server = {"vpn.example", 1194, false};
    auto evaluation = engine.applyConfiguration(configuration);
    ASSERT_FALSE(evaluation.has_value());
    // The code is profileRefused, not configurationFailure, which tells this refusal apart from
    // the option errors above.
    EXPECT_EQ(evaluation.error().code, static_cast<int>(EngineErrorCode::profileRefused));
}

TEST(ScrambleEngineHooksTest, AGoodScrambleRewritesTheProfileAndAnUnknownWordIsDropped) {
    auto hooks = makeScrambleEngineHooks(std::nullopt);
    auto relayed = hooks.transformProfile("client\nremote vpn.example 1194 udp\nscramble xorptrpos\n");
    ASSERT_TRUE(relayed.has_value());
    // Only the start of the line is compared, because the port after the address is not fixed by
    // the test.
    EXPECT_TRUE(relayed->starts_with("client\nremote 127.0.0.1 ")) << *relayed;
    EXPECT_EQ(relayed->find("scramble"), std::string::npos);
    EXPECT_TRUE(hooks.startRelay().has_value());
    hooks.stopRelay();

    auto plain = hooks.transformProfile("client\nremote vpn.example 1194 udp\nscramble Obfuscate k\n");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, "client\nremote vpn.example 1194 udp\n");
    // Starting succeeds even though this profile was not pointed at a relay, so a caller can start
    // and stop without asking first.
    EXPECT_TRUE(hooks.startRelay().has_value());
    hooks.stopRelay();
}

}  // namespace
}  // namespace korvex
