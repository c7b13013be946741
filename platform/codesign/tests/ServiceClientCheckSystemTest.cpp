// Both root services, run as they are installed, against clients an
// unprivileged user (nobody) runs: a client whose signature is a FIFO or a
// link to /dev/zero is refused while another is served at once and the
// service stays up; with the release chain only the app is served, not a
// test program nor a program signed as the service itself.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "codesign/DevelopmentChain.h"
#include "codesign/Signer.h"
#include "foundation/Process.h"
#include "netext/MessageChannel.h"
#include "xpc/HelperClient.h"
#include "xpc/testing/AsNobody.h"
#include "foundation/testing/Prerequisite.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using xpc::testing::AsNobody;

// Client mode, run as nobody: "connected" once connected, then 0 when the
// service answered and 3 when it did not.
int clientMain(const std::string& service, const std::string& runtime) {
    if (service == "helper") {
        ::setenv("KORVEX_RUNTIME_DIR", runtime.c_str(), 1);
        xpc::HelperClient::Options options;
        options.timeout = 20s;
        auto client = xpc::HelperClient::connect(options);
        if (!client) return 2;
        std::printf("connected\n");
        std::fflush(stdout);
        std::promise<bool> answer;
        (*client)->getVersion([&](foundation::Expected<std::string> v) { answer.set_value(v.has_value()); });
        return answer.get_future().get() ? 0 : 3;
    }
    // By hand, so "connected" means connected: the service's own client
    // waits for its challenge first.
    auto path = (fs::path(runtime) / "netext.sock").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    std::printf("connected\n");
    std::fflush(stdout);
    netext::MessageChannel channel(fd);
    auto soon = [] { return std::chrono::steady_clock::now() + 20s; };
    auto challenge = channel.receive(soon());
    if (!challenge || !challenge->contains("challenge")) return 3;
    if (!channel.send({{"command", "answer"}, {"challenge", *challenge->at("challenge").toData()}}) ||
        !channel.send({{"id", 1}, {"command", "status"}}))
        return 3;
    for (auto message = channel.receive(soon()); message; message = channel.receive(soon())) {
        auto reply = message->find("reply");
        if (reply != message->end() && reply->second.toText() && *reply->second.toText() == "status") return 0;
    }
    return 3;
}

struct Service {
    const char* name;
    const char* program;
    const char* identity;
};
const Service kServices[] = {
    {"helper", "KorvexHelperTool", "com.korvexvpn.KorvexHelperTool"},
    {"netext", "KorvexNetworkExtension", "com.korvexvpn.KorvexNetworkExtension"},
};

