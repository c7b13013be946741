/*
 * Runs a WireGuard tunnel through a wireguard-go process and the wg tool. startTunnel checks the
 * configuration, launches the engine, sets its peer and applies the network settings, whose
 * callback starts poll; poll then schedules itself again on the main queue. Until the first
 * handshake it waits or fails the start; afterwards it passes each status to the liveness judge
 * and redials as told. An engine that stops answering is killed, and launch, configurePeer and
 * applySettings run again in that order. stopping_ ends the polling, and startCompletion_ is
 * emptied before it is called.
 */
#include "WireGuardTunnelProvider.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "EnginePrivileges.h"
#include "WireGuardAddresses.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "netext/NetworkSettingsApplier.h"
#include "netext/TunnelFolders.h"

namespace korvex {
namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("com.kelvosdktunnel", "WireGuard");
    return log;
}

constexpr std::string_view Domain = "NEVPNErrorDomain";
constexpr auto HandshakePoll = std::chrono::milliseconds(250);
constexpr auto LivenessPoll = std::chrono::seconds(1);
// A wireguard-go that leaves its control socket unanswered this long is frozen.
constexpr auto EngineAnswerLimit = std::chrono::seconds(5);

// Code 1 stands for a bad configuration, 5 for trouble with the engine, its files or wg, 6 for a
// server that did not answer, 7 for a stop before the tunnel was up.
foundation::Error tunnelError(std::int64_t code, std::string_view text) {
    return foundation::Error(std::string(Domain), code, text);
}

const std::string* text(const foundation::Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.toText();
}

std::optional<std::int64_t> integer(const foundation::Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? std::nullopt : it->second.toInteger();
}

// A missing key, a value that is no array and an array without text all give an empty list;
// entries that are not text are skipped.
std::vector<std::string> texts(const foundation::Dictionary& d, const char* key) {
    std::vector<std::string> out;
    auto it = d.find(key);
    if (it == d.end() || !it->second.toArray()) return out;
    for (const auto& value : *it->second.toArray())
        if (const auto* t = value.toText()) out.push_back(*t);
    return out;
}

// A Curve25519 key as `wg` writes it: 32 bytes in base64, 44 characters.
bool isKey(std::string_view key) {
    // 32 bytes fill 43 base64 characters and leave one "=" of padding, so the last character alone
    // may be "=".
    if (key.size() != 44 || key.back() != '=') return false;
    return std::all_of(key.begin(), key.end() - 1, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    });
}

bool isIPv4(const std::string& address) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// Gives each launch in this process its own device number, so a replacement engine does not reuse
// the name of the one before it.
std::atomic<unsigned> deviceCounter{0};

// A listening control socket at the path, for root and the group only.
foundation::Expected<int> listenOn(const std::string& path, std::optional<gid_t> group) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused too, since the terminating zero copied below needs a
    // place.
    if (path.size() >= sizeof address.sun_path) return foundation::fail(tunnelError(5, "The control socket's path is too long."));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind fails on a path that already exists, so a socket file left there is removed first.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    // The chain stops at the first step that fails, which keeps that step's errno for the message.
    // An owner of -1 leaves the owner as it is and changes the group alone.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::chmod(path.c_str(), 0660) != 0 || (group && ::chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0)) {
        // Built before the cleanup, because close and unlink may change errno.
        auto error = tunnelError(5, std::string("Cannot open the control socket: ") + std::strerror(errno));
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        return foundation::fail(error);
    }
    return fd;
}

}  // namespace

