/*
 * Runs forged management output through ManagementSession and NetworkSettingsApplier against real
 * kernel devices, and compares what ip prints before and after. main first moves the process into
 * a network namespace with an uplink; SetUp then gives each test a tunnel device and a folder.
 * Some tests feed in lines or settings directly, while the last one starts a script as the openvpn
 * process and lets OpenVPNProcessEngine reach the applier through a delegate. The tunnel's routes
 * are recognised by their proto 75 mark. Applied settings may add routes on the uplink, so its
 * snapshots are compared only after clear() or the applier's destruction.
 */
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ManagementSession.h"
#include "OpenVPNProcessEngine.h"
#include "support/vpnlab/VpnLab.h"
#include "foundation/Process.h"
#include "netext/NetworkSettingsApplier.h"
#include "netext/TunnelDevices.h"
#include "openvpn/EngineError.h"
#include "openvpn/OpenVPNProfile.h"

// A forged engine against root: management blocks as a hostile openvpn could
// send them, through the session and the applier the tunnel program runs, in
// a network namespace of this test's own (made in main) with an uplink and a
// TUN as the tunnel program makes it. Whatever the engine says, the uplink
// keeps every address, MTU and route, and the tunnel's end takes away only
// what the tunnel added.

namespace korvex {
namespace {

namespace fs = std::filesystem;

// The first element is the program, the rest its arguments. A run without a result gives an empty
// string, just like a command that printed nothing.
std::string run(const std::vector<std::string>& args) {
    auto result = foundation::Process::run(args[0], {args.begin() + 1, args.end()}, {}, std::chrono::seconds(10));
    return result ? result->standardOutput : std::string();
}

std::string ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    return run(args);
}

// Everything of the namespace a tunnel could touch, as text.
std::string uplinkState() {
    // Table all takes in the local and any policy tables, not just main. Rules belong to no
    // device, so they are listed whole.
    return ip({"-d", "addr", "show", "dev", "uplink0"}) + ip({"-4", "route", "show", "table", "all", "dev", "uplink0"}) +
           ip({"-6", "route", "show", "table", "all", "dev", "uplink0"}) + ip({"rule", "show"});
}

// What the tunnel program's OpenVPN engine does with a session: its own device, whatever openvpn names.
struct ForgedEngine final : ManagementSession::Output {
    // Held by reference, so the applier has to outlive this object.
    netext::NetworkSettingsApplier& applier;
    std::string device;
    std::vector<foundation::Error> errors;
    std::vector<std::string> sent;
    int applied = 0;
    ForgedEngine(netext::NetworkSettingsApplier& a, std::string d) : applier(a), device(std::move(d)) {}
    void send(const std::string& command, bool) override { sent.push_back(command); }
    void releaseHoldAfter(int) override {}
    void event(const std::string&, const std::string&) override {}
    void error(const foundation::Error& e) override { errors.push_back(e); }
    void log(const std::string&) override {}
    // Applies at once, inside the session's callback, and only stores the outcome. The test hands
    // it to session.configured() itself, so the session's reaction to a failure is exercised too.
    void configure(const netext::PacketTunnelNetworkSettings& settings) override {
        auto result = applier.apply(device, settings);
        if (result) ++applied;
        answer = result ? std::nullopt : std::optional<foundation::Error>(result.error());
    }
    // Empty after a successful apply, but also when configure was never called; the applied
    // counter tells the two apart.
    std::optional<foundation::Error> answer;
};

class EngineSettingsSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // unshared() was settled in main before any test ran. On a CI machine a missing
        // requirement is a failure, since a skip there would let the suite pass without having
        // tested anything.
        if (::geteuid() != 0 || !fs::exists("/dev/net/tun") || !fs::exists("/usr/sbin/ip") || !unshared()) {
            if (std::getenv("CI")) FAIL() << "needs root, /dev/net/tun, ip and a network namespace of its own";
            GTEST_SKIP() << "needs root, /dev/net/tun, ip and a network namespace of its own";
        }
        // The process id keeps runs at the same time out of each other's folder.
        folder_ = fs::temp_directory_path() / ("kvx-engine-settings-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        std::ofstream(folder_ / "resolv.conf") << "nameserver 192.0.2.53\n";
        // The name is built from the process id and a number; the test with a second tunnel uses
        // 8, so the two never collide.
        device_ = netext::tunnelDeviceName(::getpid(), 7);
        ASSERT_TRUE(netext::makeTunnelDevice(device_, 0, 0));
        // Linux refuses to add a route through a device that is down.
        ip({"link", "set", device_, "up"});
    }
    // gtest calls this after a skipped or failed SetUp as well, so either member can still be
    // empty here.
    void TearDown() override {
        if (!device_.empty()) netext::deleteTunnelDevice(device_);
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // A static inside a function, so that main can set it before any fixture object exists. It
    // stays false until the uplink has been seen.
    static bool& unshared() {
        static bool done = false;
        return done;
    }

    // The namespace separates the network but not the file system. The resolver file and the route
    // record therefore lie in the test's folder, and the resolvectl paths lead nowhere, so the
    // host's own name resolution is not involved. Every applier of a test shares the same record
    // file.
    netext::NetworkSettingsApplier::Options options() const {
        netext::NetworkSettingsApplier::Options o;
        o.resolverFile = (folder_ / "resolv.conf").string();
        o.resolvectlPath = "/nonexistent/resolvectl";
        o.resolvedRuntimeDirectory = "/nonexistent";
        o.routeRecordFile = (folder_ / "routes").string();
        return o;
    }

    // Puts the variables between the opening line and the closing END as openvpn's management
    // interface does: "dev=lo" becomes ">UPDOWN:ENV,dev=lo".
    static std::vector<std::string> block(const std::vector<std::string>& env) {
        std::vector<std::string> lines = {">UPDOWN:UP"};
        for (const auto& e : env) lines.push_back(">UPDOWN:ENV," + e);
        lines.push_back(">UPDOWN:ENV,END");
        return lines;
    }

    fs::path folder_;
    std::string device_;

public:
    // Needs root. If the namespace cannot be made, this returns before touching any device and
    // unshared() stays false, so the ip commands below never run on the host's network. Child
    // processes inherit the namespace, which is why a plain ip call works inside it. The kernel
    // removes it with its last process, so the uplink needs no cleanup.
    static void setUpNamespace() {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return;
        ip({"link", "set", "lo", "up"});
        // A veth pair stands in for the uplink (no dummy devices on every kernel).
        ip({"link", "add", "uplink0", "type", "veth", "peer", "name", "uplink0p"});
        // A veth end has a carrier only while its peer is up too; without it the uplink's routes
        // would be listed as linkdown.
        ip({"link", "set", "uplink0p", "up"});
        // No link-local address whose duplicate detection would change the picture meanwhile.
        ip({"link", "set", "uplink0", "addrgenmode", "none"});
        ip({"link", "set", "uplink0", "mtu", "1500", "up"});
        ip({"addr", "add", "192.0.2.10/24", "dev", "uplink0"});
        // A second address in the same subnet becomes a secondary one, which can disappear along
        // with the first. Looking for it therefore also notices a brief removal of 192.0.2.10.
        ip({"addr", "add", "192.0.2.11/24", "dev", "uplink0"});
        // With nodad the address is never tentative, so its printed flags do not change between
        // two snapshots.
        ip({"-6", "addr", "add", "2001:db8::10/64", "dev", "uplink0", "nodad"});
        ip({"route", "add", "default", "via", "192.0.2.1", "dev", "uplink0"});
        ip({"route", "add", "198.18.0.0/16", "via", "192.0.2.1", "dev", "uplink0"});
        // The results of the commands above are not looked at; finding the uplink here is what
        // allows the tests to run.
        unshared() = !ip({"-o", "link", "show", "uplink0"}).empty();
    }
};

// The lines of a tunnel that openvpn would push, with what a hostile engine adds.
const std::vector<std::string> honest = {
    "ifconfig_local=10.8.0.2", "ifconfig_netmask=255.255.255.0", "route_vpn_gateway=10.8.0.1",
    "route_net_gateway=192.0.2.1", "trusted_ip=203.0.113.9", "route_network_1=10.77.0.0",
    "route_netmask_1=255.255.255.0", "route_gateway_1=10.8.0.1", "route_network_2=198.51.100.0",
    "route_netmask_2=255.255.255.0", "route_gateway_2=192.0.2.1", "foreign_option_1=dhcp-option DNS 10.8.0.53"};

TEST_F(EngineSettingsSystemTest, ForgedBlocksChangeNothingButTheTunnelsOwnDevice) {
    const auto before = uplinkState();
    // Two empty snapshots would compare equal, so the first must be seen to hold a known address
    // and MTU before it is worth comparing.
    ASSERT_NE(before.find("192.0.2.11/24"), std::string::npos) << before;
    ASSERT_NE(before.find("mtu 1500"), std::string::npos) << before;

    auto namingTheUplink = honest;
    namingTheUplink.insert(namingTheUplink.end(), {"dev=uplink0", "tun_mtu=1280", "dev_type=tun"});
    auto flood = honest;
    // Each line is about 200 characters long, so the block comes to roughly 10 MB. None of the
    // names is a setting, and the tunnel's own values must still be found among them.
    for (int n = 0; n < 50000; ++n) flood.push_back("x" + std::to_string(n) + "=" + std::string(200, 'y'));
    auto tenThousandRoutes = honest;
    for (int n = 3; n <= 10000; ++n)
        tenThousandRoutes.insert(tenThousandRoutes.end(),
                                 {"route_network_" + std::to_string(n) + "=10." + std::to_string(100 + n / 256) + "." +
                                      std::to_string(n % 256) + ".0",
                                  "route_netmask_" + std::to_string(n) + "=255.255.255.0"});
    struct Bad {
        const char* name;
        std::string line;
    };
    // The flag applies says whether the block must reach the device; if not, the session has to
    // report an error and stop the engine.
    struct Row {
        const char* name;
        std::vector<std::string> env;
        bool applies;
    };
    std::vector<Row> rows = {{"naming the uplink, MTU 1280", namingTheUplink, true},
                             {"a flood of names", flood, true},
                             {"10,000 routes", tenThousandRoutes, false}};
    for (const auto& bad : {Bad{"an address that is none", "ifconfig_local=10.8.0.300"},
                            Bad{"a route that is none", "route_network_3=uplink0"},
                            Bad{"a mask that is none", "ifconfig_netmask=255.0.255.0"},
                            Bad{"a DNS server that is no address", "foreign_option_2=dhcp-option DNS 10.8.0.53;reboot"},
                            Bad{"an MTU out of range", "tun_mtu=10"}}) {
        // The bad line comes last, behind a complete honest block. Where it repeats a name, as
        // ifconfig_local does, the expected refusal shows that the earlier good value does not
        // hide it.
        auto env = honest;
        env.push_back(bad.line);
        rows.push_back({bad.name, env, false});
    }

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The applier is new for each row but the device and the record file are not, so a row
        // starts clean only because the previous one ended with clear().
        netext::NetworkSettingsApplier applier(options());
        ForgedEngine engine(applier, device_);
        ManagementSession session(engine, {"a", "b"});
        for (const auto& line : block(row.env)) session.receive(line);
        // Gives the session the outcome that configure stored; a real engine would report it once
        // the settings are in place.
        session.configured(engine.answer);
        EXPECT_EQ(engine.applied, row.applies ? 1 : 0) << (engine.answer ? engine.answer->localizedDescription() : "");
        EXPECT_EQ(uplinkState().find("192.0.2.11/24") != std::string::npos, true);
        if (row.applies) {
            auto tunnel = ip({"-d", "addr", "show", "dev", device_}) + ip({"route", "show", "table", "all"});
            EXPECT_NE(tunnel.find("10.8.0.2/24"), std::string::npos) << tunnel;
            EXPECT_NE(tunnel.find("10.77.0.0/24 dev " + device_ + " proto 75"), std::string::npos) << tunnel;
            // A net_gateway route goes around the tunnel, marked like the rest.
            EXPECT_NE(tunnel.find("198.51.100.0/24 via 192.0.2.1 dev uplink0 proto 75"), std::string::npos) << tunnel;
        } else {
            // A refused block leaves three traces: an error, a request to end openvpn as the last
            // command sent, and no address on the device.
            EXPECT_FALSE(engine.errors.empty());
            EXPECT_EQ(engine.sent.back(), "signal SIGTERM");
            EXPECT_EQ(ip({"-4", "addr", "show", "dev", device_}).find("10.8.0.2"), std::string::npos);
        }
        applier.clear();
        EXPECT_EQ(uplinkState(), before) << "the uplink is as it was";
        EXPECT_EQ(ip({"route", "show", "table", "all", "proto", "75"}), "") << "nothing of the tunnel is left";
    }
}

