#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "foundation/KeyedArchiver.h"
#include "foundation/Process.h"
#include "netext/TunnelClient.h"
#include "notify/NotifyCenter.h"

namespace netext {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string binDir = std::getenv("KORVEX_BIN_DIR") ? std::getenv("KORVEX_BIN_DIR") : "";
const std::string labScript = KORVEX_VPNLAB;

bool ciRequiresSystem() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string run(const std::string& path, const std::vector<std::string>& args, int* status = nullptr) {
    auto result = foundation::Process::run(path, args, {}, 60s);
    if (!result) {
        ADD_FAILURE() << path << ": " << result.error().localizedDescription();
        return {};
    }
    if (status) *status = result->status;
    else EXPECT_EQ(result->status, 0) << path << " " << args.front() << ": " << result->standardError;
    return result->standardOutput;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

foundation::Data bytes(std::string_view s) { return foundation::Data(s.begin(), s.end()); }

// Events the service sends, kept in order, waited for with a bound.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<foundation::Dictionary> all;
    void add(const foundation::Dictionary& e) {
        std::lock_guard lock(mutex);
        all.push_back(e);
        changed.notify_all();
    }
    static std::string field(const foundation::Dictionary& e, const char* key) {
        auto it = e.find(key);
        if (it == e.end()) return {};
        if (const auto* t = it->second.toText()) return *t;
        if (auto i = it->second.toInteger()) return std::to_string(*i);
        return {};
    }
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : all)
            if (field(e, "event") == "status") out.push_back(field(e, "status"));
        return out;
    }
    std::optional<foundation::Dictionary> waitFor(const std::string& event, const std::string& value,
                                                  std::chrono::seconds timeout = 30s) {
        std::unique_lock lock(mutex);
        std::optional<foundation::Dictionary> found;
        changed.wait_for(lock, timeout, [&] {
            for (const auto& e : all)
                if (field(e, "event") == event && (value.empty() || field(e, "status") == value)) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex);
        all.clear();
    }
};

class NetworkExtensionSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0 || !fs::exists("/dev/net/tun") || !fs::exists("/usr/sbin/openvpn")) {
            skipReason() = "needs root, /dev/net/tun and openvpn";
            return;
        }
        lab() = "kvxt" + std::to_string(::getpid());
        char pattern[] = "/tmp/kvxt-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work() = pattern;
        run(labScript, {"sweep"});
        int status = 0;
        run(labScript, {"up", lab(), work() + "/lab"}, &status);
        ASSERT_EQ(status, 0) << "lab set-up failed";
        run(labScript, {"server-start", lab(), work() + "/lab", "udp"});
        run(labScript, {"server-start", lab(), work() + "/lab", "tcp"});
    }
    static void TearDownTestSuite() {
        if (lab().empty()) return;
        run(labScript, {"down", lab(), work() + "/lab"});
        std::error_code ec;
        fs::remove_all(work(), ec);
    }

    void SetUp() override {
        if (!skipReason().empty()) {
            if (ciRequiresSystem()) FAIL() << skipReason();
            GTEST_SKIP() << skipReason();
        }
        runtime_ = work() + "/run-" + std::to_string(counter()++);
        fs::create_directories(runtime_ + "/notify");
        ::chmod((runtime_ + "/notify").c_str(), 01777);
        fs::create_directories(runtime_ + "/tmp");
        resolver_ = runtime_ + "/resolv.conf";
        std::ofstream(resolver_) << "nameserver 192.0.2.53\n";
        ::setenv("KORVEX_RUNTIME_DIR", runtime_.c_str(), 1);

        service_ = std::make_unique<foundation::Process>(
            "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", lab() + "c", binDir + "/KorvexNetworkExtension"});
        service_->setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                  {"KORVEX_RUNTIME_DIR", runtime_},
                                  {"KORVEX_RESOLV_CONF", resolver_},
                                  {"KORVEX_LOG_STDERR", "1"},
                                  {"TMPDIR", runtime_ + "/tmp"}});
        service_->setStandardOutputHandler([](std::string_view) {});
        service_->setStandardErrorHandler([](std::string_view chunk) { std::fwrite(chunk.data(), 1, chunk.size(), stderr); });
        ASSERT_TRUE(service_->launch());
        // The socket's file appears at bind, a moment before the service listens.
        auto client = TunnelClient::connect();
        for (int i = 0; i < 500 && !client; ++i) {
            std::this_thread::sleep_for(20ms);
            client = TunnelClient::connect();
        }
        ASSERT_TRUE(client) << client.error().localizedDescription();
        client_ = *client;
        client_->setEventHandler([this](const foundation::Dictionary& e) { events_.add(e); });
    }

    void TearDown() override {
        if (client_) client_->close();
        client_.reset();
        if (service_) {
            service_->terminate();
            service_->waitUntilExit(5s);
        }
        // Without its service the tunnel stops by itself; whatever lingers is killed.
        bool gone = eventually([&] { return run("/usr/sbin/ip", {"netns", "pids", lab() + "c"}).empty(); }, 10s);
        EXPECT_TRUE(gone) << "the tunnel program ends when its service goes away";
        std::istringstream in(run("/usr/sbin/ip", {"netns", "pids", lab() + "c"}));
        for (std::string pid; in >> pid;) ::kill(std::stoi(pid), SIGKILL);
        for (const auto& left : fs::recursive_directory_iterator(runtime_ + "/tmp"))
            ADD_FAILURE() << "the engine left " << left.path();
        ::unsetenv("KORVEX_RUNTIME_DIR");
    }

    static foundation::Dictionary configuration(const std::string& proto, const std::string& password,
                                                std::optional<int> timeout = std::nullopt, int port = 1194) {
        std::string profile = "client\ndev tun\nproto " + std::string(proto == "udp" ? "udp4" : "tcp4-client") +
                              "\nremote 10.231.0.1 " + std::to_string(port) +
                              "\nnobind\nremote-cert-tls server\nauth-user-pass\nverb 3\nup /bin/false\n" +
                              readFile(work() + "/lab/client-inline.txt");
        auto credentials = foundation::KeyedArchiver::archivedData(
            foundation::ArchiveDictionary{{"username", "alice"}, {"password", password}});
        foundation::Dictionary c = {{"ovpn", bytes(profile)}, {"AppGroup", "group.korvex.test"},
                                    {"credentials", *credentials}};
        if (timeout) c["openvpnTimeout"] = *timeout;
        return c;
    }

    std::optional<foundation::Error> start(const foundation::Dictionary& config) {
        std::promise<std::optional<foundation::Error>> answer;
        client_->startTunnel("KelvoPacketTunnelProvider", {"com.korvex.KorvexPacketTunnel", "10.231.0.1", config}, {},
                             [&](std::optional<foundation::Error> e) { answer.set_value(e); });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    std::string message(const std::string& json) {
        std::promise<std::string> answer;
        client_->sendProviderMessage(bytes(json), [&](std::optional<foundation::Data> d) {
            answer.set_value(d ? std::string(d->begin(), d->end()) : "<none>");
        });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }

    std::string status() {
        std::promise<std::string> answer;
        client_->status([&](std::string s) { answer.set_value(s); });
        return answer.get_future().get();
    }

    std::string inClient(std::vector<std::string> args, int* status = nullptr) {
        args.insert(args.begin(), {"-n", lab() + "c"});
        return run("/usr/sbin/ip", args, status);
    }

    bool ping(const std::string& address) {
        int status = -1;
        run("/usr/sbin/ip", {"netns", "exec", lab() + "c", "/usr/bin/ping", "-c", "2", "-i", "0.2", "-W", "2", address},
            &status);
        return status == 0;
    }

    template <class Predicate>
    bool eventually(Predicate predicate, std::chrono::seconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (predicate()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return predicate();
    }

    static std::string& lab() { static std::string s; return s; }
    static std::string& work() { static std::string s; return s; }
    static std::string& skipReason() { static std::string s; return s; }
    static int& counter() { static int n = 0; return n; }

    std::string runtime_, resolver_;
    std::unique_ptr<foundation::Process> service_;
    std::shared_ptr<TunnelClient> client_;
    Events events_;
};

class NetworkExtensionTunnelTest : public NetworkExtensionSystemTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NetworkExtensionTunnelTest, TunnelCarriesTrafficPausesResumesReconnectsAndStops) {
    const std::string proto = GetParam();
    const std::string serverTun = proto == "udp" ? "10.232.0.1" : "10.233.0.1";
    const std::string clientTun = proto == "udp" ? "10.232.0.2" : "10.233.0.2";