// Later steps rely on these checks: startTunnel and applySettings dereference the parsed address
// and allowed prefixes without testing them again. Anything accepted here must therefore parse
// there.
foundation::Expected<WireGuardPeerConfiguration> WireGuardPeerConfiguration::fromProviderConfiguration(
    const foundation::Dictionary& configuration) {
    WireGuardPeerConfiguration c;
    auto refuse = [](std::string_view what) {
        return foundation::fail(tunnelError(1, std::string("The WireGuard configuration's ") + std::string(what) +
                                                   " is not valid."));
    };
    const auto* privateKey = text(configuration, "privateKey");
    const auto* serverKey = text(configuration, "serverPublicKey");
    const auto* host = text(configuration, "endpointHost");
    const auto* address = text(configuration, "address");
    if (!privateKey || !isKey(*privateKey)) return refuse("private key");
    if (!serverKey || !isKey(*serverKey)) return refuse("server key");
    if (!host || !isIPv4(*host)) return refuse("endpoint");
    // A missing port becomes 0 and is refused by the range test.
    auto port = integer(configuration, "endpointPort").value_or(0);
    if (port <= 0 || port > 65535) return refuse("endpoint port");
    if (!address || !parseAddressPrefixList(*address)) return refuse("address");
    c.privateKey = *privateKey;
    c.serverPublicKey = *serverKey;
    c.endpointHost = *host;
    c.endpointPort = static_cast<int>(port);
    c.address = *address;
    c.allowedIPs = texts(configuration, "allowedIPs");
    if (c.allowedIPs.empty()) return refuse("allowed addresses");
    for (const auto& allowed : c.allowedIPs)
        if (!parseAddressPrefix(allowed)) return refuse("allowed addresses");
    c.dnsServers = texts(configuration, "dns");
    for (const auto& server : c.dnsServers)
        if (!isIPAddress(server)) return refuse("resolver");
    // Out-of-range numbers are pulled to the nearest bound, not refused. A keepalive of 0 leaves
    // the setting out of the file.
    c.keepalive = std::clamp<std::int64_t>(integer(configuration, "keepalive").value_or(25), 0, 65535);
    c.handshakeTimeout = std::clamp<std::int64_t>(integer(configuration, "handshakeTimeout").value_or(30), 1, 600);
    // The first handshake may not wait longer than a later one: with handshakeTimeout 30, a 60
    // becomes 30 and a 10 stays. handshakeTimeout is clamped first and is at least 1, which keeps
    // the bounds of this clamp in order.
    c.firstHandshakeTimeout = std::clamp<std::int64_t>(
        integer(configuration, "firstHandshakeTimeout").value_or(c.handshakeTimeout), 1, c.handshakeTimeout);
    c.staleAfter = std::clamp<std::int64_t>(integer(configuration, "staleAfter").value_or(180), 1, 3600);
    return c;
}

// The text contains the private key, so configurePeer writes it to a file of mode 0600 and removes
// that file after wg has run.
std::string WireGuardPeerConfiguration::wgConfiguration() const {
    std::ostringstream out;
    out << "[Interface]\nPrivateKey = " << privateKey << '\n';
    if (fwmark) out << "FwMark = " << fwmark << '\n';
    out << "\n[Peer]\nPublicKey = " << serverPublicKey
        << "\nEndpoint = " << endpointHost << ':' << endpointPort << "\nAllowedIPs = ";
    for (std::size_t i = 0; i < allowedIPs.size(); ++i) out << (i ? ", " : "") << allowedIPs[i];
    out << '\n';
    if (keepalive > 0) out << "PersistentKeepalive = " << keepalive << '\n';
    return out.str();
}

// Asks the engine for its state and reads the answer up to its empty line. Any failure gives
// nothing, which launch takes as not ready yet and poll as a missed answer.
std::optional<WireGuardPeerStatus> readWireGuardStatus(const std::string& socketPath) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        ::close(fd);
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // The kernel completes the connection from the listening socket's backlog even when the engine
    // is stopped, so it is the receive time-out that ends the wait for a frozen one.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string reply;
    constexpr std::string_view request = "get=1\n\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // The size limit of 1 MiB ends the reading of an answer that goes on without an empty
        // line.
        while (reply.find("\n\n") == std::string::npos && reply.size() < (1 << 20)) {
            auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // A successful answer ends with this line, so a reply cut off by the time-out is refused as
    // well.
    if (reply.find("errno=0\n") == std::string::npos) return std::nullopt;
    WireGuardPeerStatus status;
    std::istringstream lines(reply);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = std::string_view(line).substr(0, equals);
        auto value = std::string_view(line).substr(equals + 1);
        std::uint64_t number = 0;
        // Values that do not start with a digit are skipped. A key in hex may parse in part, but
        // its name matches none of those below.
        if (std::from_chars(value.data(), value.data() + value.size(), number).ec != std::errc()) continue;
        if (key == "last_handshake_time_sec") status.lastHandshake = static_cast<std::int64_t>(number);
        else if (key == "rx_bytes") status.received = number;
        else if (key == "tx_bytes") status.sent = number;
    }
    return status;
}