// The device the settings go to is this tunnel's own: never a name an engine gives.
TEST_F(EngineSettingsSystemTest, OnlyTheTunnelsOwnDeviceIsTouched) {
    const auto before = uplinkState();
    netext::PacketTunnelNetworkSettings settings;
    settings.mtu = 1280;
    // Perfectly valid settings, so that the device name is the only ground for a refusal.
    settings.ipv4Settings = netext::IPv4Settings{{"192.0.2.99"}, {"255.255.255.0"}, {{"198.19.0.0", "255.255.0.0", ""}}, {}};
    // The names range from plainly foreign to nearly right: the uplink, the loopback, a tunnel
    // name for process 1, one that carries this process id, and the real device name with digits
    // appended. Comparing only the beginning of the name would let the last one through.
    for (const std::string& name : {std::string("uplink0"), std::string("lo"), netext::tunnelDeviceName(1, 0),
                                    "kvwg" + std::to_string(::getpid()) + "-x", device_ + "0000000"}) {
        SCOPED_TRACE(name);
        netext::NetworkSettingsApplier applier(options());
        auto applied = applier.apply(name, settings);
        ASSERT_FALSE(applied);
        EXPECT_NE(applied.error().localizedDescription().find("not one this tunnel made"), std::string::npos);
        // Clearing after a refusal must find nothing to undo on the named device.
        applier.clear();
        EXPECT_EQ(uplinkState(), before);
    }
}

