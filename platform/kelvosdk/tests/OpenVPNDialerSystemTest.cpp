#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "RecordingDelegate.h"
#include "foundation/Process.h"
#include "kelvosdk/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/OpenVPNDialer.h"

namespace kelvosdk {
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

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::seconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return predicate();
}

// The lab's server sits at 10.231.0.1 in a namespace of its own; the
// network-extension service and its tunnels run in the client namespace.
class OpenVPNDialerSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0 || !fs::exists("/dev/net/tun") || !fs::exists("/usr/sbin/openvpn")) {
            skipReason() = "needs root, /dev/net/tun and openvpn";
            return;
        }
        lab() = "kvxt" + std::to_string(::getpid());
        char pattern[] = "/tmp/kvxd-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work() = pattern;
        run(labScript, {"sweep"});
        int status = 0;
        run(labScript, {"up", lab(), work() + "/lab"}, &status);
        ASSERT_EQ(status, 0) << "lab set-up failed";
        run(labScript, {"server-start", lab(), work() + "/lab", "udp"});
        run(labScript, {"server-start", lab(), work() + "/lab", "tcp"});
        fs::create_directories(work() + "/profiles");
        std::ofstream(work() + "/profiles/nas-70.ovpn")
            << "client\ndev tun\nnobind\nremote-cert-tls server\nauth-user-pass\nverb 3\n"
            << readFile(work() + "/lab/client-inline.txt");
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
        std::ofstream(runtime_ + "/resolv.conf") << "nameserver 192.0.2.53\n";
        ::setenv("KORVEX_RUNTIME_DIR", runtime_.c_str(), 1);
        startService();

        KelvoControl::reset();
        KelvoConfiguration configuration;
        configuration.appGroupIdentifier = "group.korvex.test";
        configuration.tunnelProviderBundleIdentifier = "com.korvex.KorvexPacketTunnel";
        manager_ = KelvoManager::sharedInstanceWithKelvoConfiguration(configuration);
        delegate_ = std::make_shared<testing::RecordingDelegate>();
        manager_->setDelegate(delegate_);
        OpenVPNDialer::Settings settings;
        settings.profileDirectory = work() + "/profiles";
        settings.statisticsInterval = 200ms;
        manager_->setDialer(OpenVPNDialer::make(settings));
        manager_->setStateDidChangedHandler([this](std::int64_t state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        });
        manager_->setOnPacketsTransmitted([this](std::optional<std::uint64_t> received, std::optional<std::uint64_t> sent) {
            std::lock_guard lock(mutex_);
            received_ = received.value_or(0);
            sent_ = sent.value_or(0);
        });
        KelvoControl control(manager_);
        KelvoCountry country;
        country.country = "LB";
        country.name = "Lab";
        KelvoCity city;
        city.cityId = 7;
        city.name = "Lab city";
        city.country = "LB";
        city.data_centers = std::vector<KelvoDatacenters>{{70, "10.231.0.1", 0, "dc70.lab.test"}};
        country.cities = std::vector<KelvoCity>{city};
        control.setInventory({country});
        city_ = city;
    }

    void TearDown() override {
        if (!skipReason().empty()) return;
        manager_.reset();
        KelvoControl::reset();
        stopService();
        // Without its service the tunnel stops by itself; whatever lingers is killed.
        bool gone = eventually([&] { return run("/usr/sbin/ip", {"netns", "pids", lab() + "c"}).empty(); }, 10s);
        EXPECT_TRUE(gone) << "the tunnel ends with the manager that dialled it";
        std::istringstream in(run("/usr/sbin/ip", {"netns", "pids", lab() + "c"}));
        for (std::string pid; in >> pid;) ::kill(std::stoi(pid), SIGKILL);
        ::unsetenv("KORVEX_RUNTIME_DIR");
    }

    void startService() {
        fs::remove(runtime_ + "/netext.sock");
        service_ = std::make_unique<foundation::Process>(
            "/usr/sbin/ip", std::vector<std::string>{"netns", "exec", lab() + "c", binDir + "/KorvexNetworkExtension"});
        service_->setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                  {"KORVEX_RUNTIME_DIR", runtime_},
                                  {"KORVEX_RESOLV_CONF", runtime_ + "/resolv.conf"},
                                  {"KORVEX_LOG_STDERR", "1"},
                                  {"TMPDIR", runtime_ + "/tmp"}});
        service_->setStandardOutputHandler([](std::string_view) {});
        service_->setStandardErrorHandler([](std::string_view chunk) { std::fwrite(chunk.data(), 1, chunk.size(), stderr); });
        ASSERT_TRUE(service_->launch());
        ASSERT_TRUE(eventually([&] { return fs::exists(runtime_ + "/netext.sock"); }, 10s));
    }

    void stopService() {
        if (!service_) return;
        service_->terminate();
        service_->waitUntilExit(5s);
        service_.reset();
    }

    void connect(const std::string& protocol, const std::string& password = "correct horse") {
        manager_->setKelvoCredential(KelvoCredential("alice", password));
        manager_->connectWithProperties(KelvoProperties::initWithCity(city_, KelvoProtocol(protocol)), {}, {});
    }

    bool heard(const std::string& name, std::size_t times = 1) {
        return eventually([&] {
            auto names = delegate_->names();
            return static_cast<std::size_t>(std::count(names.begin(), names.end(), name)) >= times;
        });
    }

    std::vector<std::int64_t> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }

    bool hasTun() {
        int status = 0;
        run("/usr/sbin/ip", {"-n", lab() + "c", "link", "show", "dev", "tun0"}, &status);
        return status == 0;
    }

    bool ping(const std::string& address) {
        int status = -1;
        run("/usr/sbin/ip", {"netns", "exec", lab() + "c", "/usr/bin/ping", "-c", "3", "-i", "0.2", "-W", "2", address},
            &status);
        return status == 0;
    }

    static std::string& lab() { static std::string s; return s; }
    static std::string& work() { static std::string s; return s; }
    static std::string& skipReason() { static std::string s; return s; }
    static int& counter() { static int n = 0; return n; }

    std::string runtime_;
    std::unique_ptr<foundation::Process> service_;
    std::shared_ptr<KelvoManager> manager_;
    std::shared_ptr<testing::RecordingDelegate> delegate_;
    KelvoCity city_;
    std::mutex mutex_;
    std::vector<std::int64_t> states_;
    std::uint64_t received_ = 0, sent_ = 0;
};