class ServiceClientCheckSystemTest : public testing::TestWithParam<Service> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) KORVEX_PREREQUISITE_MISSING("needs root");
        sweep();
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("kvx-clientcheck-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 100000));
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "tmp");
        ::chmod(dir_.c_str(), 0755);
        ::chmod((dir_ / "run").c_str(), 0755);
        std::ofstream(dir_ / "resolv.conf") << "nameserver 192.0.2.53\n";
        self_ = fs::read_symlink("/proc/self/exe");
    }

    void TearDown() override {
        if (service_ && service_->isRunning()) {
            service_->sendSignal(SIGKILL);
            service_->waitUntilExit();
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // Folders an earlier run left behind (its process is gone).
    static void sweep() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
            auto name = entry.path().filename().string();
            if (!name.starts_with("kvx-clientcheck-")) continue;
            auto pid = std::atoi(name.substr(16).c_str());
            if (pid > 0 && ::kill(pid, 0) != 0) fs::remove_all(entry.path(), ec);
        }
    }

    // The service's program (the build's, or a copy signed otherwise) on this
    // test's runtime folder; returns once it accepts clients.
    void start(const fs::path& program) {
        service_ = std::make_unique<foundation::Process>(program.string(), std::vector<std::string>{});
        service_->setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                  {"KORVEX_RUNTIME_DIR", (dir_ / "run").string()},
                                  {"KORVEX_HELPER_RULE_DIR", dir_.string()},
                                  {"KORVEX_RESOLV_CONF", (dir_ / "resolv.conf").string()},
                                  {"TMPDIR", (dir_ / "tmp").string()}});
        service_->setStandardOutputHandler([](std::string_view) {});
        service_->setStandardErrorHandler([](std::string_view) {});
        ASSERT_TRUE(service_->launch());
        auto socket = dir_ / "run" / (std::string(GetParam().name) == "helper" ? "KorvexHelperTool.sock" : "netext.sock");
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(socket));
        std::this_thread::sleep_for(50ms);
    }

    // A copy of this program nobody may run, signed as given.
    fs::path client(const std::string& name) {
        auto path = dir_ / name;
        fs::copy_file(self_, path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    std::vector<std::string> run(const fs::path& program) {
        return {program.string(), "client", GetParam().name, (dir_ / "run").string()};
    }

    fs::path dir_, self_;
    std::unique_ptr<foundation::Process> service_;
};

TEST_P(ServiceClientCheckSystemTest, SignatureThatBlocksOrNeverEndsStopsNoOtherClient) {
    fs::path bin = std::getenv("KORVEX_BIN_DIR");
    start(bin / GetParam().program);
    // Signed like this test program: the build's development chain, the test identity.
    auto good = client("good-client");
    fs::copy_file(self_.string() + ".sig", good.string() + ".sig");
    // The helper quits once its last client has gone: one held open keeps
    // this instance, so a crash cannot hide behind a restart.
    std::unique_ptr<AsNobody> held;
    if (std::string(GetParam().name) == "helper") {
        auto holding = client("holding-client");
        fs::copy_file(self_.string() + ".sig", holding.string() + ".sig");
        held = std::make_unique<AsNobody>(
            std::vector<std::string>{holding.string(), "hold", GetParam().name, (dir_ / "run").string()},
            std::vector<std::string>{"PATH=/usr/bin:/bin"});
        ASSERT_EQ(held->line(), "served");
    }
    const pid_t instance = service_->pid();

    struct Row {
        const char* name;
        std::function<void(const fs::path& signature)> make;
    };
    const Row rows[] = {
        {"a FIFO that no one writes", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto bad = client("bad-client-" + std::to_string(n++));
        row.make(codesign::Signer::signaturePath(bad));
        AsNobody attacker(run(bad), {"PATH=/usr/bin:/bin"});
        ASSERT_EQ(attacker.line(), "connected");
        AsNobody other(run(good), {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(other.line(), "connected");
        EXPECT_EQ(other.wait(), 0) << "another client is served";
        EXPECT_EQ(attacker.wait(), 3) << "refused";
        EXPECT_TRUE(service_->isRunning());
        EXPECT_EQ(service_->pid(), instance);
    }
}

TEST_P(ServiceClientCheckSystemTest, WithTheReleaseChainOnlyTheAppIsServed) {
    fs::path bin = std::getenv("KORVEX_BIN_DIR");
    auto release = codesign::DevelopmentChain::generate("Client Check Release",
                                                        codesign::DevelopmentChain::Kind::release);
    auto program = dir_ / GetParam().program;
    fs::copy_file(bin / GetParam().program, program);
    ASSERT_TRUE(codesign::Signer::sign(program, release, GetParam().identity));
    start(program);
    struct Row {
        const char* name;
        std::string identity;
        int status;
    };
    // The app last: once it leaves, the helper quits.
    const Row rows[] = {
        {"signed as the service's own program", GetParam().identity, 3},
        {"signed as the tunnel program", "com.korvexvpn.KorvexPacketTunnel", 3},
        {"a test program", "com.korvexvpn.test", 3},
        {"the app", "com.korvexvpn.KorvexVPN", 0},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto path = client("release-client-" + std::to_string(n++));
        ASSERT_TRUE(codesign::Signer::sign(path, release, row.identity));
        AsNobody user(run(path), {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(user.wait(), row.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceClientCheckSystemTest, testing::ValuesIn(kServices),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc >= 2 ? argv[1] : "";
    if (argc == 4 && mode == "client") return clientMain(argv[2], argv[3]);
    if (argc == 4 && mode == "hold") {
        // Served once, then keeps its connection until killed.
        if (std::string(argv[2]) != "helper") return 2;
        ::setenv("KORVEX_RUNTIME_DIR", argv[3], 1);
        auto client = xpc::HelperClient::connect({});
        if (!client) return 2;
        std::promise<bool> answer;
        (*client)->getVersion([&](foundation::Expected<std::string> v) { answer.set_value(v.has_value()); });
        if (!answer.get_future().get()) return 3;
        std::printf("served\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
