/*
 * Runs the installed network-extension program with the capabilities its unit grants and has an
 * unprivileged client connect through it, once for each protocol. The binary plays both sides: the
 * test process starts the service and then starts this same executable as nobody with the
 * arguments "app" and a protocol, which main sends to appMain. The two talk through the client's
 * output lines and one signal: the client prints "connected", the test pings through the tunnel
 * and sends SIGUSR1, and the client disconnects, prints "disconnected" and exits with 0. SetUp has
 * to read the unit first, since the service's command line is built from it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "InstallFixture.h"
#include "RecordingDelegate.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/WireGuardDialer.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"
#include "support/backend/WireGuardRoutes.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/LabWireGuardServer.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"
#include "xpc/testing/AsNobody.h"
#include "foundation/testing/Prerequisite.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using support::VpnLab;

// Registered during static initialisation, so it is in place before RUN_ALL_TESTS, which sets it
// up. GoogleTest owns the object. The client process returns from main earlier and never sets up a
// lab.
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

// The capability lines of an installed unit as setpriv applies them to a root
// program: its bounding set, which is then all it holds; inheritable and ambient
// as listed (systemd keeps neither unless the unit names them); no new privileges.
std::vector<std::string> setprivArguments(const std::string& unit, std::string& bounding) {
    std::vector<std::string> capabilities, ambient;
    bool noNewPrivileges = false;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        // Splits the value at spaces, lowers the case and drops the prefix, giving the names
        // setpriv takes: CAP_NET_ADMIN becomes net_admin. A key that appears on several lines adds
        // to the same list.
        auto words = [&](std::string_view key, std::vector<std::string>& into) {
            if (line.rfind(key, 0) != 0) return;
            std::istringstream values(line.substr(key.size()));
            for (std::string value; values >> value;) {
                std::transform(value.begin(), value.end(), value.begin(), ::tolower);
                into.push_back(value.substr(value.rfind("cap_", 0) == 0 ? 4 : 0));
            }
        };
        words("CapabilityBoundingSet=", capabilities);
        words("AmbientCapabilities=", ambient);
        if (line == "NoNewPrivileges=yes") noNewPrivileges = true;
    }
    // Starts from nothing and adds each name: net_admin and net_raw give
    // "-all,+net_admin,+net_raw". An empty list gives "-all", so a unit without ambient
    // capabilities gets none.
    auto list = [](const std::vector<std::string>& names) {
        std::string text = "-all";
        for (const auto& name : names) text += ",+" + name;
        return text;
    };
    bounding = list(capabilities);
    std::vector<std::string> arguments = {"/usr/bin/setpriv", "--bounding-set", bounding,
                                          "--inh-caps",       list(ambient),   "--ambient-caps", list(ambient)};
    if (noNewPrivileges) arguments.push_back("--no-new-privs");
    arguments.push_back("--");
    return arguments;
}

std::uint64_t statusMask(pid_t pid, const std::string& field) {
    std::istringstream lines(korvex::install::readFile("/proc/" + std::to_string(pid) + "/status"));
    // The colon is part of the match, so a field whose name merely starts the same is not taken.
    // stoull skips the tab after it and reads hexadecimal, the form of the capability masks; the 0
    // or 1 of NoNewPrivs reads the same either way.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    // Reached when the process is gone or the field is absent. All bits set cannot be mistaken for
    // the 0 or 1 the test expects of some fields.
    return ~0ull;
}

std::uint64_t capabilityMask(const std::string& bounding) {
    std::uint64_t mask = 0;
    std::istringstream names(bounding);
    for (std::string name; std::getline(names, name, ',');) {
        // Skips the leading "-all". For "+net_admin" capsh is asked about cap_net_admin and
        // answers with its number, 12, which sets bit 12 (0x1000). The shift is done in 64 bits
        // because capability numbers go beyond 31.
        if (name.empty() || name[0] != '+') continue;
        // "cap_net_admin (12) [...]"
        auto decoded = korvex::install::shell("/usr/sbin/capsh", {"--explain=cap_" + name.substr(1)});
        auto at = decoded.output.find(" (");
        EXPECT_NE(at, std::string::npos) << name << ": " << decoded.output << decoded.error;
        if (at != std::string::npos) mask |= 1ull << std::stoi(decoded.output.substr(at + 2));
    }
    return mask;
}

// One test parameter. The protocol string selects the servers to start, goes to the client as its
// argument and becomes the test's name.
struct Road {
    const char* protocol;
    // What answers only through the tunnel.
    std::string_view farEnd;
};

std::ostream& operator<<(std::ostream& out, const Road& road) { return out << road.protocol; }

// A desktop user's app against the network-extension service as its installed unit
// runs it: the program from an install, its bounding set and no new privileges
// taken from the installed unit file, inside the lab's client namespace.
class ServiceUnitSystemTest : public ::testing::TestWithParam<Road> {
protected:
    static void SetUpTestSuite() {
        if (!support::VpnLabEnvironment::lab()) return;
        // A staged install, so the unit names /usr/local while the files lie under destdir. SetUp
        // relies on both halves of that.
        install_.make("korvex-unit", "022", {"--component", "services"}, "/usr/local");
        // The client, as nobody, reaches the service's socket and its own files here.
        ::chmod(install_.folder->path().c_str(), 0755);
    }
    static void TearDownTestSuite() { install_.remove(); }

    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        ASSERT_EQ(install_.installed.status, 0) << install_.installed.log;
        const auto root = install_.folder->path() / "destdir/usr/local";
        const auto unit = korvex::install::readFile(root / "share/korvexvpn/systemd/KorvexNetworkExtension.service");
        // Shows that the unit starts this very program. The test then runs the copy under destdir,
        // because /usr/local on this machine holds nothing from the staged install.
        ASSERT_NE(unit.find("ExecStart=/usr/local/libexec/korvexvpn/KorvexNetworkExtension\n"), std::string::npos);
        auto command = setprivArguments(unit, bounding_);
        command.push_back((root / "libexec/korvexvpn/KorvexNetworkExtension").string());
        // The suite shares one install folder, so a running number keeps the tests' folders apart.
        // Only this line advances it: the first test gets run-0 and client-1, the second run-1 and
        // client-2.
        service_ = std::make_unique<support::LabService>(*lab(), install_.folder->path() / ("run-" + std::to_string(counter()++)),
                                                         command);

        client_ = install_.folder->path() / ("client-" + std::to_string(counter()));
        fs::create_directories(client_ / "profiles");
        fs::copy(lab()->profileFolder(), client_ / "profiles", fs::copy_options::recursive);
        fs::copy_file(lab()->caFile(), client_ / "ike-ca.pem");
        fs::copy_file(pki_.ca().certificate, client_ / "backend-ca.pem");
        for (const auto& entry : fs::recursive_directory_iterator(client_))
            ASSERT_EQ(::chown(entry.path().c_str(), xpc::testing::nobody, xpc::testing::nogroup), 0);
        // The recursive walk yields what is inside the folder but not the folder itself, which is
        // the client's HOME and needs the same owner.
        ASSERT_EQ(::chown(client_.c_str(), xpc::testing::nobody, xpc::testing::nogroup), 0);
    }

    void TearDown() override {
        // The backend goes first because its handler uses mutex_ and server_. Both are declared
        // after backend_, so they would be destroyed before it if it were left to the destructor.
        // TearDown also runs after a failed SetUp, which is why service_ may be null here.
        backend_.reset();
        if (service_) {
            EXPECT_TRUE(service_->stop()) << "the tunnel ends with the app that dialled it";
        }
        service_.reset();
        if (lab()) {
            (void)lab()->stopWireGuardServer("KILL");
            (void)lab()->stopIkeServer();
        }
        std::error_code ec;
        fs::remove_all(client_, ec);
    }

    // The local backend's WireGuard peer route, which admits the app's key at the lab's server.
    void serveWireGuardPeers() {
        // Filled before the route is registered, so the handler cannot meet a default-constructed
        // server_.
        server_ = support::labWireGuardServer(*lab());
        backend_ = std::make_unique<support::LocalHttpsServer>(pki_.server());
        backend_->route("POST", std::string(support::wireGuardPeerPath),
                        [this](const support::RecordedRequest& request) {
                            std::lock_guard lock(mutex_);
                            return support::wireGuardPeerReply(server_, request);
                        });
    }

    static VpnLab* lab() { return support::VpnLabEnvironment::lab(); }
    static int& counter() {
        static int n = 0;
        return n;
    }

    static inline korvex::install::SuiteInstall install_;
    std::string bounding_;
    std::unique_ptr<support::LabService> service_;
    fs::path client_;
    support::TestPki pki_;
    std::unique_ptr<support::LocalHttpsServer> backend_;
    std::mutex mutex_;
    support::WireGuardServer server_;
};


TEST_P(ServiceUnitSystemTest, ServesADesktopUsersAppUnderTheUnitsCapabilities) {
    const auto& road = GetParam();
    const std::string protocol = road.protocol;
    if (protocol == "WireGuard") {
        if (!fs::exists("/usr/bin/wireguard-go")) KORVEX_PREREQUISITE_MISSING("needs wireguard-go");
        ASSERT_TRUE(lab()->startWireGuardServer());
        serveWireGuardPeers();
    }
    if (protocol == "IKEV" || protocol == "IPSEC") {
        ASSERT_TRUE(lab()->startIkeServer());
    }
    auto started = service_->start();
    ASSERT_TRUE(started) << started.error().localizedDescription();
    const pid_t service = service_->pid();
    ASSERT_GT(service, 0);
    // The expected mask comes from the unit's text and the actual one from the kernel, so a
    // capability lost or gained on the way shows. Root's effective set should then equal the
    // bounding set, and nothing should be ambient.
    EXPECT_EQ(statusMask(service, "CapBnd"), capabilityMask(bounding_)) << bounding_;
    EXPECT_EQ(statusMask(service, "CapEff"), statusMask(service, "CapBnd"));
    EXPECT_EQ(statusMask(service, "CapAmb"), 0u);
    EXPECT_EQ(statusMask(service, "NoNewPrivs"), 1u);

    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin",
        "HOME=" + client_.string(),
        "KORVEX_RUNTIME_DIR=" + service_->runtime().string(),
        "KORVEX_OPENVPN_PROFILES=" + (client_ / "profiles").string(),
        "KORVEX_IKE_CA=" + (client_ / "ike-ca.pem").string(),
        "KORVEX_WIREGUARD_CA=" + (client_ / "backend-ca.pem").string(),
    };
    if (backend_) environment.push_back("KORVEX_WIREGUARD_PEERS=" + backend_->url(std::string(support::wireGuardPeerPath)));
    if (const char* data = std::getenv("KORVEX_DATA_DIR")) environment.push_back(std::string("KORVEX_DATA_DIR=") + data);
    // /proc/self/exe leads to this test binary wherever it was built, and main recognises the
    // three-word command line.
    xpc::testing::AsNobody app({fs::read_symlink("/proc/self/exe").string(), "app", protocol}, environment);

    std::string said;
    // Collects lines until the wanted one, a "failed" line or the end of output. The 90 seconds
    // apply to each line and exceed the 60 the client waits for a call, so its own failure report
    // arrives before this gives up.
    auto awaitLine = [&](std::string_view wanted) {
        for (auto line = app.line(90s); line; line = app.line(90s)) {
            said += *line + "\n";
            if (*line == wanted) return true;
            if (line->rfind("failed", 0) == 0) return false;
        }
        return false;
    };
    ASSERT_TRUE(awaitLine("connected")) << said;
    EXPECT_TRUE(lab()->ping(road.farEnd)) << "traffic crosses the tunnel to " << road.farEnd;
    ASSERT_EQ(::kill(app.pid(), SIGUSR1), 0);
    ASSERT_TRUE(awaitLine("disconnected")) << said;
    EXPECT_EQ(app.wait(), 0) << said;
    // Looked at only after the client has exited, while the service still runs: the disconnect
    // alone has to restore the resolver file.
    EXPECT_EQ(support::readTextFile(service_->resolver()), support::LabService::OriginalResolver);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServiceUnitSystemTest,
                         ::testing::Values(Road{"UDP", "10.232.0.1"}, Road{"WireGuard", VpnLab::WireGuardServerTunnel},
                                           Road{"IKEV", VpnLab::IkeTunnelAddress},
                                           Road{"IPSEC", VpnLab::IkeTunnelAddress}),
                         [](const auto& info) { return std::string(info.param.protocol); });

// The app's side, run as nobody: the SDK's own dialer over the environment's
// settings, as the app composes it, connecting to the lab's one location.
int appMain(const std::string& protocol) {
    using namespace kelvosdk;
    // Blocked before the SDK is used, because threads started later inherit the mask. A SIGUSR1
    // that arrives early then stays pending for sigtimedwait instead of ending the process, which
    // is its default action.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    KelvoControl::reset();
    KelvoConfiguration configuration;
    configuration.appGroupIdentifier = "group.korvex.test";
    configuration.tunnelProviderBundleIdentifier = "com.korvex.KorvexPacketTunnel";
    configuration.ipsecSharedSecret = std::string(VpnLab::IkeSharedSecret);
    auto manager = KelvoManager::sharedInstanceWithKelvoConfiguration(configuration);
    auto delegate = std::make_shared<kelvosdk::testing::RecordingDelegate>();
    manager->setDelegate(delegate);
    // The desktop keeps the WireGuard key in its keyring; this user has none.
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    KelvoCity city;
    city.cityId = 7;
    city.name = "Lab city";
    city.country = "LB";
    city.data_centers = std::vector<KelvoDatacenters>{
        {VpnLab::DataCentre, std::string(VpnLab::ServerAddress), 0, std::string(VpnLab::IkeServerName)}};
    KelvoCountry country;
    country.country = "LB";
    country.name = "Lab";
    country.cities = std::vector<KelvoCity>{city};
    KelvoControl(manager).setInventory({country});
    manager->setKelvoCredential(KelvoCredential(std::string(VpnLab::Username), std::string(VpnLab::Password)));

    // The call named, or a dial error first.
    auto heard = [&](const std::string& name) {
        // Every poll rescans the whole list and the latest match wins, so a connect followed by a
        // dialError counts as a failure. After 60 seconds without either, last is still empty and
        // the answer is false.
        std::string last;
        support::eventually([&] {
            for (const auto& call : delegate->calls())
                if (call.name == name || call.name == "dialError") last = call.name;
            return !last.empty();
        }, 60s);
        return last == name;
    };
    auto fail = [&](const char* what) {
        std::string names;
        for (const auto& call : delegate->calls())
            names += " " + call.name + (call.error ? "(" + call.error->localizedDescription() + ")" : "");
        // The line has to begin with "failed", which makes the test's awaitLine give up at once.
        // The flush matters because output that is not a terminal is held back in a buffer.
        std::printf("failed %s:%s\n", what, names.c_str());
        std::fflush(stdout);
        return 1;
    };
    manager->connectWithProperties(KelvoProperties::initWithCity(city, KelvoProtocol(protocol)), {}, {});
    if (!heard("connect")) return fail("to connect");
    std::printf("connected\n");
    std::fflush(stdout);
    // The limit keeps a client from waiting for ever if its test dies. On timeout sigtimedwait
    // returns -1, which takes the failure path.
    const timespec patience{120, 0};
    if (sigtimedwait(&stop, nullptr, &patience) != SIGUSR1) return fail("to hear the test");
    manager->disconnectVPN();
    if (!heard("disconnect")) return fail("to disconnect");
    std::printf("disconnected\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before GoogleTest sees the arguments, so the client runs no tests and its exit
    // status is appMain's, 0 only after a full connect and disconnect.
    if (argc == 3 && std::string_view(argv[1]) == "app") return appMain(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