class OpenVPNDialerProtocolTest : public OpenVPNDialerSystemTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OpenVPNDialerProtocolTest, ConnectsCountsTrafficRedialsAndDisconnects) {
    const std::string proto = GetParam();
    const std::string serverTun = proto == "udp" ? "10.232.0.1" : "10.233.0.1";
    connect(proto == "udp" ? "UDP" : "TCP");
    ASSERT_TRUE(heard("connect")) << "the dial reaches Connected";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    EXPECT_TRUE(manager_->getConnectedTime());
    EXPECT_EQ(manager_->kelvoConnectionDetails()->serverIp, "10.231.0.1");
    EXPECT_TRUE(hasTun());
    EXPECT_TRUE(ping(serverTun));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex_);
        return received_ > 0 && sent_ > 0;
    })) << "the tunnel's traffic reaches the packets handler";

    run(labScript, {"server-stop", lab(), work() + "/lab", proto, "KILL"});
    ASSERT_TRUE(heard("redialing")) << "a lost server is redialled";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 4);
    run(labScript, {"server-start", lab(), work() + "/lab", proto});
    ASSERT_TRUE(heard("connect", 2)) << "the redial connects again";
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);

    manager_->disconnectVPN();
    ASSERT_TRUE(heard("disconnect"));
    auto last = delegate_->calls().back();
    ASSERT_TRUE(last.details);
    EXPECT_TRUE(last.details->isDisconnectedManually);
    EXPECT_EQ(last.details->disconnectionType, 1);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    EXPECT_EQ(states(), (std::vector<std::int64_t>{2, 3, 4, 3, 5, 1}));
    EXPECT_TRUE(eventually([&] { return !hasTun(); })) << "the TUN goes with the tunnel";
    EXPECT_EQ(readFile(runtime_ + "/resolv.conf"), "nameserver 192.0.2.53\n");
}

INSTANTIATE_TEST_SUITE_P(Protocols, OpenVPNDialerProtocolTest, ::testing::Values("udp", "tcp"));

TEST_F(OpenVPNDialerSystemTest, AWrongPasswordIsADialError) {
    connect("UDP", "wrong");
    ASSERT_TRUE(heard("dialError"));
    auto last = delegate_->calls().back();
    ASSERT_TRUE(last.error);
    EXPECT_EQ(last.error->domain, "KorvexOpenVPNEngineErrorDomain");
    EXPECT_EQ(last.error->code, 4);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    EXPECT_EQ(states(), (std::vector<std::int64_t>{2, 1}));
}

TEST_F(OpenVPNDialerSystemTest, ATunnelThatEndsUnaskedIsADrop) {
    connect("UDP");
    ASSERT_TRUE(heard("connect"));
    stopService();
    ASSERT_TRUE(heard("disconnect"));
    auto last = delegate_->calls().back();
    ASSERT_TRUE(last.details);
    EXPECT_FALSE(last.details->isDisconnectedManually);
    EXPECT_EQ(last.details->disconnectionType, 3);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    EXPECT_FALSE(manager_->getConnectedTime());
}

}  // namespace
}  // namespace kelvosdk