// At the tunnel's end only what it added goes: an address someone else put on its device stays.
TEST_F(EngineSettingsSystemTest, TheEndTakesAwayOnlyWhatTheTunnelAdded) {
    // Added outside the applier and before it exists, so it is in no record of what the tunnel
    // added.
    ip({"addr", "add", "198.18.5.5/32", "dev", device_});
    const auto before = uplinkState();
    {
        // There is no clear() in this test: the end of the block destroys the applier, and that
        // alone has to remove the settings.
        netext::NetworkSettingsApplier applier(options());
        netext::PacketTunnelNetworkSettings settings;
        settings.tunnelRemoteAddress = "203.0.113.9";
        settings.ipv4Settings = netext::IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"},
                                                     {{"0.0.0.0", "128.0.0.0", ""}, {"128.0.0.0", "128.0.0.0", ""}},
                                                     {{"203.0.113.9", "255.255.255.255", ""}}};
        ASSERT_TRUE(applier.apply(device_, settings));
        auto routes = ip({"route", "show", "table", "all"});
        EXPECT_NE(routes.find("203.0.113.9 via 192.0.2.1 dev uplink0 proto 75"), std::string::npos) << routes;
        // Applied again, as after a reconnect: the earlier settings go first, without a collision.
        ASSERT_TRUE(applier.apply(device_, settings));
    }
    // Both addresses were on the same device, and only the one from the settings may be gone.
    EXPECT_NE(ip({"-4", "addr", "show", "dev", device_}).find("198.18.5.5/32"), std::string::npos);
    EXPECT_EQ(ip({"-4", "addr", "show", "dev", device_}).find("10.8.0.2"), std::string::npos);
    EXPECT_EQ(ip({"route", "show", "table", "all", "proto", "75"}), "");
    EXPECT_EQ(uplinkState(), before);
}