    auto error = start(configuration(proto, "correct horse"));
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(status(), "connected");
    auto address = inClient({"-4", "addr", "show", "dev", "tun0"});
    EXPECT_NE(address.find(clientTun + "/24"), std::string::npos) << address;
    EXPECT_NE(inClient({"route", "show", "dev", "tun0"}).find("10.234.0.0/24"), std::string::npos);
    EXPECT_TRUE(ping(serverTun));
    EXPECT_EQ(message(R"({"action":"VPNSTATUS"})"), "success|connected");
    EXPECT_NE(readFile(resolver_).find("nameserver 10.9.9.9"), std::string::npos);

    std::mutex mutex;
    std::condition_variable heard;
    bool resumed = false;
    notify::NotifyCenter observer;
    ASSERT_TRUE(observer.observe("RESUMED", [&](const std::string&) {
        std::lock_guard lock(mutex);
        resumed = true;
        heard.notify_all();
    }));
    EXPECT_EQ(message(R"({"action":"PAUSE","time":2})"), "success|paused");
    EXPECT_EQ(inClient({"route", "show", "dev", "tun0"}).find("10.234.0.0/24"), std::string::npos);
    EXPECT_EQ(inClient({"-4", "addr", "show", "dev", "tun0"}).find(clientTun), std::string::npos);
    EXPECT_EQ(readFile(resolver_), "nameserver 192.0.2.53\n");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(heard.wait_for(lock, 20s, [&] { return resumed; }));
    }
    EXPECT_NE(inClient({"route", "show", "dev", "tun0"}).find("10.234.0.0/24"), std::string::npos);
    EXPECT_EQ(message(R"({"action":"VPNSTATUS"})"), "success|connected");
    EXPECT_TRUE(ping(serverTun));

    auto index = inClient({"-o", "link", "show", "dev", "tun0"}).substr(0, 4);
    events_.clear();
    run(labScript, {"server-stop", lab(), work() + "/lab", proto, "KILL"});
    ASSERT_TRUE(events_.waitFor("status", "reasserting")) << "RECONNECTING reaches the service";
    run(labScript, {"server-start", lab(), work() + "/lab", proto});
    ASSERT_TRUE(events_.waitFor("status", "connected"));
    EXPECT_EQ(inClient({"-o", "link", "show", "dev", "tun0"}).substr(0, 4), index) << "the TUN is kept";
    EXPECT_TRUE(eventually([&] { return ping(serverTun); }));

    std::promise<void> stopped;
    client_->stopTunnel([&] { stopped.set_value(); });
    ASSERT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
    auto exited = events_.waitFor("exited", "");
    ASSERT_TRUE(exited);
    EXPECT_EQ(Events::field(*exited, "status"), "0");
    EXPECT_TRUE(eventually([&] {
        int s = 0;
        inClient({"link", "show", "dev", "tun0"}, &s);
        return s != 0;
    })) << "the TUN is gone";
    EXPECT_EQ(readFile(resolver_), "nameserver 192.0.2.53\n");
    EXPECT_EQ(status(), "disconnected");
}

INSTANTIATE_TEST_SUITE_P(Protocols, NetworkExtensionTunnelTest, ::testing::Values("udp", "tcp"));

TEST_F(NetworkExtensionSystemTest, WrongPasswordFailsTheStartWithAFatalError) {
    auto error = start(configuration("udp", "wrong"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "KorvexOpenVPNEngineErrorDomain");
    EXPECT_EQ(error->code, 4);
    EXPECT_NE(status(), "connected");
}

TEST_F(NetworkExtensionSystemTest, UnreachableServerFailsAfterTheConfiguredTimeout) {
    auto begin = std::chrono::steady_clock::now();
    auto error = start(configuration("udp", "correct horse", 5, 1999));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 3) << error->localizedDescription();
    RecordProperty("seconds", std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()));
}

TEST_F(NetworkExtensionSystemTest, AnUnsignedClientIsRefused) {
    int status = 0;
    auto out = run("/usr/bin/python3",
                   {"-c", "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
                          "try:\n  s.sendall(b'\\0\\0\\0\\1x'); d=s.recv(10)\nexcept OSError:\n  d=b''\n"
                          "print(len(d))",
                    runtime_ + "/netext.sock"},
                   &status);
    EXPECT_EQ(out, "0\n") << "the service hangs up without a word";
}

}  // namespace
}  // namespace netext
