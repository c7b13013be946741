/*
 * Exercises the firewall manager without its helper, and the extension manager with scripted
 * outcomes. The fixture points the runtime folder at a new, empty directory, so firewall requests
 * answer false; the rule text is still composed, and that is what the rule tests read. Calls are
 * queued and answer on another thread, so each test drains before it looks at results. Both
 * managers are shared objects, so tests clear the notes, scripts and delegates they set.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kelvosdk/testing/KelvoControl.h"

namespace kelvosdk {
namespace {

class NoHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvosdk-nohelper-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        ::setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
        // Default options, so none set on the shared manager earlier carry over.
        FirewallManager::shared().setOptions({});
    }
    void TearDown() override {
        // Queued firewall work must end before the variable is unset and the folder removed, or it
        // would run against neither.
        KelvoControl::drain();
        ::unsetenv("KORVEX_RUNTIME_DIR");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(NoHelperTest, EveryCompletionAnswersFalseOnce) {
    auto& firewall = FirewallManager::shared();
    std::mutex m;
    std::vector<std::pair<std::string, bool>> answers;
    std::set<std::thread::id> threads;
    // Makes a named callback. The name is captured by value because the parameter is gone once
    // record returns; the containers are captured by reference and outlive the drain that runs the
    // callbacks.
    auto record = [&](std::string name) {
        return [&, name](bool value) {
            std::lock_guard lock(m);
            answers.emplace_back(name, value);
            threads.insert(std::this_thread::get_id());
        };
    };
    firewall.enableFirewall("127.0.3.4", "UDP", record("enable"));
    firewall.disableFirewall(record("disable"));
    firewall.isAnyFirewallEnabled(record("any"));
    firewall.firewallStatus(record("status"));
    ASSERT_TRUE(KelvoControl::drain());
    // Comparing the whole list checks three things at once: the values, the order of the requests,
    // and that no callback ran twice or not at all.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{
                           {"enable", false}, {"disable", false}, {"any", false}, {"status", false}}));
    // The callbacks must not run on the thread that made the calls.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(NoHelperTest, RuleTextFollowsTheAddressOrTheDialledServer) {
    auto& firewall = FirewallManager::shared();
    struct Case {
        const char* name;
        std::string dialled;
        std::string given;
        std::string expectIn;
        std::string expectOut;
    };
    std::vector<Case> cases{
        {"given address", "127.0.9.9", "127.0.3.4", "127.0.3.4", "127.0.9.9"},
        {"dialled server", "127.0.9.9", "", "127.0.9.9", "127.0.3.4"},
        {"nothing dialled", "", "", "lo", "127.0."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        firewall.noteDialledServer(c.dialled, "UDP");
        // No completion is passed, since the helper's answer does not matter here; the rule text
        // is kept even though enabling fails.
        firewall.enableFirewall(c.given, "UDP", {});
        ASSERT_TRUE(KelvoControl::drain());
        auto rules = firewall.lastRuleText();
        ASSERT_TRUE(rules);
        EXPECT_NE(rules->find(c.expectIn), std::string::npos) << *rules;
        EXPECT_EQ(rules->find(c.expectOut), std::string::npos) << *rules;
    }
    // The note lives in the shared manager and would otherwise turn up in the rules of later
    // tests.
    firewall.noteDialledServer("", "");
}

// Each protocol's rules pass its own devices alone; WireGuard's name "kvwg*" from the first
// rules on, before any WireGuard endpoint is known, never a "tun*" another VPN may own.
TEST_F(NoHelperTest, RulesPassOnlyTheDialledProtocolsDevices) {
    auto& firewall = FirewallManager::shared();
    const std::pair<const char*, const char*> rows[] = {
        {"UDP", "kvov*"}, {"TCP", "kvov*"}, {"WireGuard", "kvwg*"}, {"IKEV", "ipsec*"}, {"IPSEC", "ipsec*"}};
    for (bool endpointKnown : {false, true}) {
        // An empty address with port 0 stands for no known endpoint. The rows run once in that
        // state and once with an endpoint, and must give the same devices.
        firewall.noteWireGuardEndpoint(endpointKnown ? "127.0.5.5" : "", endpointKnown ? 51820 : 0);
        for (const auto& [protocol, devices] : rows) {
            SCOPED_TRACE(std::string(protocol) + (endpointKnown ? " after a WireGuard dial" : ""));
            firewall.enableFirewall("127.0.3.4", protocol, {});
            ASSERT_TRUE(KelvoControl::drain());
            // Missing rule text becomes an empty string, which fails the search below instead of
            // dereferencing an empty optional.
            const auto rules = firewall.lastRuleText().value_or("");
            EXPECT_NE(rules.find(std::string("pass quick on ") + devices + " all\n"), std::string::npos) << rules;
            // For UDP the rules must hold "kvov*" and none of "tun", "kvwg*" or "ipsec*". The
            // plain "tun" has no star, so it also catches a numbered device such as tun0.
            for (const char* other : {"tun", "kvov*", "kvwg*", "ipsec*"})
                if (std::string_view(other) != devices)
                    EXPECT_EQ(rules.find(other), std::string::npos) << rules;
        }
    }
    firewall.noteWireGuardEndpoint("", 0);
}

// Flattens each callback into one line of text, so a single vector comparison checks kinds, ids,
// codes and order together.
struct RecordingExtensionDelegate final : ExtensionManagerDelegate {
    std::mutex m;
    std::vector<std::string> events;
    // The callbacks may come from another thread, so additions are locked. The test reads events
    // without the lock, which is sound only after a drain.
    void add(std::string e) {
        std::lock_guard lock(m);
        events.push_back(std::move(e));
    }
    void requestNeedsUserApprovalWithBundleId(const std::string& id) override { add("approval " + id); }
    void requestFailedWithBundleId(const std::string& id, const foundation::Error& e) override {
        add("failed " + id + " " + std::to_string(e.code));
    }
    void requestCompletedWithBundleId(const std::string& id, ExtensionManager::ExtensionManagerResult r) override {
        add("completed " + id + " " + std::to_string(static_cast<int>(r)));
    }
};

// Outcomes are scripted per id before the activations. "ovpn" has no script and completes with 0,
// while a request waiting for approval yields that one event and no completion.
TEST(ExtensionManagerTest, ResultsReachTheDelegate) {
    auto& extensions = ExtensionManager::shared();
    auto delegate = std::make_shared<RecordingExtensionDelegate>();
    extensions.setDelegate(delegate);
    extensions.scriptOutcome("wg", ExtensionManager::NeedsUserApproval{});
    extensions.scriptOutcome("late", ExtensionManager::ExtensionManagerResult::willCompleteAfterReboot);
    extensions.scriptOutcome("bad", foundation::Error("X", 9, "no"));
    extensions.activate("ovpn");
    extensions.activate("wg");
    extensions.activate("late");
    extensions.activate("bad");
    // Without an id the request fails with code 4. The delegate gets an empty id, hence the two
    // spaces in "failed  4".
    extensions.activate(std::nullopt);
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"completed ovpn 0", "approval wg", "completed late 1",
                                                          "failed bad 9", "failed  4"}));
    // The extension manager is shared, so scripts and delegate are removed for whatever test runs
    // next.
    extensions.clearScripts();
    extensions.setDelegate({});
}

}  // namespace
}  // namespace kelvosdk
