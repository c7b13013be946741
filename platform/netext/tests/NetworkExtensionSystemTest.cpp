/*
 * Runs VPN tunnels through a live network extension service in a lab network and checks what they
 * leave in routes, devices and the resolver, and which clients the service answers. The program
 * has two roles: main runs the gtest suite or, given a mode word, acts as a small client that
 * tests launch as another user from copies of this same binary. The fixture starts a service and a
 * client for each test and collects the client's events in a locked list that tests wait on. Tests
 * involving a second user first swap the fixture's service for one in a folder that user may
 * enter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/KeyedArchiver.h"
#include "foundation/Process.h"
#include "foundation/PropertyList.h"
#include "netext/EngineIdentity.h"
#include "netext/MessageChannel.h"
#include "netext/TunnelClient.h"
#include "notify/NotifyCenter.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"
#include "xpc/ConnectionLimit.h"
#include "xpc/testing/AsNobody.h"

namespace netext {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs during static initialization because gtest wants environments registered before
// RUN_ALL_TESTS; gtest then owns the object, so nothing here deletes it. The client modes
// construct it too, but its SetUp runs only inside RUN_ALL_TESTS, which they do not reach.
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

foundation::Data bytes(std::string_view s) { return foundation::Data(s.begin(), s.end()); }

// Modes this program runs in as nobody (see main), speaking to the service
// whose socket it is given.

int rawConnect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the zeroed array holds, so the path stays terminated. On
    // Linux the array has 108 bytes, so a socket path may have up to 107 characters to arrive
    // whole.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// A request that would change the machine: a tunnel process started.
const foundation::Dictionary startRequest = {{"id", 1}, {"command", "start"}};

// The process that keeps the socket: it answers the challenge when asked to
// and sends the request, then says whether any reply came before the end.
[[noreturn]] void holder(int fd, bool answers) {
    MessageChannel channel(fd);
    bool replied = false;
    for (;;) {
        // The deadline is renewed for each message and has to outlast the time a test keeps the
        // service stopped, which includes waits of up to 10 s. An empty result, whatever its
        // cause, ends the loop.
        auto message = channel.receive(std::chrono::steady_clock::now() + 30s);
        if (!message) break;
        auto event = message->find("event");
        bool challenge = event != message->end() && event->second.toText() && *event->second.toText() == "challenge";
        const foundation::Data* nonce = nullptr;
        // Stays null unless the event is "challenge" and carries binary data, so an odd message is
        // never answered. The nonce belongs to this message and is used only within this turn of
        // the loop.
        if (auto it = message->find("challenge"); challenge && it != message->end()) nonce = it->second.toData();
        if (nonce && answers) {
            (void)channel.send({{"command", "answer"}, {"challenge", *nonce}});
            (void)channel.send(startRequest);
        }
        // Anything other than a challenge counts as a reply, even an error. So "noreply" means
        // that the service sent nothing beyond challenges before the connection ended.
        if (!challenge) replied = true;
    }
    std::printf("%s\n", replied ? "reply" : "noreply");
    // _exit skips the flushing of stdio buffers, so without this the line would be lost when
    // stdout is a pipe.
    std::fflush(stdout);
    ::_exit(0);
}

// reuse: connect, leave the socket to a child, exit (the test puts a signed
// program on the freed pid). exec: connect, leave the socket to a child,
// then become the signed program under the same pid; "early" writes the
// request before the exec, "answer" lets the child answer the challenge.
int attackMain(const std::string& mode, const std::string& socket, const std::string& signedProgram,
               const std::string& variant) {
    int fd = rawConnect(socket);
    if (fd < 0) return 2;
    if (variant == "early") {
        // The channel gets a duplicate, so fd itself stays open for the child forked below
        // whatever the channel does with its own descriptor. The request is then already in the
        // socket before the process changes its program.
        MessageChannel early(::dup(fd));
        if (!early.send(startRequest)) return 2;
    }
    // The child inherits the connected socket, while the peer credentials the kernel recorded at
    // connect still name the parent's pid. In the "early" variant the request is already written,
    // so the child only listens and leaves the challenge unanswered.
    if (::fork() == 0) holder(fd, variant != "early");
    ::close(fd);
    if (mode == "reuse") return 0;
    ::execl(signedProgram.c_str(), signedProgram.c_str(), "idle", nullptr);
    // Reached only if execl fails, since a successful exec does not return.
    return 127;
}

// A client asking for the status: 0 when served, 3 when refused.
int clientMain(const std::string& socket) {
    auto client = TunnelClient::connect(socket);
    if (!client) return 3;
    std::promise<std::string> answer;
    (*client)->status([&](std::string s) { answer.set_value(s); });
    auto served = answer.get_future();
    // Refusal can show as a failed connect, as silence for 10 s or as another status; all of them
    // give 3. The order of the two conditions matters: get() would block if it were called before
    // the answer is ready.
    return served.wait_for(10s) == std::future_status::ready && served.get() == "disconnected" ? 0 : 3;
}

// An OpenVPN tunnel's configuration for the lab's server; the profile's own server lines are dropped.
foundation::Dictionary tunnelConfiguration(const std::string& labProfile, const std::string& proto,
                                           const std::string& password, std::optional<int> timeout, int port) {
    // The line put in front names a documentation-range address where no lab server listens. A
    // tunnel that does connect must therefore have used the server, port and protocol keys below,
    // not a remote line of the profile.
    std::string profile = "remote 192.0.2.1 9\n" + labProfile;
    auto credentials = foundation::KeyedArchiver::archivedData(
        foundation::ArchiveDictionary{{"username", std::string(support::VpnLab::Username)}, {"password", password}});
    foundation::Dictionary c = {{"ovpn", bytes(profile)}, {"AppGroup", "group.korvex.test"},
                                {"credentials", *credentials}, {"server", std::string(support::VpnLab::ServerAddress)},
                                {"port", port}, {"protocol", proto}};
    // With no timeout given the key is left out altogether instead of being sent as zero.
    if (timeout) c["openvpnTimeout"] = *timeout;
    return c;
}

// A port of the lab's server where nothing answers: the engine keeps trying until the timeout.
constexpr int SilentPort = 1999;

// A client that starts a tunnel to the silent port and holds it: "started" once asked.
int tunnelMain(const std::string& socket, const std::string& profileFile) {
    auto client = TunnelClient::connect(socket);
    if (!client) return 3;
    std::ifstream in(profileFile);
    std::string profile((std::istreambuf_iterator<char>(in)), {});
    (*client)->startTunnel("KelvoPacketTunnelProvider",
                           {"com.korvex.KorvexPacketTunnel", std::string(support::VpnLab::ServerAddress),
                            tunnelConfiguration(profile, "udp", "pw", 120, SilentPort)},
                           {}, [](std::optional<foundation::Error>) {});
    // Says only that the start was requested: the callback ignores the outcome, and the tunnel is
    // not expected to connect. The flush matters because the process never exits on its own, and
    // the test reads this line to know it may go on.
    std::printf("started\n");
    std::fflush(stdout);
    // Keeps the connection, and with it the tunnel request, alive until the test ends this
    // process.
    for (;;) ::pause();
}

// A client of another user: starts a UDP tunnel to the lab's server with the
// profile in the file and prints the start's error as "<domain> <code>", or "connected".
int startMain(const std::string& socket, const std::string& profileFile) {
    auto client = TunnelClient::connect(socket);
    if (!client) return 3;
    std::ifstream in(profileFile);
    std::string profile((std::istreambuf_iterator<char>(in)), {});
    auto credentials = foundation::KeyedArchiver::archivedData(foundation::ArchiveDictionary{
        {"username", std::string(support::VpnLab::Username)}, {"password", std::string(support::VpnLab::Password)}});
    foundation::Dictionary c = {{"ovpn", bytes(profile)}, {"AppGroup", "group.korvex.test"}, {"credentials", *credentials},
                                {"server", std::string(support::VpnLab::ServerAddress)}, {"port", 1194},
                                {"protocol", "udp"}};
    std::promise<std::optional<foundation::Error>> answer;
    (*client)->startTunnel("KelvoPacketTunnelProvider",
                           {"com.korvex.KorvexPacketTunnel", std::string(support::VpnLab::ServerAddress), c}, {},
                           [&](std::optional<foundation::Error> e) { answer.set_value(e); });
    auto started = answer.get_future();
    // Exit code 4 marks a start that gave no answer in 60 s, apart from 3 for a refused
    // connection. A start that failed with an error still ends in 0, because the printed line
    // carries that result.
    if (started.wait_for(60s) != std::future_status::ready) return 4;
    auto error = started.get();
    // The joined string is a temporary that lives until the end of this statement, so the pointer
    // from c_str() is valid for the whole printf. An error in domain D with code 10 prints "D 10".
    std::printf("%s\n", error ? (error->domain + " " + std::to_string(error->code)).c_str() : "connected");
    std::fflush(stdout);
    return 0;
}

// Events the service sends, kept in order, waited for with a bound.
struct Events {
    // Guards the list: add is called from the client's event handler while a test may be blocked
    // in waitFor.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<foundation::Dictionary> all;
    void add(const foundation::Dictionary& e) {
        std::lock_guard lock(mutex);
        all.push_back(e);
        changed.notify_all();
    }
    // Turns a value into text so that tests can compare strings: an integer 0 becomes "0". A
    // missing key, a value of another kind and an empty text all give an empty string and cannot
    // be told apart here.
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
    // Searches the whole list from the oldest event, so one that arrived before the call matches
    // at once. A test that wants a new event must therefore call clear() before the step that
    // causes it. An empty value accepts any status, and the result is a copy of the first match,
    // or nothing after the timeout.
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
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        // The counter is shared by the whole process, so the first test works in run-0, the next
        // in run-1, and no service finds files of an earlier one.
        service_ = std::make_unique<support::LabService>(*lab(), lab()->work() / ("run-" + std::to_string(counter()++)));
        auto started = service_->start();
        ASSERT_TRUE(started) << started.error().localizedDescription();
        resolver_ = service_->resolver();
        auto client = TunnelClient::connect();
        ASSERT_TRUE(client) << client.error().localizedDescription();
        client_ = *client;
        // The handler writes to events_, which is declared after client_ and so destroyed before
        // it. That is why the client has to be closed in TearDown, before the members go away.
        client_->setEventHandler([this](const foundation::Dictionary& e) { events_.add(e); });
    }

    void TearDown() override {
        if (client_) client_->close();
        client_.reset();
        // gtest calls TearDown even when SetUp ended early, and some tests have already given up
        // their service. In both cases there is nothing left to stop.
        if (!service_) return;
        // The service stops first and leftovers are listed afterwards, since things a running
        // tunnel holds rightly would otherwise be reported as left behind.
        EXPECT_TRUE(service_->stop()) << "the tunnel program ends when its service goes away";
        for (const auto& left : service_->leftovers()) ADD_FAILURE() << "the engine left " << left;
        service_.reset();
    }

    // Ends the fixture's client and service and makes a fresh folder another user (nobody)
    // may pass through, for a service of the test's own under folder/run.
    void freshServiceFolder(const char* prefix, fs::path& folder) {
        // Leaves client_ and service_ null, so TearDown does nothing unless the test sets them
        // again, and a test with a local service must do its own stop and leftover checks. The
        // assertions return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        client_->close();
        client_.reset();
        ASSERT_TRUE(service_->stop());
        service_.reset();
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real
        // path afterwards. It creates the folder with mode 0700, which would shut nobody out;
        // hence the chmod that follows.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::chmod(folder.c_str(), 0755);
    }

    static foundation::Dictionary configuration(const std::string& proto, const std::string& password,
                                                std::optional<int> timeout = std::nullopt, int port = 1194,
                                                const std::string& directives = "") {
        return tunnelConfiguration(directives + lab()->clientProfile(), proto, password, timeout, port);
    }

    std::optional<foundation::Error> start(const foundation::Dictionary& config) {
        std::promise<std::optional<foundation::Error>> answer;
        client_->startTunnel("KelvoPacketTunnelProvider", {"com.korvex.KorvexPacketTunnel", std::string(support::VpnLab::ServerAddress), config}, {},
                             [&](std::optional<foundation::Error> e) { answer.set_value(e); });
        auto future = answer.get_future();
        // A late answer is recorded as a failure but does not end the wait: get() still blocks
        // until the callback has run. The callback refers to the promise on this stack, so
        // returning sooner would leave it with a dangling reference.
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

    // Only the output is passed on, not the exit status, so callers judge by whether a name or
    // address occurs in the text.
    std::string inClient(std::vector<std::string> args) { return lab()->ipInClient(std::move(args)).output; }

    static support::VpnLab* lab() { return support::VpnLabEnvironment::lab(); }
    static int& counter() { static int n = 0; return n; }

    std::unique_ptr<support::LabService> service_;
    std::filesystem::path resolver_;
    std::shared_ptr<TunnelClient> client_;
    Events events_;
};

class NetworkExtensionTunnelTest : public NetworkExtensionSystemTest, public ::testing::WithParamInterface<const char*> {};

// Takes one tunnel through its whole life, each stage building on the state the previous one left:
// connect, pause, timed resume, loss of the server, reconnect and stop. Routes, address and
// resolver are read from the system at several stages, so a correct status message alone does not
// pass.
TEST_P(NetworkExtensionTunnelTest, TunnelCarriesTrafficPausesResumesReconnectsAndStops) {
    const std::string proto = GetParam();
    const std::string serverTun = support::VpnLab::serverTunnelAddress(proto);
    const std::string clientTun = support::VpnLab::clientTunnelAddress(proto);
    ASSERT_TRUE(lab()->restartServer(proto));

    auto error = start(configuration(proto, std::string(support::VpnLab::Password)));
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(status(), "connected");
    auto address = inClient({"-4", "addr", "show", "dev", lab()->openvpnDevice()});
    EXPECT_NE(address.find(clientTun + "/24"), std::string::npos) << address;
    EXPECT_NE(inClient({"route", "show", "dev", lab()->openvpnDevice()}).find(support::VpnLab::PushedRoute), std::string::npos);
    EXPECT_TRUE(lab()->ping(serverTun));
    EXPECT_EQ(message(R"({"action":"VPNSTATUS"})"), "success|connected");
    EXPECT_NE(support::readTextFile(resolver_).find("nameserver " + std::string(support::VpnLab::PushedNameserver)), std::string::npos);

    std::mutex mutex;
    std::condition_variable heard;
    bool resumed = false;
    // Declared after the mutex, condition and flag its callback uses, so it is destroyed before
    // them, also when an assertion returns early.
    notify::NotifyCenter observer;
    // Observes before the pause is requested; registered later, the notification of a short pause
    // could pass unheard and the wait below would run out.
    ASSERT_TRUE(observer.observe("RESUMED", [&](const std::string&) {
        std::lock_guard lock(mutex);
        resumed = true;
        heard.notify_all();
    }));
    EXPECT_EQ(message(R"({"action":"PAUSE","time":2})"), "success|paused");
    // These three checks have to finish while the pause lasts, because the resume brings the route
    // and the address back by itself.
    EXPECT_EQ(inClient({"route", "show", "dev", lab()->openvpnDevice()}).find(support::VpnLab::PushedRoute), std::string::npos);
    EXPECT_EQ(inClient({"-4", "addr", "show", "dev", lab()->openvpnDevice()}).find(clientTun), std::string::npos);
    EXPECT_EQ(support::readTextFile(resolver_), support::LabService::OriginalResolver);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(heard.wait_for(lock, 20s, [&] { return resumed; }));
    }
    EXPECT_NE(inClient({"route", "show", "dev", lab()->openvpnDevice()}).find(support::VpnLab::PushedRoute), std::string::npos);
    EXPECT_EQ(message(R"({"action":"VPNSTATUS"})"), "success|connected");
    EXPECT_TRUE(lab()->ping(serverTun));

    // One-line link output starts with the interface index, so four characters are enough: "12:
    // tun0" gives "12: " and "7: tun0" gives "7: t". A device that was removed and created again
    // would get another index, even under the same name.
    auto index = inClient({"-o", "link", "show", "dev", lab()->openvpnDevice()}).substr(0, 4);
    // The "connected" event of the first start is still in the list and would satisfy the wait
    // after the server's return at once. Clearing comes before the kill so that "reasserting"
    // cannot be wiped out with it.
    events_.clear();
    ASSERT_TRUE(lab()->stopServer(proto, "KILL"));
    ASSERT_TRUE(events_.waitFor("status", "reasserting")) << "RECONNECTING reaches the service";
    ASSERT_TRUE(lab()->startServer(proto));
    ASSERT_TRUE(events_.waitFor("status", "connected"));
    EXPECT_EQ(inClient({"-o", "link", "show", "dev", lab()->openvpnDevice()}).substr(0, 4), index) << "the TUN is kept";
    EXPECT_TRUE(support::eventually([&] { return lab()->ping(serverTun); }, 20s));

    std::promise<void> stopped;
    client_->stopTunnel([&] { stopped.set_value(); });
    ASSERT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
    auto exited = events_.waitFor("exited", "");
    ASSERT_TRUE(exited);
    // The exit status arrives as a number or as text; field gives "0" for either.
    EXPECT_EQ(Events::field(*exited, "status"), "0");
    EXPECT_TRUE(support::eventually([&] { return !lab()->hasOpenVPNDevice(); }, 20s)) << "the TUN is gone";
    EXPECT_EQ(support::readTextFile(resolver_), support::LabService::OriginalResolver);
    EXPECT_EQ(status(), "disconnected");
}

// Creates the test once per protocol, so each stage runs over UDP and over TCP with that
// protocol's own tunnel addresses.
INSTANTIATE_TEST_SUITE_P(Protocols, NetworkExtensionTunnelTest, ::testing::Values("udp", "tcp"));

// A stop takes the tunnel's routes and device away at once, even while its
// program is held (as a loaded machine, or a slow engine, may hold it): the
// next tunnel, started through another client meanwhile, waits for nothing and
// collides with nothing; the held program is ended within the stop's grace.
TEST_F(NetworkExtensionSystemTest, AStoppedTunnelsRoutesGoAtOnceAndNoStartWaitsForIt) {
    ASSERT_TRUE(lab()->restartServer("udp"));
    auto error = start(configuration("udp", std::string(support::VpnLab::Password)));
    ASSERT_FALSE(error) << error->localizedDescription();
    const pid_t first = lab()->clientProcessOf("KorvexPacketTunnel");
    // Besides proving that the process was found, this protects the kill below: pid 0 would signal
    // the test's own process group, and -1 nearly every process.
    ASSERT_GT(first, 0);
    const std::string firstDevice = lab()->openvpnDevice();
    const std::vector<std::string> pushedRoute = {"-4", "route", "show", std::string(support::VpnLab::PushedRoute)};
    ASSERT_NE(inClient(pushedRoute).find(firstDevice), std::string::npos);

    // A stopped process runs no code and cannot block SIGSTOP, so it can't remove its own routes.
    // If they disappear while it is held, something other than the tunnel program took them away.
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    client_->stopTunnel({});
    // No completion callback was passed to the stop, so this event is what shows that the service
    // has begun it.
    ASSERT_TRUE(events_.waitFor("status", "disconnecting"));
    EXPECT_TRUE(support::eventually([&] { return inClient(pushedRoute).find(firstDevice) == std::string::npos; }, 5s))
        << "the held tunnel's route is gone";
    EXPECT_EQ(inClient({"-o", "link", "show", firstDevice}).find(firstDevice), std::string::npos) << "and its device";
    client_->close();
    auto next = TunnelClient::connect();
    ASSERT_TRUE(next) << next.error().localizedDescription();
    // The new client gets no event handler, so from here on the test reads the state through
    // status() and the system, not through events_.
    client_ = *next;

    error = start(configuration("udp", std::string(support::VpnLab::Password)));
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(status(), "connected");
    const std::string device = lab()->openvpnDevice();
    EXPECT_NE(device, firstDevice);
    EXPECT_NE(inClient(pushedRoute).find(device), std::string::npos);
    EXPECT_TRUE(lab()->ping(support::VpnLab::serverTunnelAddress("udp")));
    // Signal 0 delivers nothing and only tests whether the pid exists. An ended process that has
    // not been reaped still exists, so success here means that it was ended and collected.
    EXPECT_TRUE(support::eventually([&] { return ::kill(first, 0) != 0; }, 20s)) << "the held program was ended";
}

// Two users of the same server get the same routes: the second user's tunnel
// is refused at once with an error that says so, and the first goes on unharmed.
TEST_F(NetworkExtensionSystemTest, ASecondUserWhoseRoutesAnotherHoldsGetsTheNamedError) {
    using xpc::testing::AsNobody;
    // A service on a folder the other user (nobody) may reach, in place of the fixture's.
    fs::path folder;
    ASSERT_NO_FATAL_FAILURE(freshServiceFolder("kvx-netext", folder));
    service_ = std::make_unique<support::LabService>(*lab(), folder / "run");
    ASSERT_TRUE(service_->start());
    resolver_ = service_->resolver();
    const auto socketPath = (service_->runtime() / "netext.sock").string();
    auto client = TunnelClient::connect(socketPath);
    ASSERT_TRUE(client) << client.error().localizedDescription();
    client_ = *client;
    client_->setEventHandler([this](const foundation::Dictionary& e) { events_.add(e); });

    ASSERT_TRUE(lab()->restartServer("udp"));
    auto error = start(configuration("udp", std::string(support::VpnLab::Password)));
    ASSERT_FALSE(error) << error->localizedDescription();
    const std::string device = lab()->openvpnDevice();

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path signedProgram = folder / "signed-client";
    fs::copy_file(self, signedProgram);
    // The signature is a separate file named after the program with ".sig" added, so both are
    // copied under matching names. The copy lives in the folder that nobody may enter.
    fs::copy_file(self.string() + ".sig", signedProgram.string() + ".sig");
    const fs::path profile = folder / "profile.ovpn";
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the other process reads it.
    std::ofstream(profile) << lab()->clientProfile();
    ::chmod(profile.c_str(), 0644);
    AsNobody other({signedProgram.string(), "start", socketPath, profile.string()}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(other.line(), "KorvexOpenVPNEngineErrorDomain 10") << "the engine's error for routes another tunnel holds";
    // startMain returns 0 whenever an answer came, also when that answer is an error; the refusal
    // itself is checked by the line above.
    EXPECT_EQ(other.wait(), 0);

    EXPECT_EQ(status(), "connected");
    EXPECT_NE(inClient({"-4", "route", "show", std::string(support::VpnLab::PushedRoute)}).find(device), std::string::npos);
    EXPECT_TRUE(lab()->ping(support::VpnLab::serverTunnelAddress("udp")));
    // The test owns this folder, so it ends the client and the service before deleting it. With
    // both pointers null, TearDown then returns early.
    client_->close();
    client_.reset();
    EXPECT_TRUE(service_->stop());
    service_.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// The routes are those openvpn applies: against a server that pushes
// "redirect-gateway def1", a profile that filters it out, or takes no routes,
// leaves the main default route carrying traffic; a plain one sends it into
// the tunnel (so the probe can tell the two apart).
TEST_F(NetworkExtensionSystemTest, TheProfilesRoutingChoicesHoldAgainstAPushedRedirect) {
    ASSERT_TRUE(lab()->startFullTunnelServer("udp", false));
    // An address beyond the servers: through a tunnel it answers, by the client's link it is dropped and counted.
    const std::string beyond(support::VpnLab::BeyondTunnelsAddress);
    struct Row {
        const char* name;
        const char* directives;
        // What the row expects: true if the probe should go into the tunnel, false if it should
        // leave by the client's main default route.
        bool throughTunnel;
    };
    for (const auto& row : {Row{"plain", "", true}, Row{"pull-filter", "pull-filter ignore \"redirect-gateway\"\n", false},
                            Row{"route-nopull", "route-nopull\n", false}}) {
        SCOPED_TRACE(row.name);
        events_.clear();
        auto error = start(configuration("udp", std::string(support::VpnLab::Password), std::nullopt, 1194, row.directives));
        ASSERT_FALSE(error) << error->localizedDescription();
        const auto device = lab()->openvpnDevice();
        // Read before the probe, since only growth of the counter after this point says anything
        // about it.
        const auto drops = lab()->outerLinkDrops();
        auto route = inClient({"-4", "route", "get", beyond});
        const bool probed = lab()->execInClient({"/usr/bin/ping", "-c", "1", "-W", "2", beyond}).ok();
        if (row.throughTunnel) {
            EXPECT_NE(route.find("dev " + device), std::string::npos) << route;
            EXPECT_TRUE(probed);
        } else {
            EXPECT_NE(route.find("via " + std::string(support::VpnLab::ClientGateway)), std::string::npos) << route;
            EXPECT_EQ(route.find(device), std::string::npos) << route;
            EXPECT_FALSE(probed) << "only a tunnel reaches it";
            // A failed ping alone could also mean that there was no route at all. The larger drop
            // count shows that the packet did leave, and by which link.
            EXPECT_GT(lab()->outerLinkDrops(), drops) << "the probe left by the main default route";
        }
        std::promise<void> stopped;
        client_->stopTunnel([&] { stopped.set_value(); });
        ASSERT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
        // Waits for the tunnel program's end before the next row. Otherwise a late "exited" could
        // land after that row's clear() and satisfy its wait too early.
        ASSERT_TRUE(events_.waitFor("exited", ""));
    }
    // Puts the ordinary server back, because some other tests, such as the one with the wrong
    // password, use it without restarting it.
    ASSERT_TRUE(lab()->restartServer("udp"));
}

TEST_F(NetworkExtensionSystemTest, WrongPasswordFailsTheStartWithAFatalError) {
    auto error = start(configuration("udp", "wrong"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "KorvexOpenVPNEngineErrorDomain");
    EXPECT_EQ(error->code, 4);
    // Only "connected" is ruled out, so the check does not depend on how far the failed tunnel has
    // got with closing down.
    EXPECT_NE(status(), "connected");
}

TEST_F(NetworkExtensionSystemTest, UnreachableServerFailsAfterTheConfiguredTimeout) {
    auto begin = std::chrono::steady_clock::now();
    auto error = start(configuration("udp", std::string(support::VpnLab::Password), 5, SilentPort));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 3) << error->localizedDescription();
    // The elapsed time goes into the test report only; no limit is asserted on it, so a slow
    // machine does not fail the test.
    RecordProperty("seconds", std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()));
}

TEST_F(NetworkExtensionSystemTest, AnUnsignedClientIsRefused) {
    // The hang-up can reach Python as a send error or as an empty read, and both leave d empty and
    // print 0. The connect stands outside the try, so a service that is not there raises an error
    // and does not print the expected 0.
    auto out = support::runCommand(
        "/usr/bin/python3",
        {"-c", "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
               "try:\n  s.sendall(b'\\0\\0\\0\\1x'); d=s.recv(10)\nexcept OSError:\n  d=b''\n"
               "print(len(d))",
         (service_->runtime() / "netext.sock").string()});
    EXPECT_EQ(out.output, "0\n") << "the service hangs up without a word";
}

// The engine of one user's tunnel, run as its identity (as a flaw in openvpn, hit by a
// server of that user's choosing, would leave an attacker), reaches nothing of another
// user's tunnel: not its folder, profile and keys, management socket, memory or
// process. Each engine is an identity of its own and not dumpable, so not even its
// own identity reads its memory. The users: this test (root) and nobody.
TEST_F(NetworkExtensionSystemTest, OneUsersEngineReachesNothingOfAnotherUsersTunnel) {
    using xpc::testing::AsNobody;
    fs::path folder;
    ASSERT_NO_FATAL_FAILURE(freshServiceFolder("kvx-engines", folder));
    // Held in a local variable and not in service_, so the fixture's TearDown skips it; the stop
    // and the leftover checks are repeated at the end of this test.
    auto service = std::make_unique<support::LabService>(*lab(), folder / "run");
    ASSERT_TRUE(service->start());
    const auto socketPath = service->runtime() / "netext.sock";
    const auto engineFolders = service->runtime() / "tmp";

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path signedProgram = folder / "signed-client";
    fs::copy_file(self, signedProgram);
    fs::copy_file(self.string() + ".sig", signedProgram.string() + ".sig");
    const fs::path profileFile = folder / "client.ovpn";
    std::ofstream(profileFile) << lab()->clientProfile();
    ::chmod(profileFile.c_str(), 0644);

    // Both tunnels aim at the silent port with a 120 s timeout, so their engines keep running,
    // without ever connecting, while the test inspects and probes them.
    auto root = TunnelClient::connect(socketPath.string());
    ASSERT_TRUE(root) << root.error().localizedDescription();
    (*root)->startTunnel("KelvoPacketTunnelProvider",
                         {"com.korvex.KorvexPacketTunnel", std::string(support::VpnLab::ServerAddress),
                          configuration("udp", "pw", 120, SilentPort)},
                         {}, [](std::optional<foundation::Error>) {});
    AsNobody other({signedProgram.string(), "tunnel", socketPath.string(), profileFile.string()}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(other.line(), "started");

    struct Engine {
        pid_t pid;
        fs::path folder;
        // Zero is root and outside the engine range, so if the status file yields no Uid line the
        // identity check below fails instead of passing unnoticed.
        uid_t uid = 0;
        gid_t gid = 0;
    };
    std::vector<Engine> engines;
    // Rebuilds the list on each poll, since processes come and go during the scan. An entry that
    // is no process, or has just ended, gives an empty path and is passed over. The working
    // folder's parent separates this service's engines from any other openvpn on the machine.
    auto findEngines = [&] {
        engines.clear();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            std::error_code inner;
            if (fs::read_symlink(entry.path() / "exe", inner) != "/usr/sbin/openvpn") continue;
            auto cwd = fs::read_symlink(entry.path() / "cwd", inner);
            // Past its start: it has reached its management socket, which the tunnel then removes.
            if (!inner && cwd.parent_path() == engineFolders && !fs::exists(cwd / "management.sock", inner))
                engines.push_back({std::stoi(entry.path().filename()), cwd});
        }
        return engines.size() == 2;
    };
    ASSERT_TRUE(support::eventually(findEngines, 30s)) << engines.size() << " engines";
    for (auto& engine : engines) {
        std::ifstream status("/proc/" + std::to_string(engine.pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string key;
            fields >> key;
            if (key == "Uid:") {
                unsigned long real, effective, saved, filesystem;
                fields >> real >> effective >> saved >> filesystem;
                // Four equal ids mean that no saved or filesystem id remains through which the
                // process could return to a stronger identity.
                EXPECT_TRUE(real == effective && real == saved && real == filesystem) << line;
                engine.uid = static_cast<uid_t>(real);
            }
            if (key == "Gid:") fields >> engine.gid;
        }
        EXPECT_TRUE(isEngineIdentity(engine.uid)) << engine.uid;
        EXPECT_EQ(engine.gid, static_cast<gid_t>(engine.uid)) << "a group of its own";
        struct stat info{};
        // The kernel gives most /proc files of a dumpable process that process's own effective
        // user, and those of a process that is not dumpable root's. The owner of this file
        // therefore reveals the dumpable state.
        ASSERT_EQ(::stat(("/proc/" + std::to_string(engine.pid) + "/mem").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << "not dumpable: its memory's file is root's";
        ASSERT_EQ(::stat(engine.folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_gid, engine.gid) << "its folder is shared with its own group only";
        // The mask keeps the setuid, setgid and sticky bits, so those must be unset too. With 0750
        // the engine's group may list and enter the folder but not write to it, and others get
        // nothing.
        EXPECT_EQ(info.st_mode & 07777, 0750u);
    }
    ASSERT_NE(engines[0].uid, engines[1].uid) << "two users' engines, two identities";

    // Runs the probe as the engine's identity, with the groups an engine has; its errno, or 0.
    auto asEngine = [](const Engine& engine, const std::function<int()>& probe) {
        std::vector<gid_t> groups{engine.gid};
        // The device group is added where the system has one, so a refusal is measured with the
        // groups of a real engine and not with fewer.
        if (const group* device = ::getgrnam(std::string(EngineDeviceGroupName).c_str())) groups.push_back(device->gr_gid);
        pid_t child = ::fork();
        if (child == 0) {
            // The order is fixed: once the user id is no longer root, the process may not change
            // its groups. All of this happens in a forked child, so the test itself stays root for
            // the next probe.
            if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
                ::syscall(SYS_setresgid, engine.gid, engine.gid, engine.gid) != 0 ||
                ::syscall(SYS_setresuid, engine.uid, engine.uid, engine.uid) != 0)
                ::_exit(255);
            ::_exit(probe());
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The probe's errno travels as the exit code, which has eight bits; 255 is kept for a
        // child that could not change identity. A child ended by a signal gives -1, which matches
        // neither success nor a refusal and so fails the check.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Returns a function instead of opening at once, because the open has to happen in the child
    // after it has changed identity. The path is held by value, as the call comes after this
    // function has returned.
    auto opens = [](fs::path path, int flags) {
        return [path = std::move(path), flags] {
            int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            return fd >= 0 ? 0 : errno;
        };
    };
    auto connects = [](fs::path path) {
        return [path = std::move(path)] {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
        };
    };
    // Tries both directions: engine 0 against engine 1, then, as 1 - 1 is 0, engine 1 against
    // engine 0. A protection that held only for the tunnel started first, or only for root's,
    // would show up here.
    for (int attacker = 0; attacker < 2; ++attacker) {
        const Engine& self = engines[attacker];
        const Engine& victim = engines[1 - attacker];
        const auto victimProc = fs::path("/proc") / std::to_string(victim.pid);
        const auto ownProc = fs::path("/proc") / std::to_string(self.pid);
        struct Probe {
            const char* what;
            std::function<int()> probe;
            // Whether the probe should succeed. The one true row is the control: without it, a
            // child that could reach nothing at all would make the refusals look right.
            bool reaches;
        };
        const Probe probes[] = {
            {"its own folder (the control: the probe runs as the engine)", opens(self.folder, O_RDONLY | O_DIRECTORY), true},
            {"its own memory: not dumpable", opens(ownProc / "mem", O_RDONLY), false},
            {"the other's folder", opens(victim.folder, O_RDONLY | O_DIRECTORY), false},
            // Gone once openvpn has read them, and never reachable meanwhile: the folder is closed.
            {"the other's profile and keys", opens(victim.folder / "profile.ovpn", O_RDONLY), false},
            {"the other's management socket", connects(victim.folder / "management.sock"), false},
            {"the other's memory", opens(victimProc / "mem", O_RDONLY), false},
            {"the other's environment", opens(victimProc / "environ", O_RDONLY), false},
            {"tracing the other", [pid = victim.pid] { return ::ptrace(PTRACE_SEIZE, pid, 0, 0) == 0 ? 0 : errno; }, false},
            {"signalling the other", [pid = victim.pid] { return ::kill(pid, SIGSTOP) == 0 ? 0 : errno; }, false},
        };
        for (const auto& probe : probes) {
            SCOPED_TRACE(std::string(attacker == 0 ? "first" : "second") + " engine: " + probe.what);
            const int result = asEngine(self, probe.probe);
            ASSERT_NE(result, 255) << "the probe could not take the engine's identity";
            if (probe.reaches) EXPECT_EQ(result, 0) << std::strerror(result);
            else EXPECT_TRUE(result == EACCES || result == EPERM) << result << " " << std::strerror(result);
        }
    }
    // Both clients end before the service does, and the leftovers are listed only after its stop,
    // when no engine should hold anything.
    other.stop();
    (*root)->close();
    EXPECT_TRUE(service->stop());
    for (const auto& left : service->leftovers()) ADD_FAILURE() << "the engine left " << left;
    service.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// The service judges the process that speaks. Run as nobody, clients that try
// to pass the check with another process's signature (a reused pid, an exec,
// a preloaded library) get no reply and start nothing, an unsigned one is
// refused, a client that stalls is dropped after the frame time while
// another is served, and a signed one is served.
TEST_F(NetworkExtensionSystemTest, ClientsAreJudgedByTheProcessThatSpeaks) {
    using xpc::testing::AsNobody;
    // In place of the fixture's service, one on a folder nobody may reach.
    fs::path folder;
    ASSERT_NO_FATAL_FAILURE(freshServiceFolder("kvx-netext", folder));
    auto service = std::make_unique<support::LabService>(*lab(), folder / "run");
    ASSERT_TRUE(service->start());
    const auto socketPath = service->runtime() / "netext.sock";
    const fs::path program = fs::path(std::getenv("KORVEX_BIN_DIR")) / "KorvexNetworkExtension";
    auto exeOf = [](int pid) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    };
    // Makes sure that pid() is the service itself and not some launcher, since the test stops and
    // continues that process and reads its child processes below.
    ASSERT_EQ(exeOf(service->pid()), program);
    // Never 0: that would signal this test's own process group.
    ASSERT_GT(service->pid(), 0);

    // Copies of this program, which is signed like the service: one with its
    // signature, one without. Copies, so a child forked from this test, not
    // yet executing its program, never looks like either.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path signedProgram = folder / "signed-client";
    const fs::path unsignedCopy = folder / "unsigned-client";
    fs::copy_file(self, signedProgram);
    fs::copy_file(self.string() + ".sig", signedProgram.string() + ".sig");
    fs::copy_file(self, unsignedCopy);
    const fs::path foreignLibrary = folder / "libforeign.so";
    fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", foreignLibrary);
    // Differs from the system library in the next table by its owner and place only; being a real
    // library, it can be loaded by the signed program.
    ASSERT_EQ(::chown(foreignLibrary.c_str(), xpc::testing::nobody, xpc::testing::nogroup), 0);
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};

    // Nothing an attacker asked for happened: no tunnel process, the resolver as it was.
    auto unchanged = [&] {
        // Each thread lists the children it started; sessions start tunnels on threads of their own.
        std::string children;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(service->pid()) + "/task", ec)) {
            std::ifstream in(task.path() / "children");
            children.append(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(children, "") << "the service started no tunnel";
        EXPECT_EQ(support::readTextFile(service->resolver()), support::LabService::OriginalResolver);
    };
    // While the service is stopped the kernel still completes connections into the listening
    // socket's queue and buffers what clients send. A client can thus connect and change its
    // process before the service first looks at it, which fixes the order that would otherwise be
    // a race.
    auto holdService = [&] { ASSERT_EQ(::kill(service->pid(), SIGSTOP), 0); };
    auto releaseService = [&] { ASSERT_EQ(::kill(service->pid(), SIGCONT), 0); };

    {
        SCOPED_TRACE("pid reuse: the connecting process exits and a signed program takes its pid");
        holdService();
        AsNobody attacker({unsignedCopy.string(), "reuse", socketPath.string(), signedProgram.string(), "answer"},
                          environment);
        pid_t freed = attacker.pid();
        // Waiting also collects the ended process, and only then is its pid free for another; so
        // the number is read before and the new program is started after.
        EXPECT_EQ(attacker.wait(), 0);
        pid_t successor = xpc::testing::spawnOnPid(freed, {signedProgram.string(), "idle"}, environment);
        EXPECT_EQ(successor, freed) << std::strerror(errno);
        EXPECT_TRUE(support::eventually([&] { return exeOf(successor) == signedProgram; }, 10s));
        releaseService();
        // The line comes from the forked child that kept the socket, not from the process that was
        // just waited for; the child inherited its output.
        EXPECT_EQ(attacker.line(), "noreply");
        unchanged();
        // A failed spawn must not reach the kill: with -1 it would signal nearly every process on
        // the machine.
        if (successor > 0) {
            ::kill(successor, SIGKILL);
            ::waitpid(successor, nullptr, 0);
        }
    }
    // In "answer" the challenge is answered by the child after the service runs again; in "early"
    // the request already waits in the socket when the service first reads, and nobody answers the
    // challenge.
    for (const char* variant : {"answer", "early"}) {
        SCOPED_TRACE(std::string("exec: the connecting process becomes the signed program, ") + variant);
        holdService();
        AsNobody attacker({unsignedCopy.string(), "exec", socketPath.string(), signedProgram.string(), variant},
                          environment);
        EXPECT_TRUE(support::eventually([&] { return exeOf(attacker.pid()) == signedProgram; }, 10s));
        releaseService();
        EXPECT_EQ(attacker.line(), "noreply");
        unchanged();
    }
    {
        // The preload rows use the same signed program as the last row, so the added library is
        // all that can cause the refusal. The last row shows that a plain signed client does get
        // served as nobody. The status is clientMain's exit code: 3 refused, 0 served.
        struct Row {
            const char* name;
            const fs::path& program;
            std::string preload;
            int status;
        };
        const Row rows[] = {
            {"LD_PRELOAD of a system library", signedProgram, "/usr/lib/x86_64-linux-gnu/libz.so.1", 3},
            {"LD_PRELOAD of nobody's library", signedProgram, foreignLibrary.string(), 3},
            {"unsigned", unsignedCopy, "", 3},
            {"signed, as nobody", signedProgram, "", 0},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            auto env = environment;
            if (!row.preload.empty()) env.push_back("LD_PRELOAD=" + row.preload);
            AsNobody client({row.program.string(), "client", socketPath.string()}, env);
            EXPECT_EQ(client.wait(), row.status);
            unchanged();
        }
    }
    {
        SCOPED_TRACE("a user holds at most so many connections; another user is still served");
        auto soon = [] { return std::chrono::steady_clock::now() + 10s; };
        std::vector<std::unique_ptr<MessageChannel>> held;
        // Fills the limit for the test's own user. Each connection also answers its challenge, so
        // the slots are held by clients that did their part and not by half-open ones.
        for (std::size_t i = 0; i < xpc::ConnectionLimit::perUser; ++i) {
            int fd = rawConnect(socketPath.string());
            ASSERT_GE(fd, 0);
            held.push_back(std::make_unique<MessageChannel>(fd));
            auto challenge = held.back()->receive(soon());
            ASSERT_TRUE(challenge && challenge->contains("challenge")) << "connection " << i;
            ASSERT_TRUE(held.back()->send({{"command", "answer"}, {"challenge", *challenge->at("challenge").toData()}}));
        }
        int fd = rawConnect(socketPath.string());
        ASSERT_GE(fd, 0);
        // The connect succeeds even over the limit, because the kernel completes it; the refusal
        // shows only in that no challenge arrives.
        EXPECT_FALSE(MessageChannel(fd).receive(soon())) << "closed without a challenge";
        AsNobody other({signedProgram.string(), "client", socketPath.string()}, environment);
        EXPECT_EQ(other.wait(), 0);
        held.pop_back();
        // Tried repeatedly, since the service needs a moment to notice that the dropped channel
        // has closed.
        EXPECT_TRUE(support::eventually([&] { return TunnelClient::connect(socketPath.string()).has_value(); }, 10s))
            << "a slot came free";
    }
    {
        SCOPED_TRACE("a stalled client is dropped while another is served");
        int fd = rawConnect(socketPath.string());
        ASSERT_GE(fd, 0);
        MessageChannel stalled(fd);
        auto challenge = stalled.receive(std::chrono::steady_clock::now() + 10s);
        ASSERT_TRUE(challenge && challenge->contains("challenge"));
        // Two bytes start a message but do not finish it, so the service is left waiting for the
        // rest. MSG_NOSIGNAL turns a connection that is already closed into an error return, where
        // SIGPIPE would end the test program.
        ASSERT_EQ(::send(fd, "\0\0", 2, MSG_NOSIGNAL), 2);

        auto good = TunnelClient::connect(socketPath.string());
        ASSERT_TRUE(good) << good.error().localizedDescription();
        std::promise<std::string> answer;
        (*good)->status([&](std::string s) { answer.set_value(s); });
        auto served = answer.get_future();
        ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(served.get(), "disconnected");

        pollfd p{fd, POLLIN, 0};
        // The limit is in milliseconds, so 20 s. The end of the stream also makes a socket
        // readable, which is why the poll returns when the service hangs up.
        ASSERT_EQ(::poll(&p, 1, 20'000), 1) << "dropped after the frame time";
        char byte;
        // Zero bytes means the stream ended; a message sent before the hang-up would give 1 here
        // and fail.
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    }
    EXPECT_TRUE(service->stop());
    service.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace netext

// Each mode needs its exact number of arguments, so gtest's own flags fall through to the test
// run. The modes come before InitGoogleTest and return their exit code directly, which is how the
// tests read the outcome.
int main(int argc, char** argv) {
    std::string mode = argc >= 2 ? argv[1] : "";
    // Gives the signed program a way to stay alive doing nothing, so that its pid and its
    // executable can be looked at until it is killed.
    if (argc == 2 && mode == "idle") for (;;) ::pause();
    if (argc == 3 && mode == "client") return netext::clientMain(argv[2]);
    if (argc == 4 && mode == "start") return netext::startMain(argv[2], argv[3]);
    if (argc == 4 && mode == "tunnel") return netext::tunnelMain(argv[2], argv[3]);
    if (argc == 5 && (mode == "reuse" || mode == "exec")) return netext::attackMain(mode, argv[2], argv[3], argv[4]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