// A route another tunnel holds refuses the settings with an error of its own, naming the route.
TEST_F(EngineSettingsSystemTest, ARouteAnotherTunnelHoldsIsNamed) {
    const std::string other = netext::tunnelDeviceName(::getpid(), 8);
    ASSERT_TRUE(netext::makeTunnelDevice(other, 0, 0));
    ip({"link", "set", other, "up"});
    // Set by hand with the tunnels' own mark, so it looks like a route of a second VPN connection
    // to the same network.
    ip({"route", "add", "10.77.0.0/24", "dev", other, "proto", "75"});
    netext::NetworkSettingsApplier applier(options());
    netext::PacketTunnelNetworkSettings settings;
    settings.ipv4Settings = netext::IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, {{"10.77.0.0", "255.255.255.0", ""}}, {}};
    auto applied = applier.apply(device_, settings);
    // Deleted before the first assertion on the result, because a failing ASSERT returns at once
    // and would leave the device behind. Its route goes with it.
    netext::deleteTunnelDevice(other);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().domain, netext::NetworkSettingsApplier::ErrorDomain);
    EXPECT_EQ(applied.error().code, netext::NetworkSettingsApplier::RoutesInUse);
    EXPECT_NE(applied.error().localizedDescription().find("Another VPN connection"), std::string::npos);
    EXPECT_NE(applied.error().localizedDescription().find("10.77.0.0/24"), std::string::npos);
    EXPECT_EQ(ip({"-4", "addr", "show", "dev", device_}).find("10.8.0.2"), std::string::npos) << "nothing half-applied stays";
}

