/*
 * Serves one client over a socket, runs at most one tunnel process at a time for it and relays
 * messages between the two. run reads the client and passes commands to handle; relayTunnel reads
 * the tunnel on a second thread and, once that channel closes, waits for the process and undoes
 * what it left. Both share the tunnel state under mutex_. A stop follows one order: tunnelStopping
 * marks it and starts the deadline, the command is sent, then takeAwayStoppedNetwork deletes
 * devices and routes. tunnel_ turns null only after the teardown, and a new start and
 * waitUntilEnded go by that.
 */
#include "ServiceClientSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "RouteRecord.h"
#include "TunnelDevices.h"
#include "TunnelFolders.h"
#include "TunnelPrivileges.h"
#include "foundation/Log.h"
#include "xpc/Challenge.h"
#include "xpc/RuntimeDirectory.h"

namespace netext {
namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("com.korvex.netext", "Service");
    return log;
}

std::string textField(const foundation::Dictionary& message, const char* key) {
    auto it = message.find(key);
    const std::string* text = it == message.end() ? nullptr : it->second.toText();
    return text ? *text : std::string();
}

foundation::Value idOf(const foundation::Dictionary& message) {
    auto it = message.find("id");
    return it == message.end() ? foundation::Value(0) : it->second;
}

// Answers the service sends for itself carry this id, so they are not relayed.
constexpr int internalId = -1;

}  // namespace

// clientUser_ is declared before client_ and so initialised first: it reads the uid before client
// is moved into the channel. With the two members swapped, the pointer could already be empty and
// the user lost.
ServiceClientSession::ServiceClientSession(int clientFd, Options options,
                                           std::shared_ptr<const codesign::PeerProcess> client,
                                           std::shared_ptr<void> slot)
    : clientUser_(client ? std::optional<uid_t>(client->uid()) : std::nullopt),
      client_(clientFd, std::move(client)),
      options_(std::move(options)),
      slot_(std::move(slot)) {}

ServiceClientSession::~ServiceClientSession() {
    if (tunnelReader_.joinable()) tunnelReader_.join();
}

// An unchanged status is not sent again, so several paths may report the same one. The send comes
// after the lock is let go, so a slow client does not hold up threads that need mutex_.
void ServiceClientSession::setStatus(std::string status) {
    {
        std::lock_guard lock(mutex_);
        if (status_ == status) return;
        status_ = status;
    }
    (void)client_.send({{"event", "status"}, {"status", status}});
}

void ServiceClientSession::run() {
    auto nonce = xpc::challenge::fresh();
    if (nonce.empty() || !client_.send({{"event", "challenge"}, {"challenge", nonce}})) return;
    auto answer = client_.receive(std::chrono::steady_clock::now() + xpc::FrameReader::frameTime);
    const foundation::Data* answered = nullptr;
    if (answer && textField(*answer, "command") == "answer")
        if (auto it = answer->find("challenge"); it != answer->end()) answered = it->second.toData();
    if (!answered || !xpc::challenge::matches(*answered, nonce)) {
        logger().error("Ended a client whose first message does not answer its challenge");
        return;
    }
    for (;;) {
        auto message = client_.receive();
        if (!message) break;
        handle(*message);
    }
    stopTunnelAndWait();
}

