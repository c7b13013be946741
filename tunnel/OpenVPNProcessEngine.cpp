#include "OpenVPNProcessEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "openvpn/EngineError.h"
#include "EnginePrivileges.h"
#include "EngineLogFilter.h"
#include "ManagementSession.h"
#include "foundation/Process.h"
#include "netext/TunnelDevices.h"
#include "netext/TunnelFolders.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;

// Time for openvpn to send its exit notification, from the first SIGTERM to the second.
constexpr std::chrono::milliseconds exitNotificationTime{100};

foundation::Error applyFailure(std::string_view message) {
    return engineError(EngineErrorCode::configurationFailure, "Failed to apply OpenVPN configuration.", true, message);
}

bool hasControlCharacter(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// openvpn's own reason for refusing a profile: its "Options error" line, else its
// first ERROR line without the time stamp; empty when it said neither.
std::string configurationErrorIn(std::string_view output) {
    std::istringstream in{std::string(output)};
    std::string error;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Options error:")) return line;
        if (auto at = line.find("ERROR: "); error.empty() && at != std::string::npos) error = line.substr(at);
    }
    return error;
}

std::atomic<unsigned> deviceCounter{0};

}  // namespace

struct OpenVPNProcessEngine::Worker final : ManagementSession::Output,
                                            std::enable_shared_from_this<OpenVPNProcessEngine::Worker> {
    Worker(OpenVPNEngineDelegate& d, Options o) : delegate(d), options(std::move(o)) {}
    ~Worker() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    OpenVPNEngineDelegate& delegate;
    Options options;
    netext::PacketTunnelFlow* flow = nullptr;
    std::string profile;
    std::vector<std::string> arguments;
    int connectionTimeout = 30;
    int tickMilliseconds = 1000;
    EngineCredentials credentials;
    bool redirectsGateway = false;
    std::unique_ptr<ManagementSession> session;
    foundation::Logger logger{"com.kelvosdktunnel", "Logging"};

    std::string directory, socketPath, profilePath, device;
    std::optional<foundation::Process::Privileges> privileges;
    bool deviceMade = false;
    int listenFd = -1, managementFd = -1;
    int wake[2] = {-1, -1};
    std::unique_ptr<foundation::Process> process;
    std::string outputTail;
    std::string readBuffer;

    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    bool stopRequested = false;
    // Started ahead of connect: failures then fall back to a start at connect, unreported.
    bool ahead = false;

    bool processExited = false;
    // Which openvpn a termination belongs to, so a replaced one's end is not taken for its successor's.
    std::uint64_t generation = 0;
    bool disconnecting = false;
    bool done = false;
    std::optional<Clock::time_point> holdAt, connectDeadline, killAt, nextTick, exitNotified;
    // While connected: when openvpn last said anything, and when it was last asked.
    bool engineUp = false;
    Clock::time_point lastHeard, lastProbe;

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(work));
        }
        char c = 'w';
        (void)!::write(wake[1], &c, 1);
    }

    // ManagementSession::Output
    void send(const std::string& command, bool) override {
        if (managementFd < 0) return;
        if (command == "hold release") logger.debug("Step: openvpn's management hold released");
        std::string line = command + "\n";
        std::size_t sent = 0;
        while (sent < line.size()) {
            auto n = ::send(managementFd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void releaseHoldAfter(int seconds) override { holdAt = Clock::now() + std::chrono::seconds(seconds); }
    void event(const std::string& name, const std::string& message) override {
        engineUp = name == "CONNECTED";
        // CONNECTED may wait for the settings to be applied; the silence counts from now.
        if (engineUp) lastHeard = Clock::now();
        delegate.handleEvent(name, message);
    }
    void error(const foundation::Error& e) override { delegate.handleError(e); }
    void log(const std::string& line) override { delegate.handleLog(line); }
    void configure(const std::string& device, const netext::PacketTunnelNetworkSettings& settings) override {
        if (flow) flow->setInterfaceName(device);
        std::weak_ptr<Worker> weak = weak_from_this();
        // A replaced openvpn's answer must not release its successor's events.
        delegate.configureTunnel(settings, [weak, asked = generation](std::optional<foundation::Error> error) {
            if (auto self = weak.lock())
                self->post([weak, asked, error] {
                    if (auto self = weak.lock(); self && self->session && self->generation == asked)
                        self->session->configured(error);
                });
        });
    }

    void fail(EngineErrorCode code, std::string_view description, std::string_view message) {
        if (ahead) return;
        delegate.handleError(engineError(code, description, true, message));
    }

    bool prepare() {
        auto base = options.temporaryDirectory;
        if (base.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        // Named after this process, so the service can remove it if we are killed.
        std::string pattern = base + "/" + netext::tunnelFolderPrefix(::getpid()) + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            fail(EngineErrorCode::tunnelSetupFailure, "Cannot make the engine's private directory.", std::strerror(errno));
            return false;
        }
        directory = pattern;
        auto engine = enginePrivileges();
        if (!engine) {
            fail(EngineErrorCode::tunnelSetupFailure, "Cannot start openvpn.", engine.error().localizedDescription());
            return false;
        }
        privileges = std::move(*engine);
        // Root and the engine's group only: openvpn reads its profile and reaches the socket here.
        ::chmod(directory.c_str(), privileges->group ? 0750 : 0700);
        shareWithEngine(directory);
        device = netext::tunnelDeviceName(::getpid(), deviceCounter++);
        socketPath = directory + "/management.sock";
        profilePath = directory + "/profile.ovpn";
        return prepareLaunch();
    }

    void shareWithEngine(const std::string& path) const {
        if (privileges && privileges->group) (void)::chown(path.c_str(), static_cast<uid_t>(-1), *privileges->group);
    }

    // Made for the engine's user before openvpn opens it; kept across its restarts.
    bool makeDevice() {
        if (deviceMade) return true;
        auto made = netext::makeTunnelDevice(device, privileges && privileges->user ? *privileges->user : ::geteuid(),
                                             privileges && privileges->group ? *privileges->group : ::getegid());
        if (!made) {
            fail(EngineErrorCode::tunnelSetupFailure, "Cannot make the TUN device.", made.error().localizedDescription());
            return false;
        }
        deviceMade = true;
        return true;
    }

    // The profile and a listening management socket for the next openvpn.
    bool prepareLaunch() {
        ::unlink(profilePath.c_str());
        ::unlink(socketPath.c_str());
        int fd = ::open(profilePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        shareWithEngine(profilePath);
        if (fd < 0 || ::write(fd, profile.data(), profile.size()) != static_cast<ssize_t>(profile.size())) {
            if (fd >= 0) ::close(fd);
            fail(EngineErrorCode::tunnelSetupFailure, "Cannot hand the profile to openvpn.", std::strerror(errno));
            return false;
        }
        ::close(fd);

        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof(addr.sun_path)) {
            fail(EngineErrorCode::tunnelSetupFailure, "The management socket path is too long.", socketPath);
            return false;
        }
        std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // openvpn gives up at once when nobody listens yet, so listen before it starts.
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listenFd, 1) != 0) {
            fail(EngineErrorCode::tunnelSetupFailure, "Cannot open the management socket.", std::strerror(errno));
            return false;
        }
        ::chmod(socketPath.c_str(), 0660);
        shareWithEngine(socketPath);
        return true;
    }

    bool spawn() {
        process = std::make_unique<foundation::Process>(options.openvpnPath, arguments);
        process->setEnvironment(engineEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}));
        process->setCurrentDirectory(directory);
        if (privileges) process->setPrivileges(*privileges);
        auto keepTail = [self = weak_from_this()](std::string_view chunk) {
            if (auto s = self.lock()) {
                std::lock_guard lock(s->mutex);
                s->outputTail.append(chunk);
                if (s->outputTail.size() > 4096) s->outputTail.erase(0, s->outputTail.size() - 4096);
            }
        };
        process->setStandardOutputHandler(keepTail);
        process->setStandardErrorHandler(keepTail);
        process->setTerminationHandler([self = weak_from_this(), launched = generation](foundation::Process&) {
            // Posted work holds the worker weakly: a worker whose loop never runs (one
            // started ahead and then released) would otherwise keep itself alive.
            if (auto s = self.lock())
                s->post([self, launched] {
                    if (auto s = self.lock(); s && launched == s->generation) s->processExited = true;
                });
        });
        if (auto launched = process->launch(); !launched) {
            fail(EngineErrorCode::tunnelSetupFailure, "Cannot start openvpn.", launched.error().localizedDescription());
            return false;
        }
        logger.debug("Step: openvpn started (pid {})", process->pid());
        return true;
    }

    // Whether openvpn, started ahead, reached its management connection within the
    // timeout: it read the whole profile then. False once it ended, or in doubt.
    bool awaitManagement(std::chrono::milliseconds timeout) {
        if (listenFd < 0 || !process) return false;
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        auto deadline = Clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            int ready = ::poll(fds, 2, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            // Only its end is posted before connect, so a wake means openvpn is gone.
            if (ready < 0 || (fds[1].revents & POLLIN)) return false;
            if (fds[0].revents & POLLIN) return true;
        }
    }

    // The last meaningful line openvpn printed before it ended on its own.
    std::string lastOutputLine() {
        std::string tail;
        {
            std::lock_guard lock(mutex);
            tail = outputTail;
        }
        std::istringstream in(tail);
        std::string last;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) last = line;
        auto filtered = filterEngineLogLine(last);
        return filtered.value_or("");
    }

    void acceptManagement() {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !process || peer.pid != process->pid()) {
            logger.error("Refused a management connection from pid {}", peer.pid);
            ::close(fd);
            return;
        }
        managementFd = fd;
        logger.debug("Step: openvpn reached its management socket");
        ::close(listenFd);
        listenFd = -1;
        // openvpn has read its profile by now; it holds key material.
        ::unlink(profilePath.c_str());
        ::unlink(socketPath.c_str());
        if (disconnecting) session->requestDisconnect();
    }

    void readManagement() {
        char buffer[8192];
        auto n = ::recv(managementFd, buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            session->endOfStream();
            ::close(managementFd);
            managementFd = -1;
            done = true;
            return;
        }
        lastHeard = Clock::now();
        readBuffer.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto newline = readBuffer.find('\n', start); newline != std::string::npos;
             newline = readBuffer.find('\n', start)) {
            session->receive(std::string_view(readBuffer).substr(start, newline - start));
            start = newline + 1;
        }
        readBuffer.erase(0, start);
        if (readBuffer.size() > 1 << 20) readBuffer.clear();
    }

    // What openvpn wrote before it ended, read without waiting.
    void drainManagement() {
        while (managementFd >= 0 && !done) {
            pollfd fd{managementFd, POLLIN, 0};
            if (::poll(&fd, 1, 0) <= 0) return;
            readManagement();
        }
    }

    // A frozen openvpn answers nothing; the tunnel reconnects with a new one,
    // as openvpn itself does when its server stops answering.
    void watchResponsiveness() {
        if (!engineUp || disconnecting || managementFd < 0) return;
        auto now = Clock::now();
        if (std::chrono::duration<double>(now - lastHeard).count() >= options.unresponsiveTimeout) {
            replaceFrozenEngine();
            return;
        }
        if (now - lastHeard >= std::chrono::seconds(1) && now - lastProbe >= std::chrono::seconds(1)) {
            lastProbe = now;
            send("pid", false);
        }
    }

    void replaceFrozenEngine() {
        logger.error("openvpn stopped answering for {} s; replacing it", options.unresponsiveTimeout);
        engineUp = false;
        delegate.handleEvent("RECONNECTING", "engine-unresponsive");
        ++generation;
        // SIGKILL reaches a stopped process; SIGTERM would wait until it is continued.
        process->sendSignal(SIGKILL);
        process->waitUntilExit(std::chrono::seconds(2));
        ::close(managementFd);
        managementFd = -1;
        readBuffer.clear();
        holdAt.reset();
        processExited = false;
        session = std::make_unique<ManagementSession>(*this, credentials, redirectsGateway);
        if (!prepareLaunch() || !spawn()) {
            session->endOfStream();
            done = true;
            return;
        }
        connectDeadline = Clock::now() + std::chrono::seconds(connectionTimeout);
    }

    // Over UDP the first SIGTERM has openvpn tell the server it leaves (without
    // that, a later connect from the same port lands in the server's stale
    // session and waits for it to time out); the second, once that is sent,
    // ends it without openvpn's own wait of a second or two.
    bool notifiesExit() const {
        return std::find(arguments.begin(), arguments.end(), "--explicit-exit-notify") != arguments.end();
    }

    void requestDisconnect() {
        if (disconnecting) return;
        disconnecting = true;
        killAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.exitGracePeriod));
        if (managementFd >= 0) session->requestDisconnect();
        else if (process && !processExited) process->terminate();
        if (notifiesExit()) exitNotified = Clock::now() + exitNotificationTime;
    }

    void runTimers() {
        auto now = Clock::now();
        if (holdAt && now >= *holdAt) {
            holdAt.reset();
            session->holdElapsed();
        }
        if (connectDeadline && now >= *connectDeadline) {
            connectDeadline.reset();
            if (!session->connected() && !disconnecting) {
                fail(EngineErrorCode::connectionFailure, "Failed to establish connection with OpenVPN server.",
                     "CONNECTION_TIMEOUT");
                requestDisconnect();
            }
        }
        if (exitNotified && now >= *exitNotified) {
            exitNotified.reset();
            if (process && !processExited) process->terminate();
        }
        if (killAt && now >= *killAt) {
            killAt.reset();
            if (process && !processExited) process->sendSignal(SIGKILL);
        }
        if (nextTick && now >= *nextTick) {
            nextTick = now + std::chrono::milliseconds(tickMilliseconds);
            delegate.tick();
        }
        if (session->connected()) connectDeadline.reset();
        watchResponsiveness();
    }

    int pollTimeout() const {
        auto now = Clock::now();
        auto soonest = now + std::chrono::seconds(1);
        for (const auto& d : {holdAt, connectDeadline, killAt, nextTick, exitNotified})
            if (d && *d < soonest) soonest = *d;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
    }

    void run() {
        if (options.hooks.startRelay) {
            if (auto relay = options.hooks.startRelay(); !relay) {
                fail(EngineErrorCode::tunnelSetupFailure, "Cannot start the relay.", relay.error().localizedDescription());
                finish(false);
                return;
            }
        }
        bool started = listenFd >= 0 && makeDevice() && (process || spawn());
        if (started) {
            connectDeadline = Clock::now() + std::chrono::seconds(connectionTimeout);
            nextTick = Clock::now() + std::chrono::milliseconds(tickMilliseconds);
        }
        while (started && !done) {
            pollfd fds[2] = {{wake[0], POLLIN, 0}, {managementFd >= 0 ? managementFd : listenFd, POLLIN, 0}};
            int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, pollTimeout());
            if (ready < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                (void)!::read(wake[0], drain, sizeof(drain));
                std::deque<std::function<void()>> work;
                {
                    std::lock_guard lock(mutex);
                    work.swap(posted);
                    if (stopRequested) done = true;
                }
                for (auto& w : work) w();
            }
            if (done) break;
            if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (managementFd >= 0) readManagement();
                else acceptManagement();
            }
            // The exit is seen at once (pidfd), whether or not the management socket said goodbye.
            if (processExited && !done) drainManagement();
            if (processExited && !done) {
                if (!disconnecting) {
                    std::string tail;
                    {
                        std::lock_guard lock(mutex);
                        tail = outputTail;
                    }
                    if (auto refused = configurationErrorIn(tail); !refused.empty()) {
                        delegate.handleError(applyFailure(refused));
                    } else {
                        auto line = lastOutputLine();
                        fail(EngineErrorCode::engineFailure, "OpenVPN stopped with a fatal error.",
                             line.empty() ? "openvpn exited" : line);
                    }
                }
                session->endOfStream();
                done = true;
            }
            if (!done) runTimers();
        }
        finish(started);
    }

    void finish(bool started) {
        if (!started) delegate.handleEvent("DISCONNECTED", "setup");
        release();
        if (options.hooks.stopRelay) options.hooks.stopRelay();
    }

    // Ends openvpn and removes what it was given.
    void release() {
        if (process && !processExited) {
            process->terminate();
            if (notifiesExit() && !process->waitUntilExit(exitNotificationTime)) process->terminate();
            if (!process->waitUntilExit(std::chrono::duration<double>(options.exitGracePeriod))) {
                process->sendSignal(SIGKILL);
                process->waitUntilExit(std::chrono::seconds(2));
            }
        }
        if (managementFd >= 0) ::close(managementFd);
        if (listenFd >= 0) ::close(listenFd);
        managementFd = listenFd = -1;
        if (!directory.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(directory, ec);
            directory.clear();
        }
        // Last: a device that is gone tells watchers that the rest is gone too.
        if (deviceMade) netext::deleteTunnelDevice(device);
        deviceMade = false;
    }
};

