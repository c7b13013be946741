#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "openvpn/EngineError.h"
#include "OpenVPNProcessEngine.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"

// The engine's openvpn against the lab's real server, from the client namespace.

namespace korvex {
namespace {

const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);
// The engines these tests start run as an identity of this program's, as the service would lease one.
const bool engineIdentity = (support::VpnLab::useEngineIdentity(), true);

struct Recorder final : OpenVPNEngineDelegate {
    std::mutex mutex;
    std::vector<std::string> events, logs;
    std::vector<foundation::Error> errors;
    void configureTunnel(const std::optional<netext::PacketTunnelNetworkSettings>&, ConfigureCompletion done) override {
        done(std::nullopt);
    }
    void handleEvent(const std::string& name, const std::string&) override {
        std::lock_guard lock(mutex);
        events.push_back(name);
    }
    void handleError(const foundation::Error& e) override {
        std::lock_guard lock(mutex);
        errors.push_back(e);
    }
    void handleLog(const std::string& line) override {
        std::lock_guard lock(mutex);
        logs.push_back(line);
    }
    bool heard(const std::string& event) {
        std::lock_guard lock(mutex);
        return std::ranges::find(events, event) != events.end() || !errors.empty();
    }
    std::string logText() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& l : logs) all += l + "\n";
        return all;
    }
};