std::string WireGuardTunnelProvider::deviceNameFor(pid_t pid, unsigned counter) {
    // Linux allows 15 characters in a device name: a pid of 7 digits makes 4 + 7 + 1 + 2 = 14. The
    // remainder keeps the counter to two digits, so names repeat after 100 launches.
    return "kvwg" + std::to_string(pid) + "-" + std::to_string(counter % 100);
}

std::shared_ptr<WireGuardTunnelProvider> WireGuardTunnelProvider::make() { return make(Programs{}); }

std::shared_ptr<WireGuardTunnelProvider> WireGuardTunnelProvider::make(Programs programs) {
    return std::shared_ptr<WireGuardTunnelProvider>(new WireGuardTunnelProvider(std::move(programs)));
}

WireGuardTunnelProvider::WireGuardTunnelProvider(Programs programs) : programs_(std::move(programs)) {}

WireGuardTunnelProvider::~WireGuardTunnelProvider() { finish(); }

void WireGuardTunnelProvider::startTunnel(const foundation::Dictionary&, StartCompletion completion) {
    const auto& configuration = protocolConfiguration();
    auto parsed = configuration && configuration->providerConfiguration
                      ? WireGuardPeerConfiguration::fromProviderConfiguration(*configuration->providerConfiguration)
                      : foundation::fail(tunnelError(1, "The tunnel has no WireGuard configuration."));
    // Nothing has been launched yet, so the completion is called directly; later failures go
    // through fail, which also clears up.
    if (!parsed) {
        completion(parsed.error());
        return;
    }
    peer_ = std::move(*parsed);
    // A full tunnel's table is chosen by every packet without this mark.
    if (std::any_of(peer_.allowedIPs.begin(), peer_.allowedIPs.end(),
                    [](const std::string& allowed) { return parseAddressPrefix(allowed)->length == 0; }))
        peer_.fwmark = netext::NetworkSettingsApplier::tunnelTable();
    startCompletion_ = std::move(completion);
    // While the tunnel is lost, each redial gets a whole handshake timeout before the next one.
    WireGuardLiveness::Limits limits;
    limits.staleAfter = std::chrono::seconds(peer_.staleAfter);
    limits.redialEvery = std::chrono::seconds(peer_.handshakeTimeout);
    liveness_ = WireGuardLiveness(limits);
    dialStarted_ = std::chrono::steady_clock::now();
    if (auto launched = launch(); !launched) return fail(launched.error());
    if (auto configured = configurePeer(); !configured) return fail(configured.error());
    applySettings();
}

