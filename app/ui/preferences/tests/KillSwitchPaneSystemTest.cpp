// The Advanced pane's kill switch against the real helper, started by our supervisor inside a
// network namespace of this test's own: on with the helper ready, a connection whose location
// arrives through the test's dial control makes the helper load the rules, and switching off
// after the disconnect takes them away. The host's firewall is never touched.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "PanesFixture.h"
#include "appkit/testing/SheetProbe.h"
#include "codesign/DevelopmentChain.h"
#include "codesign/Signer.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Process.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "preferences/AdvancedPreferencesController.h"
#include "foundation/testing/Prerequisite.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIp = "/usr/sbin/ip";
// Handed over as the address of the connected location and later searched for in the loaded rules,
// which ties the ruleset to this connection.
constexpr const char* kServer = "10.79.0.1";

// When run() gives no result the caller gets an empty string, the same as from a program that
// printed nothing.
std::string output(const std::string& program, std::vector<std::string> args) {
    auto result = foundation::Process::run(program, std::move(args));
    return result ? result->standardOutput : std::string();
}

class KillSwitchPaneSystemTest : public PreferencesFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/usr/sbin/nft") || !fs::exists(kIp))
            KORVEX_PREREQUISITE_MISSING("needs root, ip and nft");
        sweep();
        std::random_device random;
        // The process id in the name lets a later sweep() see whether the owner is still alive;
        // the random part keeps runs with a reused id apart.
        namespace_ = "kvx-pf-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 100000);
        ASSERT_TRUE(foundation::Process::run(kIp, {"netns", "add", namespace_}));
        // Taken before the helper starts, so that TearDown() can compare the host's tables with
        // it.
        hostTables_ = output("/usr/sbin/nft", {"list", "tables"});

        // The build signed the helper; this program signs itself the same way.
        const auto chain = codesign::DevelopmentChain::load(std::getenv("KORVEX_DEV_CHAIN"));
        ASSERT_TRUE(chain.has_value());
        ASSERT_TRUE(codesign::Signer::sign(fs::read_symlink("/proc/self/exe"), *chain));

        const fs::path bin = std::getenv("KORVEX_BIN_DIR");
        helperPath_ = bin / "KorvexHelperTool";
        const auto socket = dir_ / "run" / "KorvexHelperTool.sock";
        // The rule folder and its environment variable have to be set before launch, since the
        // supervisor and the helper inherit their environment at that moment.
        fs::create_directories(dir_ / "anchors");
        ::setenv("KORVEX_HELPER_RULE_DIR", (dir_ / "anchors").c_str(), 1);
        // "ip netns exec" replaces itself with the command it runs, so pid() is the supervisor's
        // own id. noteInstances() depends on this when it compares parents.
        supervisor_ = std::make_unique<foundation::Process>(
            kIp, std::vector<std::string>{"netns", "exec", namespace_, (bin / "korvex-supervise").string(),
                                          socket.string(), "--", helperPath_.string()});
        supervisor_->setStandardOutputHandler([](std::string_view) {});
        supervisor_->setStandardErrorHandler([](std::string_view) {});
        ASSERT_TRUE(supervisor_->launch());
        // Waits up to 200 times 10 ms, about two seconds, for the socket to appear.
        for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(socket));
    }
    void TearDown() override {
        if (supervisor_ && supervisor_->isRunning() && supervisor_->pid() > 0) {
            // Has to come before the kill: once the supervisor is gone its children get another
            // parent and can no longer be recognised as ours.
            noteInstances();
            supervisor_->sendSignal(SIGKILL);
            supervisor_->waitUntilExit();
            // The helper instances our supervisor started would outlive it.
            for (const pid_t helper : instances_) {
                std::error_code error;
                // An id noted earlier may by now belong to another process, so the executable is
                // compared again before the signal is sent.
                if (helper > 0 && fs::read_symlink("/proc/" + std::to_string(helper) + "/exe", error) == helperPath_)
                    ::kill(helper, SIGKILL);
            }
        }
        // Still empty when SetUp() ended before choosing a name; then there is nothing to delete
        // and no snapshot to compare with.
        if (!namespace_.empty()) {
            (void)foundation::Process::run(kIp, {"netns", "del", namespace_});
            EXPECT_EQ(output("/usr/sbin/nft", {"list", "tables"}), hostTables_) << "the host's firewall is untouched";
        }
        ::unsetenv("KORVEX_HELPER_RULE_DIR");
    }
    // Namespaces an earlier run left behind, whose process is gone.
    static void sweep() {
        std::istringstream in(output(kIp, {"netns", "list"}));
        for (std::string line; std::getline(in, line);) {
            // The listing may add an id after the name, as in "name (id: 0)". Without a space,
            // find() returns npos and the whole line is taken.
            const auto name = line.substr(0, line.find(' '));
            if (!name.starts_with("kvx-pf-")) continue;
            // Skips the seven characters of the prefix; atoi() then stops at the next dash, so
            // "kvx-pf-4321-77" gives 4321.
            const auto pid = std::atoi(name.substr(7).c_str());
            // Signal 0 delivers nothing and only tests whether the process exists, so the
            // namespace of a run still in progress is kept.
            if (pid > 0 && ::kill(pid, 0) != 0) (void)foundation::Process::run(kIp, {"netns", "del", name});
        }
    }
    // Instances that run now under our supervisor; remembered so only they are ever signalled.
    void noteInstances() {
        const pid_t supervisor = supervisor_ ? supervisor_->pid() : 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            // The error_code overload matters: entries that are not processes, and processes that
            // end during the scan, are passed over without an exception.
            if (fs::read_symlink(entry.path() / "exe", error) != helperPath_ || error) continue;
            const pid_t pid = std::atoi(entry.path().filename().c_str());
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            // The command name stands in parentheses and may itself contain spaces or brackets, so
            // parsing starts after the last one. From "812 (tool) S 640" the state is S and the
            // parent 640.
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(text.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            // An instance that is still running at the next call is added again; TearDown() then
            // simply repeats its check for that id.
            if (pid > 0 && supervisor > 0 && parent == supervisor) instances_.push_back(pid);
        }
    }
    std::string ruleset() { return output(kIp, {"netns", "exec", namespace_, "nft", "list", "ruleset"}); }
    // The helper answers on its own threads (its first instance starts on the first connect);
    // the pane continues on the main queue.
    bool waitFor(const std::function<bool()>& done) {
        // At most 200 rounds with 50 ms pauses, so at least ten seconds before giving up. settle()
        // runs in each round because the pane's continuation needs the main queue.
        for (int i = 0; i < 200; ++i) {
            settle();
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string namespace_, hostTables_;
    fs::path helperPath_;
    std::vector<pid_t> instances_;
    std::unique_ptr<foundation::Process> supervisor_;
};

TEST_F(KillSwitchPaneSystemTest, RulesFollowTheSwitchAndTheConnection) {
    auto* pane = new AdvancedPreferencesController(AdvancedPreferencesModel::makeDefault());
    window_->setContentViewController(pane);
    EXPECT_TRUE(waitFor([&] { return pane->helperReadiness()->text() == appkit::Strings::localized("helpertool.ready"); }))
        << pane->helperReadiness()->text().toStdString();
    noteInstances();

    pane->killSwitch()->click();
    EXPECT_TRUE(waitFor([] { return PreservedPreferences::makeStandard().enableIKS(); }))
        << "the helper answered: no installer";
    EXPECT_EQ(pkexecCalls(), "");
    // The switch alone loads nothing; rules are expected only once there is a connection with a
    // location.
    EXPECT_EQ(ruleset().find("korvexvpn"), std::string::npos) << "no rules while disconnected";

    control_->setState(kelvosdk::KelvoVPNState::Connected);
    kelvosdk::KelvoLocation location;
    location.ip = kServer;
    control_->deliverConnectedLocation(location, std::nullopt);
    settle();
    advance(1.0);
    EXPECT_TRUE(waitFor([&] { return ruleset().find("korvexvpn") != std::string::npos; }));
    const auto loaded = ruleset();
    EXPECT_NE(loaded.find(kServer), std::string::npos) << loaded;
    // Noted again because the helper that loaded the rules may be a different instance from the
    // one seen at the start.
    noteInstances();

    control_->setState(kelvosdk::KelvoVPNState::Disconnected);
    settle();
    pane->killSwitch()->click();
    // Read straight after the click, without waiting: the stored setting changes at once, while
    // the rules disappear only when the helper has done its work.
    EXPECT_FALSE(PreservedPreferences::makeStandard().enableIKS());
    EXPECT_TRUE(waitFor([&] { return ruleset().find("korvexvpn") == std::string::npos; })) << ruleset();
    EXPECT_EQ(appkit::testing::sheetOn(window_.get()), nullptr) << "the rules went: no warning";
}

}  // namespace
}  // namespace korvex::test
