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

void TunnelTeardowns::begin() {
    std::lock_guard lock(mutex_);
    ++pending_;
}

void TunnelTeardowns::end() {
    {
        std::lock_guard lock(mutex_);
        --pending_;
    }
    ended_.notify_all();
}

bool TunnelTeardowns::waitUntilNone(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return pending_ == 0; });
}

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
        // The client hears of a stop before the old tunnel's routes and devices are gone.
        const auto waitFrom = std::chrono::steady_clock::now();
        const auto bound = std::chrono::duration<double>(2 * options_.stopGracePeriod + 5);
        if (!options_.teardowns->waitUntilNone(waitFrom + std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound)))
            logger().error("A stopped tunnel's teardown has not ended; starting the next tunnel regardless");
        logger().debug("Step: earlier tunnels' teardown waited for ({} ms)",
                       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waitFrom).count());
        if (auto launched = launchTunnel(); !launched) {
            logger().error("Cannot start the tunnel program: {}", launched.error().localizedDescription());
            (void)client_.send({{"id", id}, {"reply", "start"}, {"error", encodeError(launched.error())}});
            return;
        }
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
    if (auto sent = tunnel->send(message); !sent)
        (void)client_.send({{"id", id}, {"reply", command}, {"error", encodeError(sent.error())}});
}

foundation::Expected<void> ServiceClientSession::launchTunnel() {
    // The engine's identity: this tunnel's own, leased here, never one a request names.
    EngineIdentities::Lease identity;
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
            if (failed) (void)tunnel->send({{"id", internalId}, {"command", "stop"}});
        }
        if (event == "reasserting") {
            auto it = message->find("value");
            setStatus(it != message->end() && it->second.toBool().value_or(false) ? "reasserting" : "connected");
            continue;
        }
        if (event == "cancelled") {
            // The system answers a provider's cancellation by stopping it.
            tunnelStopping();
            setStatus("disconnecting");
            (void)tunnel->send({{"id", internalId}, {"command", "stop"}});
        }
        if (auto id = message->find("id"); id != message->end() && id->second.toInteger() == internalId) continue;
        (void)client_.send(*message);
    }
    int status = -1;
    foundation::Process* process = nullptr;
    {
        std::lock_guard lock(mutex_);
        process = process_.get();
    }
    if (process) {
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
    bool pending;
    {
        std::lock_guard lock(mutex_);
        tunnel_.reset();
        pending = std::exchange(teardownPending_, false);
    }
    if (pending) options_.teardowns->end();
    setStatus("disconnected");
    (void)client_.send({{"event", "exited"}, {"status", status}});
}

// A tunnel that was killed cleaned up nothing: its folders, rules, routes and the resolver are ours to mend.
void ServiceClientSession::tunnelEnded(pid_t pid) {
    if (!options_.temporaryDirectory.empty()) removeTunnelFolders(options_.temporaryDirectory, pid);
    undoRouteRecord(xpc::runtimeDirectory(), pid);
    deleteTunnelDevices(pid);
    if (options_.resolverOriginal) options_.resolverOriginal->tunnelEnded();
}

void ServiceClientSession::tunnelStopping() {
    std::lock_guard lock(mutex_);
    if (!tunnel_ || teardownPending_) return;
    teardownPending_ = true;
    options_.teardowns->begin();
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
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.stopGracePeriod);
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
    if (tunnelReader_.joinable()) tunnelReader_.join();
}

}  // namespace netext