OpenVPNProcessEngine::OpenVPNProcessEngine(OpenVPNEngineDelegate& delegate, Options options)
    : delegate_(delegate), options_(std::move(options)) {}

OpenVPNProcessEngine::~OpenVPNProcessEngine() {
    if (worker_ && thread_.joinable()) {
        {
            std::lock_guard lock(worker_->mutex);
            worker_->stopRequested = true;
        }
        worker_->post([] {});
        thread_.join();
    } else if (worker_) {
        worker_->release();
    }
}

foundation::Expected<EngineEvaluation> OpenVPNProcessEngine::applyConfiguration(const EngineConfiguration& configuration) {
    if (!OpenVPNEndpoint::isHost(configuration.server.host))
        return foundation::fail(applyFailure("The configuration names no server."));
    // Read before any openvpn sees it: openvpn gets only what the profile's reading wrote.
    auto parsed = OpenVPNProfile::parse(configuration.content);
    if (!parsed)
        return foundation::fail(engineError(EngineErrorCode::profileRefused,
                                            "The OpenVPN profile was refused: " + parsed.error().description() + ".",
                                            true));
    for (const auto& name : parsed->dropped()) log_.info("Profile directive dropped: {}", name);
    std::string profile = parsed->write(configuration.server);
    if (options_.hooks.transformProfile) {
        auto transformed = options_.hooks.transformProfile(profile);
        if (!transformed) return foundation::fail(applyFailure(transformed.error().localizedDescription()));
        profile = std::move(*transformed);
    }

    EngineEvaluation evaluation;
    evaluation.remoteHost = configuration.server.host;
    evaluation.remotePort = std::to_string(configuration.server.port);
    evaluation.remoteProtocol = configuration.server.tcp ? "tcp-client" : "udp";
    profileRedirectsGateway_ = parsed->redirectsGateway();
    // The connect's openvpn starts now and waits under its management hold. Once it
    // reaches the management socket it has read the whole profile, which is all the
    // check asks; only when it ends first, or cannot start, does a separate openvpn
    // run to give openvpn's reason.
    auto ahead = thread_.joinable() ? nullptr : startAhead(profile, configuration);
    if (!ahead || !ahead->awaitManagement(std::chrono::seconds(10))) {
        if (ahead) {
            ahead->release();
            ahead.reset();
        }
        if (auto refused = checkWithOpenVPN(profile); !refused.empty()) return foundation::fail(applyFailure(refused));
    }
    if (!thread_.joinable()) {
        if (worker_) worker_->release();
        worker_ = std::move(ahead);
    }
    configuration_ = configuration;
    profile_ = std::move(profile);
    return evaluation;
}