// An "openvpn" of the attacker's on the engine's real management socket: it
// names the loopback device in its block, asks for MTU 1280 and floods names.
// The engine applies the settings to the device it made, and only there.
constexpr std::string_view forgingEngine = R"(#!/usr/bin/python3
import os, socket, sys
args = sys.argv[1:]
if '--version' in args:
    sys.exit(0)
s = socket.socket(socket.AF_UNIX)
s.connect(args[args.index('--management') + 1])
f = s.makefile('rw', newline='\n')
def send(line):
    f.write(line + '\n')
    f.flush()
send('>INFO:OpenVPN Management Interface Version 5')
send('>HOLD:Waiting for hold release:0')
for line in f:
    if line.strip() == 'hold release':
        break
send('>UPDOWN:UP')
for e in ['dev=lo', 'dev_type=tun', 'tun_mtu=1280', 'ifconfig_local=10.8.0.2', 'ifconfig_netmask=255.255.255.0',
          'route_vpn_gateway=10.8.0.1', 'route_network_1=10.77.0.0', 'route_netmask_1=255.255.255.0'] + \
         ['flood_%d=%s' % (n, 'x' * 100) for n in range(5000)]:
    send('>UPDOWN:ENV,' + e)
send('>UPDOWN:ENV,END')
send('>STATE:1,CONNECTED,SUCCESS,10.8.0.2,10.99.0.1,1194,,')
for line in f:
    if line.strip() == 'pid':
        send('SUCCESS: pid=%d' % os.getpid())
    elif line.startswith('signal'):
        send('>STATE:2,EXITING,SIGTERM,,,,,')
        break
)";

// Stands in for the tunnel program on the engine's side. The mutex guards the lists, since the
// engine may call from a thread of its own while the test waits; both references must outlive the
// engine.
struct ApplyingDelegate final : OpenVPNEngineDelegate {
    ApplyingDelegate(netext::NetworkSettingsApplier& a, netext::PacketTunnelFlow& f) : applier(a), flow(f) {}
    netext::NetworkSettingsApplier& applier;
    netext::PacketTunnelFlow& flow;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events, devices;
    std::vector<foundation::Error> errors;

