#include "OpenVPNProcessEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
#include "ManagementSocket.h"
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

std::optional<std::string> longLineIn(std::string_view profile) {
    for (std::size_t at = 0, number = 1; at < profile.size(); ++number) {
        auto end = std::min(profile.find('\n', at), profile.size());
        if (end - at >= OpenVPNProfileLexer::maximumLine)
            return "Line " + std::to_string(number) + " is longer than openvpn reads whole.";
        at = end + 1;
    }
    return std::nullopt;
}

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
    TunnelSettingsComposer::ProfileRouting routing;
    std::unique_ptr<ManagementSession> session;
    foundation::Logger logger{"com.kelvosdktunnel", "Logging"};

    std::string directory, socketPath, profilePath, device;
    std::optional<foundation::Process::Privileges> privileges;
    bool deviceMade = false;
    ManagementSocket management;
    int wake[2] = {-1, -1};
    std::unique_ptr<foundation::Process> process;
    std::string outputTail;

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
    std::optional<Clock::time_point> holdAt, connectDeadline, killAt, nextTick, exitNotified, pushDeadline;
    // The openvpn a server ignored, kept with its management connection (openvpn ends
    // when that closes) so that its source port stays taken until its successor has one.
    std::unique_ptr<foundation::Process> ignored;
    int ignoredManagementFd = -1;
    int freshPortRetries = 0;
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
        if (!management.connected()) return;
        if (command == "hold release") logger.debug("Step: openvpn's management hold released");
        management.send(command);
    }
    void releaseHoldAfter(int seconds) override { holdAt = Clock::now() + std::chrono::seconds(seconds); }
    void event(const std::string& name, const std::string& message) override {
        engineUp = name == "CONNECTED";
        // CONNECTED may wait for the settings to be applied; the silence counts from now.
        if (engineUp) lastHeard = Clock::now();
        delegate.handleEvent(name, message);
    }
    void awaitingPush(bool waiting) override {
        pushDeadline.reset();
        if (waiting && overUdp() && freshPortRetries < 2)
            pushDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              options.pushAnswerTimeout * (1 << freshPortRetries)));
    }
    void error(const foundation::Error& e) override { delegate.handleError(e); }
    void log(const std::string& line) override { delegate.handleLog(line); }
    // The device is the one made for this engine, whatever openvpn names.
    void configure(const netext::PacketTunnelNetworkSettings& settings) override {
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

        if (auto failure = management.listen(socketPath); !failure.description.empty()) {
            fail(EngineErrorCode::tunnelSetupFailure, failure.description, failure.detail);
            return false;
        }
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
        if (!management.listening() || !process) return false;
        pollfd fds[2] = {{management.listeningDescriptor(), POLLIN, 0}, {wake[0], POLLIN, 0}};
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
        if (auto refused = management.accept(process ? process->pid() : 0)) {
            logger.error("Refused a management connection from pid {}", *refused);
            return;
        }
        if (!management.connected()) return;
        logger.debug("Step: openvpn reached its management socket");
        // openvpn has read its profile by now; it holds key material.
        ::unlink(profilePath.c_str());
        ::unlink(socketPath.c_str());
        if (disconnecting) session->requestDisconnect();
    }

    void readManagement() {
        auto read = management.read([this](std::string_view line) { session->receive(line); });
        if (read == ManagementSocket::Read::data) lastHeard = Clock::now();
        if (read == ManagementSocket::Read::ended) {
            session->endOfStream();
            done = true;
        }
    }

    // What openvpn wrote before it ended, read without waiting.
    void drainManagement() {
        while (management.connected() && !done && management.readable()) readManagement();
    }

    // A frozen openvpn answers nothing; the tunnel reconnects with a new one,
    // as openvpn itself does when its server stops answering.
    void watchResponsiveness() {
        if (!engineUp || disconnecting || !management.connected()) return;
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
        management.closeConnection();
        holdAt.reset();
        processExited = false;
        session = std::make_unique<ManagementSession>(*this, credentials, routing);
        if (!prepareLaunch() || !spawn()) {
            session->endOfStream();
            done = true;
            return;
        }
        connectDeadline = Clock::now() + std::chrono::seconds(connectionTimeout);
    }

    // A server still holding a session of this source port takes the new client's
    // handshake into it and then drops its packets: openvpn asks for its settings in
    // vain until the connect times out. A new openvpn gets another port from the
    // kernel while the ignored one still holds its own.
    void retryOnFreshPort() {
        logger.info("The server did not answer openvpn's request for its settings; starting openvpn on another port");
        ++freshPortRetries;
        pushDeadline.reset();
        endIgnored();
        ignored = std::move(process);
        ignoredManagementFd = management.releaseConnection();
        ++generation;
        holdAt.reset();
        processExited = false;
        session = std::make_unique<ManagementSession>(*this, credentials, routing);
        if (disconnecting || !prepareLaunch() || !spawn()) {
            endIgnored();
            session->endOfStream();
            done = true;
        }
    }

    void endIgnored() {
        if (ignored) {
            ignored->sendSignal(SIGKILL);
            ignored->waitUntilExit(std::chrono::seconds(2));
            ignored.reset();
        }
        if (ignoredManagementFd >= 0) ::close(ignoredManagementFd);
        ignoredManagementFd = -1;
    }

    bool overUdp() const { return notifiesExit(); }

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
        if (management.connected()) session->requestDisconnect();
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
        if (pushDeadline && now >= *pushDeadline && !disconnecting && !session->connected()) retryOnFreshPort();
        if (session->connected()) {
            connectDeadline.reset();
            endIgnored();
        }
        watchResponsiveness();
    }

    int pollTimeout() const {
        auto now = Clock::now();
        auto soonest = now + std::chrono::seconds(1);
        for (const auto& d : {holdAt, connectDeadline, killAt, nextTick, exitNotified, pushDeadline})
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
        bool started = management.listening() && makeDevice() && (process || spawn());
        if (started) {
            connectDeadline = Clock::now() + std::chrono::seconds(connectionTimeout);
            nextTick = Clock::now() + std::chrono::milliseconds(tickMilliseconds);
        }
        while (started && !done) {
            pollfd fds[2] = {{wake[0], POLLIN, 0}, {management.pollDescriptor(), POLLIN, 0}};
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
                if (management.connected()) readManagement();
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
        endIgnored();
        if (process && !processExited) {
            process->terminate();
            if (notifiesExit() && !process->waitUntilExit(exitNotificationTime)) process->terminate();
            if (!process->waitUntilExit(std::chrono::duration<double>(options.exitGracePeriod))) {
                process->sendSignal(SIGKILL);
                process->waitUntilExit(std::chrono::seconds(2));
            }
        }
        management.close();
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
    // Only the scramble line may be longer, and it is gone by now: openvpn would read the rest of a line as another.
    if (auto over = longLineIn(profile)) return foundation::fail(applyFailure(*over));

    EngineEvaluation evaluation;
    evaluation.remoteHost = configuration.server.host;
    evaluation.remotePort = std::to_string(configuration.server.port);
    evaluation.remoteProtocol = configuration.server.tcp ? "tcp-client" : "udp";
    profileRouting_ = TunnelSettingsComposer::ProfileRouting::of(*parsed);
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
    worker_->routing = profileRouting_;
    worker_->session = std::make_unique<ManagementSession>(*worker_, *credentials_, profileRouting_);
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