std::shared_ptr<OpenVPNProcessEngine::Worker> OpenVPNProcessEngine::startAhead(
    const std::string& profile, const EngineConfiguration& configuration) const {
    auto worker = std::make_shared<Worker>(delegate_, options_);
    worker->ahead = true;
    worker->profile = profile;
    if (::pipe2(worker->wake, O_CLOEXEC | O_NONBLOCK) != 0 || !worker->prepare()) {
        worker->release();
        return nullptr;
    }
    worker->arguments = argumentsFor(configuration, worker->profilePath, worker->socketPath, worker->device);
    if (!worker->spawn()) {
        worker->release();
        return nullptr;
    }
    return worker;
}

std::string OpenVPNProcessEngine::checkWithOpenVPN(const std::string& profile) const {
    // openvpn reads the whole profile for --config before it meets --version,
    // which then ends it without connecting. The engine's user cannot open a
    // pipe of root's, so the profile waits in the private folder a connect uses.
    Worker folder(delegate_, options_);
    folder.ahead = true;
    folder.profile = profile;
    if (!folder.prepare()) {
        folder.release();
        auto privileges = enginePrivileges();
        return privileges ? std::string() : privileges.error().localizedDescription();
    }
    foundation::Process check(options_.openvpnPath, {"--config", folder.profilePath, "--version"});
    if (folder.privileges) check.setPrivileges(*folder.privileges);
    check.setEnvironment(engineEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}));
    check.setCurrentDirectory("/");
    std::string refused;
    if (!check.launch()) {
        // the connect reports a missing openvpn
    } else if (!check.waitUntilExit(std::chrono::seconds(10))) {
        check.sendSignal(SIGKILL);
        check.waitUntilExit();
    } else if (check.terminationReason() != foundation::Process::TerminationReason::exit ||
               check.terminationStatus() != 0) {
        refused = configurationErrorIn(check.standardOutput() + "\n" + check.standardError());
        if (refused.empty()) refused = "openvpn refused the profile.";
    }
    folder.release();
    return refused;
}