void ServiceClientSession::handle(const foundation::Dictionary& message) {
    auto command = textField(message, "command");
    auto id = idOf(message);
    std::shared_ptr<MessageChannel> tunnel;
    {
        std::lock_guard lock(mutex_);
        tunnel = tunnel_;
    }
    if (command == "status") {
        std::string status;
        {
            std::lock_guard lock(mutex_);
            status = status_;
        }
        (void)client_.send({{"id", id}, {"reply", "status"}, {"status", status}});
        return;
    }
    if (command == "start") {
        if (tunnel) {
            (void)client_.send({{"id", id}, {"reply", "start"},
                                {"error", encodeError(foundation::Error("NEVPNErrorDomain", 3, "A tunnel runs already."))}});
            return;
        }
        if (auto launched = launchTunnel(); !launched) {
            logger().error("Cannot start the tunnel program: {}", launched.error().localizedDescription());
            (void)client_.send({{"id", id}, {"reply", "start"}, {"error", encodeError(launched.error())}});
            return;
        }
        // Set before the start is forwarded below: the tunnel's answer may arrive on the reader
        // thread at once, and its "connected" must not be overwritten by "connecting".
        setStatus("connecting");
        std::lock_guard lock(mutex_);
        tunnel = tunnel_;
    } else if (command == "stop") {
        if (!tunnel) {
            (void)client_.send({{"id", id}, {"reply", "stop"}});
            return;
        }
        tunnelStopping();
        setStatus("disconnecting");
    } else if (command != "message" && command != "sleep" && command != "wake" &&
               command != "statistics") {
        (void)client_.send({{"id", id}, {"reply", "error"},
                            {"error", encodeError(foundation::Error("NEVPNErrorDomain", 4, "Unknown command."))}});
        return;
    } else if (!tunnel) {
        (void)client_.send({{"id", id}, {"reply", command}});
        return;
    }
    // The message goes on unchanged, the client's id included, and the tunnel's answer reaches the
    // client through relayTunnel.
    if (auto sent = tunnel->send(message); !sent)
        (void)client_.send({{"id", id}, {"reply", command}, {"error", encodeError(sent.error())}});
    if (command == "stop") takeAwayStoppedNetwork();
}

