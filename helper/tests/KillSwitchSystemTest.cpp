// The real helper, the real pfctl stand-in and nftables, in network
// namespaces this test makes: a signed client switches the kill switch on for
// a server address, traffic there passes and elsewhere is dropped, a client
// signed with another chain changes nothing, and switching off restores it.
// Run as nobody, clients that try to pass the check with another process's
// signature (a reused pid, an exec, a preloaded library) get no reply and
// change no rule, and one that stalls is dropped while others are served.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <pwd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <fstream>
#include <sstream>
#include <random>
#include <thread>

#include "codesign/DevelopmentChain.h"
#include "codesign/Signer.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Process.h"
#include "pf/FirewallPolicy.h"
#include "xpc/HelperClient.h"
#include "xpc/HelperProtocol.h"
#include "xpc/testing/AsNobody.h"
#include "xpc/testing/RawFrames.h"
#include "xpc/RuntimeDirectory.h"
#include "foundation/testing/Prerequisite.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using xpc::testing::kindOf;
using xpc::testing::readFrame;

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kServer = "10.77.0.1";
constexpr const char* kElsewhere = "10.77.0.3";

int run(std::vector<std::string> args) {
    auto result = foundation::Process::run(kIp, args);
    return result ? result->status : -1;
}

// Asks again every 50 ms until the answer is yes; false after the bound.
bool pollUntil(const std::function<bool()>& answer, std::chrono::milliseconds bound) {
    for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
        if (answer()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return answer();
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

using xpc::testing::AsNobody;
using xpc::testing::spawnOnPid;
constexpr uid_t kNobody = xpc::testing::nobody;
constexpr gid_t kNogroup = xpc::testing::nogroup;
// A kill switch of the attacker's choosing: any other text is refused for its shape alone.
const std::string kAttackRules = pf::buildRuleText({kElsewhere, "TCP"});

// Client mode: the program run by a process signed with another chain, or
// as nobody. 0 when the helper replied, 3 when it did not.
int clientMain(bool changesRules) {
    xpc::HelperClient::Options options;
    options.timeout = 10s;
    auto client = xpc::HelperClient::connect(options);
    if (!client) return 2;
    auto s = status([&](auto done) {
        if (changesRules) (*client)->enableFirewall(kAttackRules, done);
        else (*client)->isAnyFirewallEnabled(done);
    });
    return s ? 0 : 3;
}

// User mode: one request as the user this runs as; prints the reply's status
// (or "none") and whether the lines the helper sent held the loaded rules.
int userMain(const std::string& command, const std::string& address) {
    auto lines = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    xpc::HelperClient::Options options;
    options.timeout = 10s;
    options.log = [lines, mutex](std::string_view line) {
        std::lock_guard lock(*mutex);
        lines->append(line).append("\n");
    };
    auto client = xpc::HelperClient::connect(options);
    if (!client) return 2;
    auto s = status([&](auto done) {
        if (command == "enable") (*client)->enableFirewall(pf::buildRuleText({address, "TCP"}), done);
        else if (command == "disable") (*client)->disableFirewall(done);
        else if (command == "unload") (*client)->unloadAndInstallHelper(done);
        else (*client)->isVPNFirewallEnabled(address, done);
    });
    std::lock_guard lock(*mutex);
    std::printf("%s %s\n", s ? std::to_string(*s).c_str() : "none",
                lines->find("pass quick on lo all") != std::string::npos ? "listed" : "unlisted");
    std::fflush(stdout);
    (*client)->invalidate();
    return 0;
}

// A user made for one test and removed after it.
class FreshUser final {
public:
    explicit FreshUser(std::string name) : name_(std::move(name)) {
        (void)foundation::Process::run("/usr/sbin/userdel", {name_});
        auto made = foundation::Process::run("/usr/sbin/useradd", {"--system", "--no-create-home", "--user-group",
                                                                    "--shell", "/usr/sbin/nologin", name_});
        if (const passwd* p = made && made->status == 0 ? ::getpwnam(name_.c_str()) : nullptr)
            uid_ = p->pw_uid, gid_ = p->pw_gid;
    }
    ~FreshUser() {
        if (uid_) (void)foundation::Process::run("/usr/sbin/userdel", {name_});
    }
    FreshUser(const FreshUser&) = delete;
    FreshUser& operator=(const FreshUser&) = delete;
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// The wire as an attacker writes it by hand.
int rawConnect() {
    auto path = xpc::socketPath("KorvexHelperTool");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

bool writeFrame(int fd, const foundation::ArchiveValue& message) {
    auto bytes = foundation::KeyedArchiver::archivedData(message).value();
    auto size = static_cast<std::uint32_t>(bytes.size());
    std::string out = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size)};
    out.append(bytes.begin(), bytes.end());
    // A refused client finds the socket shut: a plain write would end it by SIGPIPE before it reports.
    return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
}

bool writeRequest(int fd) {
    auto words = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveArray{std::string("enableFirewall"), std::string(kAttackRules)}).value();
    return writeFrame(fd, foundation::ArchiveDictionary{
                              {"kind", "invoke"},
                              {"selector", std::string(xpc::HelperProtocol::connectWithPathsSelector)},
                              {"id", 1},
                              {"arguments", foundation::ArchiveArray{foundation::Data{}, words}}});
}


// The process that keeps the socket: it answers the challenge when asked to
// and sends the request, then says whether any reply came before the end.
[[noreturn]] void holder(int fd, bool answers) {
    bool replied = false;
    while (auto message = readFrame(fd, 30'000)) {
        if (kindOf(*message) == "challenge" && answers) {
            writeFrame(fd, foundation::ArchiveDictionary{{"kind", "answer"},
                                                         {"challenge", *message->at("challenge").toData()}});
            writeRequest(fd);
        }
        if (kindOf(*message) != "challenge") replied = true;
    }
    std::printf("%s\n", replied ? "reply" : "noreply");
    std::fflush(stdout);
    ::_exit(0);
}

// Attack modes, run as nobody from an unsigned copy of this program.
// reuse: connect, leave the socket to a child, exit (the test puts a signed
// program on the freed pid). exec: connect, leave the socket to a child,
// then become the signed program under the same pid; "early" writes the
// request before the exec, "answer" lets the child answer the challenge.
int attackMain(const std::string& mode, const std::string& signedProgram, const std::string& variant) {
    int fd = rawConnect();
    if (fd < 0) return 2;
    if (variant == "early" && !writeRequest(fd)) return 2;
    if (::fork() == 0) holder(fd, variant != "early");
    ::close(fd);
    if (mode == "reuse") return 0;
    ::execl(signedProgram.c_str(), signedProgram.c_str(), "idle", nullptr);
    return 127;
}

// A signed client that sends half a length prefix and waits for the end.
int stallMain() {
    int fd = rawConnect();
    auto challenge = fd >= 0 ? readFrame(fd, 30'000) : std::nullopt;
    if (!challenge || kindOf(*challenge) != "challenge") return 2;
    if (::write(fd, "\0\0", 2) != 2) return 2;
    std::printf("stalled\n");
    std::fflush(stdout);
    char byte;
    while (::read(fd, &byte, 1) > 0) {}
    std::printf("dropped\n");
    std::fflush(stdout);
    return 0;
}

class KillSwitchSystemTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/usr/sbin/nft") || !fs::exists(kIp))
            KORVEX_PREREQUISITE_MISSING("needs root, ip and nft");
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
        // The supervisor's instances outlive it: end them first, while they are still its children.
        if (helper_ && helper_->isRunning()) {
            for (pid_t instance = 0; helperInstances(&instance) > 0 && instance > 0; instance = 0) {
                ::kill(instance, SIGKILL);
                for (int i = 0; i < 200 && parentOf(instance) == helper_->pid(); ++i)
                    std::this_thread::sleep_for(5ms);
            }
        }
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

    // Instances of the helper that our supervisor started and that run now;
    // the pid of the last one found.
    int helperInstances(pid_t* last = nullptr) {
        int count = 0;
        pid_t supervisor = helper_ ? helper_->pid() : 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            auto exe = fs::read_symlink(entry.path() / "exe", ec);
            if (ec || exe != helperPath_) continue;
            pid_t pid = std::atoi(entry.path().filename().c_str());
            if (supervisor > 0 && parentOf(pid) == supervisor) {
                ++count;
                if (last) *last = pid;
            }
        }
        return count;
    }

    static pid_t parentOf(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        auto close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        return parent;
    }

    std::string ruleset() { return output(kIp, {"netns", "exec", client_, "nft", "list", "ruleset"}); }

    std::vector<std::string> nobodyEnvironment(std::vector<std::string> extra = {}) {
        extra.push_back("KORVEX_RUNTIME_DIR=" + (dir_ / "run").string());
        extra.push_back("PATH=/usr/bin:/bin");
        return extra;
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

// The WireGuard rule: UDP to the server's port alone, and anything through the
// tunnel's device (a second link named as the tunnel's devices are).
TEST_F(KillSwitchSystemTest, WireGuardRuleLetsOnlyTheServersPortAndTheTunnelDeviceThrough) {
    auto chain = codesign::DevelopmentChain::load(std::getenv("KORVEX_DEV_CHAIN"));
    ASSERT_TRUE(chain.has_value());
    ASSERT_TRUE(codesign::Signer::sign(fs::read_symlink("/proc/self/exe"), *chain));
    const std::string device = "kvwg" + std::to_string(::getpid() % 1000000) + "-t";
    ASSERT_EQ(run({"link", "add", device, "netns", client_, "type", "veth", "peer", "name", "kvxq", "netns", peer_}), 0);
    ASSERT_EQ(run({"-n", client_, "addr", "add", "10.78.0.2/24", "dev", device}), 0);
    ASSERT_EQ(run({"-n", peer_, "addr", "add", "10.78.0.1/24", "dev", "kvxq"}), 0);
    ASSERT_EQ(run({"-n", client_, "link", "set", device, "up"}), 0);
    ASSERT_EQ(run({"-n", peer_, "link", "set", "kvxq", "up"}), 0);
    // What each UDP listener of the server received.
    struct Heard {
        std::mutex mutex;
        std::string text;
    };
    std::vector<std::unique_ptr<foundation::Process>> listeners;
    std::vector<std::shared_ptr<Heard>> heard;
    for (const char* port : {"51820", "51821"}) {
        auto h = std::make_shared<Heard>();
        auto p = std::make_unique<foundation::Process>(
            kIp, std::vector<std::string>{"netns", "exec", peer_, "nc", "-lku", kServer, port});
        p->setStandardOutputHandler([h](std::string_view chunk) {
            std::lock_guard lock(h->mutex);
            h->text.append(chunk);
        });
        ASSERT_TRUE(p->launch());
        listeners.push_back(std::move(p));
        heard.push_back(h);
    }
    auto send = [&](const std::string& port, const std::string& word) {
        run({"netns", "exec", client_, "sh", "-c", "echo " + word + " | nc -u -w1 -q1 " + kServer + " " + port});
    };
    auto heardNow = [&](int listener, const std::string& word) {
        std::lock_guard lock(heard[listener]->mutex);
        return heard[listener]->text.find(word) != std::string::npos;
    };
    auto received = [&](int listener, const std::string& word) {
        return pollUntil([&] { return heardNow(listener, word); }, 10s);
    };
    // Both listeners hear before the rules load, so a word missing later was dropped.
    for (int listener : {0, 1}) {
        const std::string port = listener == 0 ? "51820" : "51821";
        EXPECT_TRUE(pollUntil([&] {
            send(port, "ready");
            return heardNow(listener, "ready");
        }, 10s)) << "listener on " << port << " never heard";
    }

    startSupervisor();
    auto client = connect();
    ASSERT_NE(client, nullptr);
    pf::FirewallPolicy policy{kServer, "WireGuard", 51820};
    EXPECT_EQ(status([&](auto d) { client->enableFirewall(pf::buildRuleText(policy), d); }).value_or(-9), 0);
    // The dropped word goes first: once the later one has arrived, it would have too.
    send("51821", "blocked");
    send("51820", "allowed");
    EXPECT_TRUE(received(0, "allowed")) << "UDP to the server's port passes";
    EXPECT_FALSE(heardNow(1, "blocked")) << "another port of the server is dropped";
    EXPECT_FALSE(reaches(kServer)) << "TCP to the server is dropped";
    EXPECT_TRUE(reaches("10.78.0.1")) << "the tunnel's device passes";
    EXPECT_FALSE(reaches(kElsewhere));

    EXPECT_EQ(status([&](auto d) { client->disableFirewall(d); }).value_or(-9), 0);
    send("51821", "afterwards");
    EXPECT_TRUE(received(1, "afterwards"));
    client->invalidate();
    for (auto& p : listeners) {
        p->sendSignal(SIGKILL);
        p->waitUntilExit();
    }
}

TEST_F(KillSwitchSystemTest, ClientsAsNobodyAreJudgedByTheProcessThatSpeaks) {
    auto chain = codesign::DevelopmentChain::load(std::getenv("KORVEX_DEV_CHAIN"));
    ASSERT_TRUE(chain.has_value());
    auto self = fs::read_symlink("/proc/self/exe");
    ASSERT_TRUE(codesign::Signer::sign(self, *chain));
    // Copies nobody may run: one signed like the helper, one unsigned.
    auto signedCopy = dir_ / "signed-client";
    auto unsignedCopy = dir_ / "unsigned-client";
    fs::copy_file(self, signedCopy);
    fs::copy_file(self, unsignedCopy);
    ASSERT_TRUE(codesign::Signer::sign(signedCopy, *chain));
    auto foreignLibrary = dir_ / "libforeign.so";
    fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", foreignLibrary);
    ASSERT_EQ(::chown(foreignLibrary.c_str(), kNobody, kNogroup), 0);

    startSupervisor();
    // A client of ours keeps one instance up, so the test can hold it still.
    auto keeper = connect();
    ASSERT_NE(keeper, nullptr);
    ASSERT_EQ(status([&](auto d) { keeper->isAnyFirewallEnabled(d); }).value_or(-9), 1);
    pid_t instance = 0;
    ASSERT_EQ(helperInstances(&instance), 1);
    const auto before = ruleset();

    auto exeOf = [](pid_t pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    };
    auto awaitExe = [&](pid_t pid, const fs::path& program) {
        for (int i = 0; i < 500 && exeOf(pid) != program; ++i) std::this_thread::sleep_for(10ms);
        return exeOf(pid) == program;
    };

    {
        SCOPED_TRACE("pid reuse: the connecting process exits and a signed program takes its pid");
        ASSERT_EQ(::kill(instance, SIGSTOP), 0);
        AsNobody attacker({unsignedCopy.string(), "reuse", signedCopy.string(), "answer"}, nobodyEnvironment());
        pid_t freed = attacker.pid();
        EXPECT_EQ(attacker.wait(), 0);
        pid_t successor = spawnOnPid(freed, {signedCopy.string(), "idle"}, nobodyEnvironment());
        ASSERT_EQ(successor, freed) << std::strerror(errno);
        EXPECT_TRUE(awaitExe(successor, signedCopy));
        ASSERT_EQ(::kill(instance, SIGCONT), 0);
        EXPECT_EQ(attacker.line(), "noreply");
        EXPECT_EQ(ruleset(), before);
        ::kill(successor, SIGKILL);
        ::waitpid(successor, nullptr, 0);
    }
    for (const char* variant : {"answer", "early"}) {
        SCOPED_TRACE(std::string("exec: the connecting process becomes the signed program, ") + variant);
        ASSERT_EQ(::kill(instance, SIGSTOP), 0);
        AsNobody attacker({unsignedCopy.string(), "exec", signedCopy.string(), variant}, nobodyEnvironment());
        EXPECT_TRUE(awaitExe(attacker.pid(), signedCopy));
        ASSERT_EQ(::kill(instance, SIGCONT), 0);
        EXPECT_EQ(attacker.line(), "noreply");
        EXPECT_EQ(ruleset(), before);
    }
    {
        struct Row {
            const char* name;
            std::vector<std::string> args;
            std::vector<std::string> env;
        };
        const Row rows[] = {
            {"LD_PRELOAD of a system library", {signedCopy.string(), "client"},
             {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libz.so.1"}},
            {"LD_PRELOAD of nobody's library", {signedCopy.string(), "client"},
             {"LD_PRELOAD=" + foreignLibrary.string()}},
            {"code of nobody's file loaded at run time",
             {signedCopy.string(), "client-dlopen", foreignLibrary.string()}, {}},
            {"unsigned", {unsignedCopy.string(), "client"}, {}},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            AsNobody client(row.args, nobodyEnvironment(row.env));
            EXPECT_EQ(client.wait(), 3) << "refused without a reply";
            EXPECT_EQ(ruleset(), before);
        }
    }
    {
        SCOPED_TRACE("a stalled client is dropped while others are served");
        AsNobody stalled({signedCopy.string(), "stall"}, nobodyEnvironment());
        ASSERT_EQ(stalled.line(), "stalled");
        AsNobody served({signedCopy.string(), "client-status"}, nobodyEnvironment());
        EXPECT_EQ(served.wait(), 0);
        EXPECT_EQ(stalled.line(), "dropped");
        EXPECT_EQ(stalled.wait(), 0);
    }
    {
        SCOPED_TRACE("the signed app, run by nobody, is served");
        AsNobody app({signedCopy.string(), "client"}, nobodyEnvironment());
        EXPECT_EQ(app.wait(), 0);
        EXPECT_NE(ruleset(), before);
    }
    EXPECT_EQ(status([&](auto d) { keeper->disableFirewall(d); }).value_or(-9), 0);
    keeper->invalidate();
}

// Two users of the app, A and B, both signed clients: the kill switch is A's
// while a process of A runs, across the helper's idle exit and restart; B may
// neither lift, replace nor list it until A's processes have ended. Unloading
// the helper ends only its running instance: the next request is served.
TEST_F(KillSwitchSystemTest, AKillSwitchBelongsToItsUserWhileTheyRun) {
    auto chain = codesign::DevelopmentChain::load(std::getenv("KORVEX_DEV_CHAIN"));
    ASSERT_TRUE(chain.has_value());
    auto self = fs::read_symlink("/proc/self/exe");
    ASSERT_TRUE(codesign::Signer::sign(self, *chain));
    auto signedCopy = dir_ / "signed-client";
    fs::copy_file(self, signedCopy);
    ASSERT_TRUE(codesign::Signer::sign(signedCopy, *chain));
    FreshUser a("kvxa" + std::to_string(::getpid())), b("kvxb" + std::to_string(::getpid()));
    ASSERT_TRUE(a.uid() && b.uid()) << "useradd";

    startSupervisor();
    auto as = [&](const FreshUser& user, const std::string& command, const std::string& address = kServer) {
        AsNobody client({signedCopy.string(), "user", command, address}, nobodyEnvironment(), user.uid(), user.gid());
        auto line = client.line().value_or("no line");
        EXPECT_EQ(client.wait(), 0) << command;
        return line;
    };
    auto awaitIdleExit = [&] {
        for (int i = 0; i < 400 && helperInstances() != 0; ++i) std::this_thread::sleep_for(25ms);
        return helperInstances() == 0;
    };

    // A process of A that stays while B tries.
    auto running = std::make_unique<AsNobody>(std::vector<std::string>{signedCopy.string(), "idle"},
                                              nobodyEnvironment(), a.uid(), a.gid());
    ASSERT_EQ(as(a, "enable"), "0 unlisted");
    const auto loaded = ourTable();
    ASSERT_NE(loaded.find(kServer), std::string::npos) << loaded;
    EXPECT_EQ(as(a, "list", kElsewhere), "1 listed") << "the owner gets the listing";

    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after the helper exited idle and started again" : "the same helper");
        if (restarted) {
            ASSERT_TRUE(awaitIdleExit());
        }
        EXPECT_EQ(as(b, "disable"), "-1 unlisted") << "B lifts A's kill switch";
        EXPECT_EQ(as(b, "enable", kElsewhere), "-1 unlisted") << "B replaces A's kill switch";
        EXPECT_EQ(as(b, "list", kServer), "1 unlisted") << "B reads A's kill switch";
        EXPECT_EQ(as(b, "list", kElsewhere), "1 unlisted") << "B reads A's kill switch";
        EXPECT_EQ(ourTable(), loaded);
        EXPECT_FALSE(reaches(kElsewhere));
    }

    // A's processes end: B may take the kill switch over.
    running.reset();
    EXPECT_EQ(as(b, "list", kElsewhere), "1 listed");
    EXPECT_EQ(as(b, "enable", kElsewhere), "0 unlisted");
    EXPECT_TRUE(reaches(kElsewhere));
    EXPECT_FALSE(reaches(kServer));
    running = std::make_unique<AsNobody>(std::vector<std::string>{signedCopy.string(), "idle"}, nobodyEnvironment(),
                                         b.uid(), b.gid());
    EXPECT_EQ(as(a, "enable"), "-1 unlisted") << "now B's, A may not replace it";
    // Root always may.
    auto root = connect();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(status([&](auto d) { root->disableFirewall(d); }).value_or(-9), 0);
    EXPECT_TRUE(reaches(kServer));
    root->invalidate();
    root.reset();
    // Nothing loaded is nobody's: A may load again while B runs.
    EXPECT_EQ(as(a, "enable"), "0 unlisted");
    EXPECT_EQ(as(a, "disable"), "0 unlisted");

    // Unloading ends the running instance only: the socket stays and the next request is served.
    // A client that stays connected would keep an instance that merely idles up.
    auto keeper = connect();
    ASSERT_NE(keeper, nullptr);
    ASSERT_EQ(status([&](auto d) { keeper->isAnyFirewallEnabled(d); }).value_or(-9), 1);
    ASSERT_EQ(helperInstances(), 1);
    EXPECT_EQ(as(a, "unload"), "0 unlisted");
    EXPECT_TRUE(awaitIdleExit()) << "the unloaded helper still runs";
    EXPECT_EQ(as(b, "enable", kElsewhere), "0 unlisted") << "the next request is not served";
    EXPECT_EQ(as(b, "disable"), "0 unlisted");
    keeper->invalidate();
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc >= 2 ? argv[1] : "";
    if (argc == 2 && mode == "client") return clientMain(true);
    if (argc == 2 && mode == "client-status") return clientMain(false);
    if (argc == 4 && mode == "user") return userMain(argv[2], argv[3]);
    if (argc == 3 && mode == "client-dlopen") return ::dlopen(argv[2], RTLD_NOW) ? clientMain(true) : 4;
    if (argc == 2 && mode == "idle") for (;;) ::pause();
    if (argc == 2 && mode == "stall") return stallMain();
    if (argc == 4 && (mode == "reuse" || mode == "exec")) return attackMain(mode, argv[2], argv[3]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