foundation::Expected<void> OpenVPNProcessEngine::provideCredentials(const EngineCredentials& credentials) {
    // A line break would end the management command and start another one.
    if (credentials.username.empty() || hasControlCharacter(credentials.username) ||
        hasControlCharacter(credentials.password))
        return foundation::fail(engineError(EngineErrorCode::credentialsFailure,
                                            "The credentials cannot be given to the engine.", true));
    credentials_ = credentials;
    return {};
}

std::vector<std::string> OpenVPNProcessEngine::arguments(const std::string& profilePath, const std::string& socketPath,
                                                         const std::string& device) const {
    return argumentsFor(configuration_, profilePath, socketPath, device);
}

std::vector<std::string> OpenVPNProcessEngine::argumentsFor(const std::optional<EngineConfiguration>& configuration,
                                                            const std::string& profilePath,
                                                            const std::string& socketPath,
                                                            const std::string& device) const {
    int verb = 3;
    if (configuration) {
        if (auto it = configuration->contentList.find("verb"); it != configuration->contentList.end())
            verb = std::clamp(std::atoi(it->second.c_str()), 0, 4);  // 5 and up log every packet
    }
    std::vector<std::string> args = {
        "--config", profilePath,
        // The device the tunnel program made; openvpn needs no privilege to open it again.
        "--dev", device, "--dev-type", "tun", "--disable-dco", "--nobind",
        "--ifconfig-noexec", "--route-noexec", "--persist-tun", "--persist-key",
        "--management", socketPath, "unix", "--management-client", "--management-hold",
        "--management-query-passwords", "--management-up-down",
        "--auth-user-pass", "--auth-nocache", "--auth-retry", "none",
        "--script-security", "1",
        "--verb", std::to_string(verb),
    };
    // Only a UDP client may send it; openvpn refuses the option over TCP.
    if (configuration && !configuration->server.tcp) args.insert(args.end(), {"--explicit-exit-notify", "1"});
    if (configuration && configuration->forceAesCbcCiphersuites) {
        // A cipher list alone still lets TLS 1.3 pick AES-GCM, so the version is capped too.
        args.insert(args.end(), {"--tls-version-max", "1.2", "--tls-cipher",
                                 "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:"
                                 "ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256"});
    }
    return args;
}