// Makes the private folder, the control socket and the process, then waits until the engine
// answers. It overwrites folder_ and device_, so replaceFrozenEngine removes the old folder and
// socket before calling it.
foundation::Expected<void> WireGuardTunnelProvider::launch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    // Named after this process, so the service can remove it if we are killed.
    std::string pattern = base + "/" + netext::tunnelFolderPrefix(::getpid()) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return foundation::fail(tunnelError(5, std::string("Cannot make the tunnel's private folder: ") + std::strerror(errno)));
    // mkdtemp has put the real name into pattern. The failures below leave the folder to finish,
    // which finds it through this field.
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0700);

    device_ = deviceNameFor(::getpid(), deviceCounter++);
    auto socket = programs_.socketDirectory + "/" + device_ + ".sock";
    // Unprivileged but for CAP_NET_ADMIN, which this wireguard-go needs to set its MTU;
    // its parent-death signal ends it, and so its device and routes, with a killed tunnel.
    auto privileges = enginePrivileges({CAP_NET_ADMIN});
    if (!privileges) return foundation::fail(tunnelError(5, privileges.error().localizedDescription()));
    // Root makes the control socket, so that root, without passing over file
    // permissions, still speaks to it; the engine's group may watch it.
    std::error_code ec;
    // The error is not looked at: without the directory, bind fails in listenOn and that error is
    // returned.
    std::filesystem::create_directories(programs_.socketDirectory, ec);
    auto control = listenOn(socket, privileges->group);
    if (!control) return foundation::fail(tunnelError(5, control.error().localizedDescription()));
    // With -f and the variable below wireguard-go stays in the foreground instead of starting a
    // background copy, so daemon_ follows the process that holds the device.
    daemon_ = std::make_unique<foundation::Process>(programs_.wireguardGo, std::vector<std::string>{"-f", device_});
    auto environment = foundation::Process::inheritedEnvironment();
    environment["WG_PROCESS_FOREGROUND"] = "1";
    // The engine takes over the listening socket under the number given here rather than making
    // its own.
    environment["WG_UAPI_FD"] = std::to_string(daemon_->passDescriptor(*control));
    daemon_->setEnvironment(engineEnvironment(std::move(environment)));
    daemon_->setPrivileges(std::move(*privileges));
    daemon_->setStandardOutputHandler([](std::string_view) {});
    daemon_->setStandardErrorHandler([](std::string_view) {});
    // The path is captured by value, as device_ may already name a newer engine when this one's
    // end is handled.
    daemon_->setTerminationHandler([socket](foundation::Process&) { ::unlink(socket.c_str()); });
    // Our copy of the socket is closed whether or not the launch worked. If it stayed open,
    // connections would still be accepted into the backlog after the engine had ended.
    auto launched = daemon_->launch();
    ::close(*control);
    if (!launched) {
        ::unlink(socket.c_str());
        return launched;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // An engine that exits ends the wait early. One try can itself take about a second, because
    // the connection succeeds before the engine reads it, so the wait may run somewhat past the
    // deadline.
    while (!readWireGuardStatus(socket)) {
        if (!daemon_->isRunning() || std::chrono::steady_clock::now() > deadline)
            return foundation::fail(tunnelError(5, "wireguard-go did not open its device."));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Set once the device answers, and again after a replacement, whose device has a new name.
    packetFlow().setInterfaceName(device_);
    logger().info("wireguard-go runs device {}", device_);
    return {};
}

// `wg setconf` replaces the peer: a fresh peer without keys handshakes at once,
// which is also how a stale tunnel redials.
foundation::Expected<void> WireGuardTunnelProvider::configurePeer() {
    auto file = folder_ + "/" + device_ + ".conf";
    // The mode is given at creation because the file holds the private key; O_NOFOLLOW makes the
    // open fail when the path is a symbolic link.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return foundation::fail(tunnelError(5, "Cannot write the WireGuard configuration."));
    auto text = peer_.wgConfiguration();
    // A short write counts as a failure, so wg is not handed half a configuration.
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    auto result = written ? foundation::Process::run(programs_.wg, {"setconf", device_, file}, {}, std::chrono::seconds(10))
                          : foundation::fail(tunnelError(5, "Cannot write the WireGuard configuration."));
    ::unlink(file.c_str());
    // This is wg failing to run to its end; a wg that ran and refused the file shows in the exit
    // status below.
    if (!result) return foundation::fail(result.error());
    if (result->status != 0)
        return foundation::fail(tunnelError(5, "wg refused the configuration: " + result->standardError));
    return {};
}

void WireGuardTunnelProvider::applySettings() {
    std::vector<AddressPrefix> allowed;
    // The dereferences here and below hold because fromProviderConfiguration refused anything that
    // does not parse.
    for (const auto& text : peer_.allowedIPs) allowed.push_back(*parseAddressPrefix(text));
    auto settings = wireGuardNetworkSettings(*parseAddressPrefixList(peer_.address), allowed, peer_.endpointHost);
    settings.mtu = 1420;
    if (!peer_.dnsServers.empty()) settings.dnsSettings = netext::DNSSettings{peer_.dnsServers, {}, {}};
    // The callback must not keep the provider alive; if it is gone by then, nothing is left to do.
    std::weak_ptr<WireGuardTunnelProvider> weak = weak_from_this();
    setTunnelNetworkSettings(settings, [weak](std::optional<foundation::Error> error) {
        // Moves the answer to the main queue, where poll runs too, so the two do not touch the
        // state at once.
        foundation::DispatchQueue::main().async([weak, error] {
            auto self = weak.lock();
            if (!self || self->stopping_) return;
            // The tunnel is already up when these are the settings of a replacement engine. The
            // start has been reported by then, so the error cancels the running tunnel instead of
            // failing the start.
            if (error && self->up_) return self->cancelTunnelWithError(*error);
            if (error) return self->fail(*error);
            self->poll();
        });
    });
}

void WireGuardTunnelProvider::poll() {
    if (stopping_) return;
    auto status = readWireGuardStatus(programs_.socketDirectory + "/" + device_ + ".sock");
    const auto now = std::chrono::steady_clock::now();
    auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
    // Tested ahead of the status: an ended engine gives no status either and would otherwise be
    // taken for a slow or frozen one.
    if (!daemon_->isRunning()) {
        auto error = tunnelError(5, "wireguard-go ended.");
        if (!up_) return fail(error);
        logger().error("wireguard-go ended under the tunnel");
        cancelTunnelWithError(error);
        return;
    }
    if (status) answeredAt_ = now;
    // Before the first handshake an engine that does not answer is treated like a server that does
    // not, and the same time limit covers both.
    if (!up_ && (!status || status->lastHandshake == 0)) {
        if (now - dialStarted_ > std::chrono::seconds(peer_.firstHandshakeTimeout))
            return fail(tunnelError(6, "The WireGuard server did not answer the handshake."));
    } else if (!up_) {
        up_ = true;
        answeredAt_ = now;
        liveness_.start(now, *status);
        logger().info("WireGuard handshake completed on {}", device_);
        // Emptied before the call, so neither fail nor stopTunnel can call it a second time.
        if (auto completion = std::exchange(startCompletion_, nullptr)) completion(std::nullopt);
    } else if (!status) {
        // A busy device may miss an answer; a frozen one misses them all.
        if (now - answeredAt_ >= EngineAnswerLimit) return replaceFrozenEngine();
    } else {
        switch (liveness_.observe(now, nowSeconds, *status)) {
        case WireGuardLiveness::Action::none:
            break;
        // The tunnel is not reported as reasserting here, since a stream that flows one way looks
        // the same; that waits until the probe goes unanswered.
        case WireGuardLiveness::Action::probe:
            logger().info("Data sent through the tunnel went unanswered; asking for a handshake");
            redial();
            break;
        case WireGuardLiveness::Action::lost:
            logger().info("The WireGuard tunnel carries nothing both ways; redialing");
            setReasserting(true);
            redial();
            break;
        case WireGuardLiveness::Action::redial:
            redial();
            break;
        case WireGuardLiveness::Action::restored:
            logger().info("WireGuard handshake restored");
            setReasserting(false);
            break;
        }
    }
    std::weak_ptr<WireGuardTunnelProvider> weak = weak_from_this();
    // Four polls a second while waiting for the first handshake, one a second afterwards.
    std::chrono::duration<double> next = up_ ? std::chrono::duration<double>(LivenessPoll) : HandshakePoll;
    foundation::DispatchQueue::main().asyncAfter(next, [weak] {
        if (auto self = weak.lock()) self->poll();
    });
}

void WireGuardTunnelProvider::redial() {
    dialStarted_ = std::chrono::steady_clock::now();
    // The judge's counts go to zero along with the new peer's, and the time until the next redial
    // runs from here. Whether the tunnel counts as lost or probed does not change.
    liveness_.redialed(dialStarted_);
    if (auto redialled = configurePeer(); !redialled)
        logger().error("Redial refused: {}", redialled.error().localizedDescription());
}

// As with a frozen openvpn: a new engine on a new device, its settings applied
// afresh, and the tunnel reasserting until its first handshake.
void WireGuardTunnelProvider::replaceFrozenEngine() {
    logger().error("wireguard-go left its control socket unanswered for {} s; replacing it",
                   std::chrono::duration_cast<std::chrono::seconds>(EngineAnswerLimit).count());
    setReasserting(true);
    // SIGKILL reaches a stopped process; SIGTERM would wait until it is continued.
    daemon_->sendSignal(SIGKILL);
    // The process is reaped before its socket and folder are removed and a new engine is launched.
    daemon_->waitUntilExit(std::chrono::seconds(2));
    ::unlink((programs_.socketDirectory + "/" + device_ + ".sock").c_str());
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    folder_.clear();
    dialStarted_ = std::chrono::steady_clock::now();
    // Marks the tunnel lost, so the new engine's first handshake comes back as restored, which
    // ends the reasserting set above.
    liveness_.engineReplaced(dialStarted_);
    if (auto launched = launch(); !launched) return cancelTunnelWithError(launched.error());
    if (auto configured = configurePeer(); !configured) return cancelTunnelWithError(configured.error());
    // The launch may have taken seconds. Counted from the old engine's last answer, the first
    // answer the new one missed would get it replaced too.
    answeredAt_ = std::chrono::steady_clock::now();
    // Polling goes on once the new device has its settings.
    applySettings();
}

// Ends a start that has not been reported yet; a tunnel already up is cancelled instead.
void WireGuardTunnelProvider::fail(const foundation::Error& error) {
    logger().error("The WireGuard tunnel did not start: {}", error.localizedDescription());
    // Set first, so that a poll already queued returns without doing anything.
    stopping_ = true;
    auto completion = std::exchange(startCompletion_, nullptr);
    std::weak_ptr<WireGuardTunnelProvider> weak = weak_from_this();
    // The settings are taken down while the engine still runs, and it is stopped in the callback.
    // The completion is held by the callback itself, so it is called even if the provider is gone.
    setTunnelNetworkSettings(std::nullopt, [weak, completion, error](std::optional<foundation::Error>) {
        foundation::DispatchQueue::main().async([weak, completion, error] {
            if (auto self = weak.lock()) self->finish();
            if (completion) completion(error);
        });
    });
}

// May run twice, after a stop and again from the destructor: the second time the engine has ended
// and folder_ is empty.
void WireGuardTunnelProvider::finish() {
    if (daemon_ && daemon_->isRunning()) {
        daemon_->sendSignal(SIGTERM);
        // An engine that ignores SIGTERM for three seconds is killed; the wait after SIGKILL has
        // no limit.
        if (!daemon_->waitUntilExit(std::chrono::seconds(3))) {
            daemon_->sendSignal(SIGKILL);
            daemon_->waitUntilExit();
        }
    }
    // Passing an error code keeps remove_all from throwing on a file error, which matters because
    // the destructor runs this.
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    folder_.clear();
}

void WireGuardTunnelProvider::stopTunnel(netext::ProviderStopReason, StopCompletion completion) {
    stopping_ = true;
    // A start still waiting is answered with an error once the engine has been stopped, ahead of
    // the stop's own completion.
    auto pending = std::exchange(startCompletion_, nullptr);
    std::weak_ptr<WireGuardTunnelProvider> weak = weak_from_this();
    setTunnelNetworkSettings(std::nullopt, [weak, pending, completion](std::optional<foundation::Error>) {
        foundation::DispatchQueue::main().async([weak, pending, completion] {
            auto self = weak.lock();
            if (self) self->finish();
            if (pending) pending(tunnelError(7, "The tunnel was stopped before it connected."));
            if (completion) completion();
            // Comes last, so that both completions have run before the process is told to exit.
            if (self) self->exitProcess(0);
        });
    });
}

}  // namespace korvex