foundation::Expected<void> ServiceClientSession::launchTunnel() {
    // The engine's identity: this tunnel's own, leased here, never one a request names.
    EngineIdentities::Lease identity;
    // Only a root service leases an identity; otherwise the lease stays empty and no variable is
    // added for it. The lease is local until the launch has succeeded, so a failed return below
    // gives it up.
    if (::geteuid() == 0) {
        auto leased = options_.engineIdentities->take();
        if (!leased) return foundation::fail(leased.error());
        identity = std::move(*leased);
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return foundation::fail(foundation::Error("NSPOSIXErrorDomain", errno, std::strerror(errno)));
    auto process = std::make_unique<foundation::Process>(options_.tunnelProgram, std::vector<std::string>{});
    int childFd = process->passDescriptor(pair[1]);
    process->setArguments({"--control-fd", std::to_string(childFd)});
    auto environment = options_.tunnelEnvironment;
    // Whom the tunnel's notifications are for: the user this service pinned, never one a request names.
    if (clientUser_) environment["KORVEX_CLIENT_UID"] = std::to_string(*clientUser_);
    if (identity) environment[std::string(EngineIdentityVariable)] = std::to_string(*identity);
    process->setEnvironment(environment);
    foundation::Process::Privileges privileges;
    privileges.boundingSetDrops = tunnelBoundingSetDrops();
    process->setPrivileges(std::move(privileges));
    process->setStandardOutputHandler([](std::string_view) {});
    process->setStandardErrorHandler([](std::string_view chunk) { std::fwrite(chunk.data(), 1, chunk.size(), stderr); });
    // The tunnel's end of the pair is closed here after the launch, whether it worked or not:
    // while this process held a copy, the tunnel's death would not show as a hang-up on pair[0].
    auto launched = process->launch();
    ::close(pair[1]);
    if (!launched) {
        ::close(pair[0]);
        return launched;
    }
    logger().debug("Step: tunnel program started (pid {})", process->pid());
    // The tunnel touches the resolver only once it is told to start, which follows
    // this; its own start-up meanwhile overlaps the saving of the original.
    if (options_.resolverOriginal) options_.resolverOriginal->tunnelStarting();
    auto channel = std::make_shared<MessageChannel>(pair[0]);
    {
        std::lock_guard lock(mutex_);
        tunnel_ = channel;
        process_ = std::move(process);
        engineIdentity_ = std::move(identity);
    }
    // handle comes here only when tunnel_ was null, so an earlier reader has finished its teardown
    // and has at most its last messages to send. Joining it puts its "disconnected" before the new
    // "connecting"; assigning to a std::thread that is still joinable would end the program.
    if (tunnelReader_.joinable()) tunnelReader_.join();
    std::weak_ptr<ServiceClientSession> weak = weak_from_this();
    tunnelReader_ = std::thread([weak, channel] {
        if (auto self = weak.lock()) self->relayTunnel(channel);
    });
    return {};
}

void ServiceClientSession::relayTunnel(std::shared_ptr<MessageChannel> tunnel) {
    for (;;) {
        auto message = tunnel->receive();
        if (!message) break;
        auto reply = textField(*message, "reply");
        auto event = textField(*message, "event");
        if (reply == "start") {
            bool failed = message->contains("error");
            if (failed) tunnelStopping();
            setStatus(failed ? "disconnected" : "connected");
            // A tunnel that failed to start is ended, as the system ends a failed extension.
            if (failed) {
                (void)tunnel->send({{"id", internalId}, {"command", "stop"}});
                takeAwayStoppedNetwork();
            }
        }
        if (event == "reasserting") {
            // While a stop is under way this event is ignored, so the status does not go from
            // "disconnecting" back to "connected". The event itself is not passed on; the client
            // sees only the status.
            bool stopping;
            {
                std::lock_guard lock(mutex_);
                stopping = stopping_;
            }
            auto it = message->find("value");
            if (!stopping)
                setStatus(it != message->end() && it->second.toBool().value_or(false) ? "reasserting" : "connected");
            continue;
        }
        if (event == "cancelled") {
            // The system answers a provider's cancellation by stopping it.
            tunnelStopping();
            setStatus("disconnecting");
            (void)tunnel->send({{"id", internalId}, {"command", "stop"}});
            takeAwayStoppedNetwork();
        }
        if (auto id = message->find("id"); id != message->end() && id->second.toInteger() == internalId) continue;
        (void)client_.send(*message);
    }
    int status = -1;
    foundation::Process* process = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The raw pointer stays valid without the lock: process_ is replaced only by launchTunnel,
        // which handle calls only when tunnel_ is null, and tunnel_ is reset further down.
        process = process_.get();
    }
    if (process) {
        // The channel can close before the program ends, so the program gets up to the grace
        // period and is then killed. After a stop the StopWatch runs as well: with 10 seconds of
        // grace and a channel closed after 3, it kills the program 7 seconds into this wait.
        if (!process->waitUntilExit(std::chrono::duration<double>(options_.stopGracePeriod))) {
            process->sendSignal(SIGKILL);
            process->waitUntilExit();
        }
        status = process->terminationStatus();
        tunnelEnded(process->pid());
    }
    EngineIdentities::Lease identity;
    {
        std::lock_guard lock(mutex_);
        identity = std::exchange(engineIdentity_, nullptr);
    }
    // Free for another tunnel only now: nothing of this one is left that its engine's identity could reach.
    identity.reset();
    std::shared_ptr<StopWatch> watch;
    {
        std::lock_guard lock(mutex_);
        // From here a new start is accepted. stopping_ and stopWatch_ are cleared under the same
        // lock, so the next tunnel does not inherit a stop. Waiters are woken after that, so they
        // find the teardown finished.
        tunnel_.reset();
        stopping_ = false;
        watch = std::exchange(stopWatch_, nullptr);
    }
    if (watch) {
        std::lock_guard lock(watch->mutex);
        watch->done = true;
        watch->ended.notify_all();
    }
    setStatus("disconnected");
    (void)client_.send({{"event", "exited"}, {"status", status}});
}

// A tunnel that was killed cleaned up nothing: its folders, rules, routes and the resolver are ours to mend.
void ServiceClientSession::tunnelEnded(pid_t pid) {
    // A tunnel told to stop has already lost its devices and record but may have added more before
    // it ended, so both are removed again. The resolver call pairs with tunnelStarting in
    // launchTunnel and must come once for each launched tunnel.
    if (!options_.temporaryDirectory.empty()) removeTunnelFolders(options_.temporaryDirectory, pid);
    undoRouteRecord(xpc::runtimeDirectory(), pid);
    deleteTunnelDevices(pid);
    if (options_.resolverOriginal) options_.resolverOriginal->tunnelEnded();
}