void OpenVPNProcessEngine::connect(netext::PacketTunnelFlow& packetFlow) {
    if (thread_.joinable() || !configuration_ || !credentials_) {
        delegate_.handleError(engineError(EngineErrorCode::engineFailure, "The engine was not configured.", true));
        return;
    }
    if (worker_) {
        worker_->ahead = false;
    } else {
        worker_ = std::make_shared<Worker>(delegate_, options_);
        if (::pipe2(worker_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            worker_.reset();
            delegate_.handleError(engineError(EngineErrorCode::engineFailure, "Cannot start the engine.", true));
            return;
        }
    }
    worker_->flow = &packetFlow;
    worker_->profile = profile_;
    worker_->connectionTimeout = configuration_->connectionTimeoutSeconds;
    worker_->tickMilliseconds = std::max(configuration_->clockTickMilliseconds, 100);
    worker_->credentials = *credentials_;
    worker_->redirectsGateway = profileRedirectsGateway_;
    worker_->session = std::make_unique<ManagementSession>(*worker_, *credentials_, profileRedirectsGateway_);
    auto worker = worker_;
    // The worker makes its own directory; the arguments are fixed once it exists.
    thread_ = std::thread([this, worker] {
        if (!worker->process && worker->prepare())
            worker->arguments = arguments(worker->profilePath, worker->socketPath, worker->device);
        worker->run();
    });
}

void OpenVPNProcessEngine::disconnect() {
    if (!worker_ || !thread_.joinable()) return;
    worker_->post([weak = std::weak_ptr<Worker>(worker_)] {
        if (auto worker = weak.lock()) worker->requestDisconnect();
    });
}

}  // namespace korvex