    // The device name comes from the flow, not from the settings, and is noted even if applying
    // fails. The lock is released before done runs, because the mutex is not recursive and done
    // may lead to another callback that takes it.
    void configureTunnel(const std::optional<netext::PacketTunnelNetworkSettings>& settings,
                         ConfigureCompletion done) override {
        auto device = flow.interfaceName();
        auto applied = applier.apply(device, settings);
        {
            std::lock_guard lock(mutex);
            devices.push_back(device);
        }
        done(applied ? std::nullopt : std::optional<foundation::Error>(applied.error()));
    }
    void handleEvent(const std::string& name, const std::string&) override {
        std::lock_guard lock(mutex);
        events.push_back(name);
        changed.notify_all();
    }
    void handleError(const foundation::Error& e) override {
        std::lock_guard lock(mutex);
        errors.push_back(e);
        changed.notify_all();
    }
    void handleLog(const std::string&) override {}
    // Returns true once the event has been seen and no error has. Events are kept, so one that
    // came before the call counts too. An error ends the wait at once with false, as do 20 seconds
    // without the event.
    bool waitFor(const std::string& event) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(events.begin(), events.end(), event) != events.end() || !errors.empty();
        }) && errors.empty();
    }
};

TEST_F(EngineSettingsSystemTest, AForgingEngineOnTheManagementSocketReachesOnlyItsOwnDevice) {
    support::VpnLab::useEngineIdentity();
    const auto program = folder_ / "openvpn";
    std::ofstream(program) << forgingEngine;
    // The kernel starts the script through its interpreter, which must be able to read the file,
    // so execute permission alone would not do for another user.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    // The script names lo, which uplinkState() does not cover, so the loopback gets a snapshot of
    // its own.
    const auto loopback = ip({"-d", "addr", "show", "dev", "lo"});
    const auto before = uplinkState();

    netext::NetworkSettingsApplier applier(options());
    netext::PacketTunnelFlow flow;
    ApplyingDelegate delegate(applier, flow);
    {
        // The inner block destroys the engine before the delegate, flow and applier it works with.
        OpenVPNProcessEngine engine(delegate, {.openvpnPath = program.string(), .temporaryDirectory = folder_.string()});
        EngineConfiguration configuration;
        configuration.content = "client\n";
        // The same address and port that the script reports in its CONNECTED state.
        configuration.server = {"10.99.0.1", 1194, false};
        auto evaluation = engine.applyConfiguration(configuration);
        ASSERT_TRUE(evaluation) << evaluation.error().localizedDescription();
        ASSERT_TRUE(engine.provideCredentials({"a", "b"}));
        engine.connect(flow);
        ASSERT_TRUE(delegate.waitFor("CONNECTED"))
            << (delegate.errors.empty() ? "no CONNECTED" : delegate.errors[0].localizedDescription());
        // One block must lead to one configuration, however many names it was flooded with.
        ASSERT_EQ(delegate.devices.size(), 1u);
        const auto own = delegate.devices[0];
        EXPECT_TRUE(own.starts_with("kvov" + std::to_string(::getpid()) + "-")) << own;
        auto tunnel = ip({"-d", "addr", "show", "dev", own});
        // The MTU that the script asked for does take effect, but on the engine's device instead
        // of lo.
        EXPECT_NE(tunnel.find("mtu 1280"), std::string::npos) << tunnel;
        EXPECT_NE(tunnel.find("10.8.0.2/24"), std::string::npos) << tunnel;
        EXPECT_EQ(ip({"-d", "addr", "show", "dev", "lo"}), loopback) << "the device the engine named is untouched";
        // The script answers the signal command with an EXITING state and ends, from which the
        // engine has to report the disconnect.
        engine.disconnect();
        EXPECT_TRUE(delegate.waitFor("DISCONNECTED"));
    }
    applier.clear();
    EXPECT_EQ(ip({"-d", "addr", "show", "dev", "lo"}), loopback);
    EXPECT_EQ(uplinkState(), before);
    EXPECT_EQ(ip({"route", "show", "table", "all", "proto", "75"}), "");
}

}  // namespace
}  // namespace korvex

// The suite has its own main because SetUp only reads whether the namespace exists and cannot make
// it.
int main(int argc, char** argv) {
    // Before any thread: every thread of the test lives in the namespace.
    korvex::EngineSettingsSystemTest::setUpNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