// Once the stop is sent, the tunnel's network goes at once: its devices (and
// with them their addresses and routes) and what its record names. Its engine
// and program end on their own, or are ended when the grace period runs out;
// no other tunnel waits for that.
void ServiceClientSession::takeAwayStoppedNetwork() {
    pid_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        // process_ is kept after its tunnel has ended, so stopping_ is what keeps an old pid from
        // being used: relayTunnel clears it once the teardown is done.
        if (!stopping_ || !process_) return;
        pid = process_->pid();
    }
    deleteTunnelDevices(pid);
    undoRouteRecord(xpc::runtimeDirectory(), pid);
    logger().debug("Step: the stopped tunnel's devices and routes taken away (pid {})", pid);
}

void ServiceClientSession::tunnelStopping() {
    std::shared_ptr<MessageChannel> tunnel;
    std::shared_ptr<StopWatch> watch;
    pid_t pid = 0;
    {
        std::lock_guard lock(mutex_);
        // The first call for a tunnel sets the deadline; later ones return here, so neither a
        // repeated stop nor a cancellation during a stop extends it.
        if (!tunnel_ || !process_ || stopping_) return;
        stopping_ = true;
        tunnel = tunnel_;
        pid = process_->pid();
        watch = stopWatch_ = std::make_shared<StopWatch>();
    }
    const auto grace = std::chrono::duration<double>(options_.stopGracePeriod);
    std::weak_ptr<ServiceClientSession> weak = weak_from_this();
    try {
        // The thread is detached and holds the session weakly, so a pending deadline does not keep
        // an ended session alive. It shares watch and tunnel, so both outlast the session if need
        // be.
        std::thread([weak, watch, tunnel, grace] {
            std::unique_lock lock(watch->mutex);
            if (watch->ended.wait_for(lock, grace, [&] { return watch->done; })) return;
            // Let go before mutex_ is taken, so no thread holds both locks and their order cannot
            // matter.
            lock.unlock();
            if (auto self = weak.lock()) {
                std::lock_guard held(self->mutex_);
                // The comparison keeps a late deadline from killing the next tunnel of this
                // session, which has a channel of its own.
                if (self->process_ && self->tunnel_ == tunnel) self->process_->sendSignal(SIGKILL);
            }
            tunnel->shutdown();
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws when no thread can be started; the stop then goes on without this
        // deadline.
        logger().error("No thread to bound the stop of tunnel {}", pid);
    }
}

void ServiceClientSession::stopTunnel() {
    std::shared_ptr<MessageChannel> tunnel;
    {
        std::lock_guard lock(mutex_);
        tunnel = tunnel_;
    }
    if (!tunnel) return;
    tunnelStopping();
    (void)tunnel->send({{"id", internalId}, {"command", "stop"}});
    takeAwayStoppedNetwork();
}

// Returns false at once when a running tunnel was not told to stop, as there is no watch to wait
// on, so stopTunnel comes first. The local pointer keeps the watch alive after relayTunnel has
// dropped the session's.
bool ServiceClientSession::waitUntilEnded(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<StopWatch> watch;
    {
        std::lock_guard lock(mutex_);
        if (!tunnel_) return true;
        watch = stopWatch_;
    }
    if (!watch) return false;
    std::unique_lock lock(watch->mutex);
    return watch->ended.wait_until(lock, deadline, [&] { return watch->done; });
}

void ServiceClientSession::cutTunnel() {
    std::shared_ptr<MessageChannel> tunnel;
    {
        std::lock_guard lock(mutex_);
        tunnel = tunnel_;
    }
    if (tunnel) tunnel->shutdown();
}

void ServiceClientSession::stopTunnelAndWait() {
    std::shared_ptr<MessageChannel> tunnel;
    {
        std::lock_guard lock(mutex_);
        tunnel = tunnel_;
    }
    if (tunnel) {
        tunnelStopping();
        (void)tunnel->send({{"id", internalId}, {"command", "stop"}});
        takeAwayStoppedNetwork();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.stopGracePeriod);
        // relayTunnel resets tunnel_ when its teardown is done, so this looks for that every 50
        // milliseconds, about 200 times in a grace period of 10 seconds.
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (!tunnel_) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A provider that does not end on stop loses its control socket, and with it the tunnel.
        tunnel->shutdown();
    }
    // The reader may still be waiting for the program or undoing its traces; after the join both
    // are finished, so run returns with no tunnel left.
    if (tunnelReader_.joinable()) tunnelReader_.join();
}

}  // namespace netext