// Runs f on a thread of the client namespace; threads it starts stay there.
void inClientNamespace(const std::function<void()>& f) {
    std::thread([&] {
        int fd = ::open(("/run/netns/" + support::VpnLabEnvironment::lab()->clientNamespace()).c_str(),
                        O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        f();
    }).join();
}

// An engine that connects to the lab's server from the client namespace; null when it could not start.
std::unique_ptr<OpenVPNProcessEngine> connectingEngine(Recorder& delegate, netext::PacketTunnelFlow& flow,
                                                       const EngineConfiguration& configuration) {
    std::unique_ptr<OpenVPNProcessEngine> engine;
    inClientNamespace([&] {
        auto made = std::make_unique<OpenVPNProcessEngine>(delegate, OpenVPNProcessEngine::Options{});
        ASSERT_TRUE(made->applyConfiguration(configuration).has_value());
        ASSERT_TRUE(made->provideCredentials({std::string(support::VpnLab::Username),
                                              std::string(support::VpnLab::Password)})
                        .has_value());
        made->connect(flow);
        engine = std::move(made);
    });
    return engine;
}

TEST(OpenVPNProcessEngineSystemTest, ForcedCbcNegotiatesTlsOnePointTwoWithACbcSuite) {
    KORVEX_REQUIRE_VPN_LAB();
    auto* lab = support::VpnLabEnvironment::lab();
    Recorder delegate;
    netext::PacketTunnelFlow flow;
    EngineConfiguration configuration;
    configuration.content = lab->clientProfile("udp");
    configuration.server = {std::string(support::VpnLab::ServerAddress), support::VpnLab::Port, false};
    configuration.forceAesCbcCiphersuites = true;
    auto engine = connectingEngine(delegate, flow, configuration);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(support::eventually([&] { return delegate.heard("CONNECTED"); }, std::chrono::seconds(60)))
        << delegate.logText();
    {
        std::lock_guard lock(delegate.mutex);
        ASSERT_TRUE(delegate.errors.empty()) << delegate.errors[0].localizedDescription();
    }
    auto log = delegate.logText();
    auto channel = log.find("Control Channel: TLSv1.2, cipher TLSv1.2 ");
    ASSERT_NE(channel, std::string::npos) << log;
    auto suite = log.substr(channel, log.find('\n', channel) - channel);
    bool cbc = false;
    for (const char* s : {"ECDHE-ECDSA-AES256-SHA384", "ECDHE-ECDSA-AES128-SHA256", "ECDHE-RSA-AES256-SHA384",
                          "ECDHE-RSA-AES128-SHA256"})
        cbc = cbc || suite.find(s) != std::string::npos;
    EXPECT_TRUE(cbc) << suite;
    engine->disconnect();
    EXPECT_TRUE(support::eventually([&] { return delegate.heard("DISCONNECTED"); }, std::chrono::seconds(20)));
    engine.reset();
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Over UDP a disconnect tells the server, which then ends the client's session
// within seconds: a later connect from the same port would otherwise land in the
// stale session, which each of its packets keeps alive. Over TCP openvpn refuses the notice, and the
// server sees the connection close.
TEST(OpenVPNProcessEngineSystemTest, AUdpDisconnectTellsTheServerAndTcpConnectsWithoutTheNotice) {
    KORVEX_REQUIRE_VPN_LAB();
    auto* lab = support::VpnLabEnvironment::lab();
    struct Row {
        const char* transport;
        bool tcp;
        bool notifies;
    };
    for (const auto& row : {Row{"udp", false, true}, Row{"tcp", true, false}}) {
        SCOPED_TRACE(row.transport);
        Recorder delegate;
        netext::PacketTunnelFlow flow;
        EngineConfiguration configuration;
        configuration.content = lab->clientProfile(row.transport);
        configuration.server = {std::string(support::VpnLab::ServerAddress), support::VpnLab::Port, row.tcp};
        auto engine = connectingEngine(delegate, flow, configuration);
        ASSERT_TRUE(engine);
        ASSERT_TRUE(support::eventually([&] { return delegate.heard("CONNECTED"); }, std::chrono::seconds(60)))
            << delegate.logText();
        engine->disconnect();
        EXPECT_TRUE(support::eventually([&] { return delegate.heard("DISCONNECTED"); }, std::chrono::seconds(20)));
        engine.reset();
        {
            std::lock_guard lock(delegate.mutex);
            EXPECT_TRUE(delegate.errors.empty()) << delegate.errors[0].localizedDescription();
        }
        const auto log = delegate.logText();
        EXPECT_EQ(log.find("SENT CONTROL [server]: 'EXIT'") != std::string::npos, row.notifies) << log;
        if (row.notifies) {
            const auto serverLog = lab->work() / "lab" / "server-udp.log";
            EXPECT_TRUE(support::eventually(
                [&] { return fileText(serverLog).find("exit message received") != std::string::npos; },
                std::chrono::seconds(10)))
                << fileText(serverLog);
        }
    }
}

// Processes whose working directory lies in `folder`: the engine starts openvpn in its private directory.
std::vector<std::string> processesIn(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
        if (!ec && cwd.string().starts_with(folder.string() + "/")) found.push_back(entry.path().filename());
    }
    return found;
}

// openvpn starts when the profile is applied and waits for connect; an engine
// that never connects, or whose profile is refused, leaves nothing running or on disk.
TEST(OpenVPNProcessEngineSystemTest, AnEngineThatNeverConnectsLeavesNoOpenVPNBehind) {
    KORVEX_REQUIRE_VPN_LAB();
    auto* lab = support::VpnLabEnvironment::lab();
    const auto folder = lab->work() / ("never-connected-" + std::to_string(::getpid()));
    struct Row {
        const char* what;
        std::string profile;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"accepted", lab->clientProfile("udp"), true},
        {"refused", lab->clientProfile("udp") + "frobnicate 3\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::create_directories(folder);
        auto reach = support::VpnLab::letEngineReach(folder);
        Recorder delegate;
        OpenVPNProcessEngine::Options options;
        options.temporaryDirectory = folder.string();
        auto engine = std::make_unique<OpenVPNProcessEngine>(delegate, options);
        EngineConfiguration configuration;
        configuration.content = row.profile;
        configuration.server = {std::string(support::VpnLab::ServerAddress), support::VpnLab::Port, false};
        EXPECT_EQ(engine->applyConfiguration(configuration).has_value(), row.accepted);
        if (row.accepted) {
            EXPECT_FALSE(std::filesystem::is_empty(folder));
            EXPECT_TRUE(support::eventually([&] { return !processesIn(folder).empty(); }, std::chrono::seconds(10)));
        }
        engine.reset();
        EXPECT_TRUE(processesIn(folder).empty());
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        std::lock_guard lock(delegate.mutex);
        EXPECT_TRUE(delegate.errors.empty());
        EXPECT_TRUE(delegate.events.empty());
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvex
