// The real helper, the real pfctl stand-in and nftables, in network
// namespaces this test makes: a signed client switches the kill switch on for
// a server address, traffic there passes and elsewhere is dropped, a client
// signed with another chain changes nothing, and switching off restores it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <random>
#include <thread>

#include "codesign/DevelopmentChain.h"
#include "codesign/Signer.h"
#include "foundation/Process.h"
#include "pf/FirewallPolicy.h"
#include "xpc/HelperClient.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kServer = "10.77.0.1";
constexpr const char* kElsewhere = "10.77.0.3";

int run(std::vector<std::string> args) {
    auto result = foundation::Process::run(kIp, args);
    return result ? result->status : -1;
}

std::string output(const std::string& program, std::vector<std::string> args) {
    auto result = foundation::Process::run(program, args);
    return result ? result->standardOutput : std::string();
}

foundation::Expected<int> status(std::function<void(xpc::HelperClient::StatusCompletion)> send) {
    std::promise<foundation::Expected<int>> promise;
    auto future = promise.get_future();
    send([&](foundation::Expected<int> s) { promise.set_value(s); });
    if (future.wait_for(30s) != std::future_status::ready)
        return foundation::fail(foundation::Error("test", 1, "no answer"));
    return future.get();
}

// Client mode: the program run by a process signed with another chain.
int clientMain() {
    xpc::HelperClient::Options options;
    options.timeout = 10s;
    auto client = xpc::HelperClient::connect(options);
    if (!client) return 2;
    auto s = status([&](auto done) { (*client)->enableFirewall("pass quick on lo all\n", done); });
    return s ? 0 : 3;
}

class KillSwitchSystemTest : public testing::Test {
protected:
    void SetUp() override {
        bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
        bool capable = ::geteuid() == 0 && fs::exists("/usr/sbin/nft") && fs::exists(kIp);
        if (!capable) {
            if (ci) FAIL() << "needs root, ip and nft";
            GTEST_SKIP() << "needs root, ip and nft";
        }
        sweep();
        std::random_device random;
        suffix_ = std::to_string(::getpid()) + "-" + std::to_string(random() % 100000);
        client_ = "kvx-c-" + suffix_;
        peer_ = "kvx-p-" + suffix_;
        dir_ = fs::temp_directory_path() / ("kvx-killswitch-" + suffix_);
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "anchors");
        ASSERT_EQ(run({"netns", "add", client_}), 0);
        ASSERT_EQ(run({"netns", "add", peer_}), 0);
        ASSERT_EQ(run({"link", "add", "kvxc", "netns", client_, "type", "veth", "peer", "name", "kvxp",
                       "netns", peer_}),
                  0);
        for (auto [ns, dev] : {std::pair{client_, "kvxc"}, std::pair{peer_, "kvxp"}}) {
            ASSERT_EQ(run({"-n", ns, "link", "set", "lo", "up"}), 0);
            ASSERT_EQ(run({"-n", ns, "link", "set", dev, "up"}), 0);
        }
        ASSERT_EQ(run({"-n", client_, "addr", "add", "10.77.0.2/24", "dev", "kvxc"}), 0);
        ASSERT_EQ(run({"-n", peer_, "addr", "add", "10.77.0.1/24", "dev", "kvxp"}), 0);
        ASSERT_EQ(run({"-n", peer_, "addr", "add", "10.77.0.3/24", "dev", "kvxp"}), 0);

        listener_ = std::make_unique<foundation::Process>(
            kIp, std::vector<std::string>{"netns", "exec", peer_, "nc", "-lk", "7777"});
        ASSERT_TRUE(listener_->launch());
        for (int i = 0; i < 100 && !(reaches(kServer) && reaches(kElsewhere)); ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(reaches(kServer) && reaches(kElsewhere));

        ::setenv("KORVEX_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        hostTables_ = output("/usr/sbin/nft", {"list", "tables"});
    }

    void TearDown() override {
        for (auto* p : {&helper_, &listener_}) {
            if (*p && (*p)->isRunning()) {
                (*p)->sendSignal(SIGKILL);
                (*p)->waitUntilExit();
            }
        }
        if (!client_.empty()) {
            run({"netns", "del", client_});
            run({"netns", "del", peer_});
            EXPECT_EQ(output("/usr/sbin/nft", {"list", "tables"}), hostTables_)
                << "the host's firewall is never touched";
        }
        ::unsetenv("KORVEX_RUNTIME_DIR");
        ::unsetenv("KORVEX_HELPER_RULE_DIR");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Namespaces an earlier run left behind (its process is gone).
    static void sweep() {
        std::istringstream in(output(kIp, {"netns", "list"}));
        for (std::string line; std::getline(in, line);) {
            auto name = line.substr(0, line.find(' '));
            if (!name.starts_with("kvx-c-") && !name.starts_with("kvx-p-")) continue;
            auto pid = std::atoi(name.substr(6).c_str());
            if (pid > 0 && ::kill(pid, 0) != 0) run({"netns", "del", name});
        }
    }

    bool reaches(const char* address) {
        return run({"netns", "exec", client_, "nc", "-z", "-w", "1", address, "7777"}) == 0;
    }

    // The real helper inside the client namespace, under our supervisor: it
    // starts an instance on each first connect.
    void startSupervisor() {
        fs::path bin = std::getenv("KORVEX_BIN_DIR");
        helperPath_ = bin / "KorvexHelperTool";
        auto socket = (dir_ / "run" / "KorvexHelperTool.sock").string();
        ::setenv("KORVEX_HELPER_RULE_DIR", (dir_ / "anchors").c_str(), 1);
        helper_ = std::make_unique<foundation::Process>(
            kIp, std::vector<std::string>{"netns", "exec", client_, (bin / "korvex-supervise").string(),
                                          socket, "--", helperPath_.string()});
        helper_->setStandardOutputHandler([](std::string_view) {});
        helper_->setStandardErrorHandler([](std::string_view) {});
        ASSERT_TRUE(helper_->launch());
        for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(socket));
        EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms(0666));
    }

    // Instances of the helper running now.
    int helperInstances() {
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            auto exe = fs::read_symlink(entry.path() / "exe", ec);
            if (!ec && exe == helperPath_) ++count;
        }
        return count;
    }

    std::shared_ptr<xpc::HelperClient> connect() {
        auto client = xpc::HelperClient::connect({});
        EXPECT_TRUE(client.has_value()) << client.error().localizedDescription();
        return client ? *client : nullptr;
    }

    std::string ourTable() {
        return output(kIp, {"netns", "exec", client_, "nft", "-s", "list", "table", "inet", "korvexvpn"});
    }

    std::string suffix_, client_, peer_, hostTables_;
    fs::path dir_;
    std::unique_ptr<foundation::Process> listener_, helper_;
    fs::path helperPath_;
};

TEST_F(KillSwitchSystemTest, KillSwitchLetsOnlyTheServerThroughAndRefusesOtherSigners) {
    // The build signed the helper; this test program signs itself the same way.
    auto chain = codesign::DevelopmentChain::load(std::getenv("KORVEX_DEV_CHAIN"));
    ASSERT_TRUE(chain.has_value());
    auto self = fs::read_symlink("/proc/self/exe");
    ASSERT_TRUE(codesign::Signer::sign(self, *chain));

    startSupervisor();
    EXPECT_EQ(helperInstances(), 0) << "started on the first connect, not before";
    auto client = connect();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(status([&](auto d) { client->isAnyFirewallEnabled(d); }).value_or(-9), 1);
    EXPECT_EQ(helperInstances(), 1);

    auto rules = pf::buildRuleText({kServer, "TCP"});
    EXPECT_EQ(status([&](auto d) { client->enableFirewall(rules, d); }).value_or(-9), 0);
    EXPECT_TRUE(reaches(kServer));
    EXPECT_FALSE(reaches(kElsewhere));
    EXPECT_EQ(status([&](auto d) { client->isAnyFirewallEnabled(d); }).value_or(-9), 0);
    EXPECT_EQ(status([&](auto d) { client->isVPNFirewallEnabled(kServer, d); }).value_or(-9), 0);
    EXPECT_EQ(status([&](auto d) { client->isVPNFirewallEnabled(kElsewhere, d); }).value_or(-9), 1);
    EXPECT_EQ(status([&](auto d) { client->isVPNFirewallEnabled("10.77.0.10", d); }).value_or(-9), 1);

    // A failed load keeps the rules that are in place.
    EXPECT_NE(status([&](auto d) { client->enableFirewall("pass all; flush ruleset\n", d); }).value_or(0), 0);
    EXPECT_FALSE(reaches(kElsewhere));

    // The same program signed with another chain is refused and changes nothing.
    auto table = ourTable();
    auto other = dir_ / "other-client";
    fs::copy_file(self, other);
    ASSERT_TRUE(codesign::Signer::sign(other, codesign::DevelopmentChain::generate("Other")));
    auto refused = foundation::Process::run(other.string(), {"client"});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 3);
    EXPECT_EQ(ourTable(), table);
    EXPECT_FALSE(reaches(kElsewhere));

    // The last client leaves: the helper quits and the rules stay.
    client->invalidate();
    client.reset();
    for (int i = 0; i < 400 && helperInstances() != 0; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(helperInstances(), 0);
    EXPECT_EQ(ourTable(), table);
    EXPECT_FALSE(reaches(kElsewhere));

    // The next connect starts a new instance.
    client = connect();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(status([&](auto d) { client->disableFirewall(d); }).value_or(-9), 0);
    EXPECT_TRUE(reaches(kServer));
    EXPECT_TRUE(reaches(kElsewhere));
    EXPECT_EQ(status([&](auto d) { client->isAnyFirewallEnabled(d); }).value_or(-9), 1);
    client->invalidate();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "client") return clientMain();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
