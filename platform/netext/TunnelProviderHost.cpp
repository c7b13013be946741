/*
 * Runs a tunnel provider on behalf of the service at the other end of the control socket. A reader
 * thread receives messages and passes each to handle on the main queue, where provider_ and
 * ending_ are used without a lock. Answers carry the request's id and may be sent later, from the
 * provider's completions. Network settings are applied and cleared on a queue of their own. When
 * the socket closes, stopAndExit stops the provider and sets a time limit for the process.
 */
#include "TunnelProviderHost.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "TunnelProtocolCoding.h"
#include "foundation/Log.h"

namespace netext {
namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("com.korvex.netext", "TunnelHost");
    return log;
}

// A missing field and one that is not text both read as empty, so a message without a command ends
// as an unknown one.
std::string textField(const foundation::Dictionary& message, const char* key) {
    auto it = message.find(key);
    const std::string* text = it == message.end() ? nullptr : it->second.toText();
    return text ? *text : std::string();
}

// The device's byte counters from /proc/net/dev, which shows this process's own
// network namespace whatever /sys happens to be mounted from.
std::optional<std::pair<std::uint64_t, std::uint64_t>> deviceCounters(const std::string& device) {
    if (device.empty()) return std::nullopt;
    std::ifstream in("/proc/net/dev");
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        // The table's heading lines have no colon and are skipped here.
        if (colon == std::string::npos) continue;
        auto name = line.substr(0, colon);
        // Names are padded on the left to line up, so "  tun0" has to become "tun0" before it is
        // compared.
        name.erase(0, name.find_first_not_of(' '));
        if (name != device) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t value = 0, received = 0, sent = 0;
        // Of the numbers after the colon, the first is bytes received and the ninth bytes sent;
        // the seven between are read only to get past them.
        for (int i = 0; i < 9 && fields >> value; ++i) {
            if (i == 0) received = value;
            if (i == 8) sent = value;
        }
        // A line that breaks off early gives nothing rather than a false zero for the bytes sent.
        if (!fields) return std::nullopt;
        return std::pair(received, sent);
    }
    return std::nullopt;
}

}  // namespace

TunnelProviderHost::TunnelProviderHost(int controlFd, ProviderFactory factory,
                                       std::shared_ptr<NetworkSettingsApplier> applier, ExitHandler exitHandler)
    : channel_(controlFd), factory_(std::move(factory)), applier_(std::move(applier)),
      exitHandler_(std::move(exitHandler)) {}

TunnelProviderHost::~TunnelProviderHost() {
    channel_.shutdown();
    if (reader_.joinable()) reader_.join();
}

foundation::Expected<void> TunnelProviderHost::verifyStarter() const {
    auto peer = channel_.peer();
    if (!peer) return foundation::fail(peer.error());
    // If the starter has already died, getppid names the process that adopted us, and the check
    // fails too.
    if (peer->uid != ::getuid() || peer->pid != ::getppid())
        return foundation::fail(foundation::Error("NEVPNErrorDomain", 2, "The control socket's peer is not our starter."));
    return {};
}

void TunnelProviderHost::start() {
    // The host must already be owned by a shared_ptr, or this is empty and nothing gets read. Call
    // start once: assigning over a running std::thread ends the program.
    std::weak_ptr<TunnelProviderHost> weak = weak_from_this();
    reader_ = std::thread([weak] {
        if (auto self = weak.lock()) self->readLoop();
    });
}

// Leaves provider_ empty, so commands that come later are handled as if no tunnel had been
// started.
std::shared_ptr<PacketTunnelProvider> TunnelProviderHost::releaseProvider() { return std::move(provider_); }

void TunnelProviderHost::readLoop() {
    for (;;) {
        auto message = channel_.receive();
        if (!message) break;
        std::weak_ptr<TunnelProviderHost> weak = weak_from_this();
        // Holds the host weakly: a command still queued when the host goes is dropped.
        foundation::DispatchQueue::main().async([weak, m = std::move(*message)] {
            if (auto self = weak.lock()) self->handle(m);
        });
    }
    // The service is gone: stop the tunnel, and end the process if the provider does not.
    stopAndExit("Control socket closed");
}

void TunnelProviderHost::stopAndExit(std::string_view why) {
    std::weak_ptr<TunnelProviderHost> weak = weak_from_this();
    foundation::DispatchQueue::main().async([weak, why = std::string(why)] {
        auto self = weak.lock();
        // The first call wins. A socket that closes during a requested stop neither stops the
        // provider again nor sets a second timer.
        if (!self || self->ending_) return;
        self->ending_ = true;
        logger().info("{}; stopping the tunnel", why);
        // With nothing to stop there is no reason to wait out the grace period.
        if (!self->provider_) return self->exitProcess(0);
        self->provider_->stopTunnel(ProviderStopReason::superceded, [] {});
        // The stop's completion above does nothing, so the process ends when the provider calls
        // exitProcess itself, or here after five seconds.
        foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(orphanGracePeriod), [weak] {
            if (auto s = weak.lock()) s->exitProcess(0);
        });
    });
}

void TunnelProviderHost::reply(const foundation::Value& id, std::string_view kind, foundation::Dictionary fields) {
    // Set last, so id and reply replace any fields of the same name.
    fields["id"] = id;
    fields["reply"] = std::string(kind);
    (void)channel_.send(fields);
}

void TunnelProviderHost::handle(const foundation::Dictionary& message) {
    auto idIt = message.find("id");
    // A request without an id is still answered, under id 0.
    foundation::Value id = idIt == message.end() ? foundation::Value(0) : idIt->second;
    auto command = textField(message, "command");
    std::weak_ptr<TunnelProviderHost> weak = weak_from_this();

    if (command == "start") {
        // Goes by provider_ alone, which stays set when startTunnel reports an error: a second
        // start is refused even then. After an unknown class it is still empty, and another start
        // may follow.
        if (provider_) {
            reply(id, "start", {{"error", encodeError(foundation::Error("NEVPNErrorDomain", 3, "The tunnel runs already."))}});
            return;
        }
        auto className = textField(message, "providerClass");
        provider_ = factory_(className);
        if (!provider_) {
            reply(id, "start", {{"error", encodeError(foundation::Error("NEVPNErrorDomain", 1, "Unknown provider class."))}});
            return;
        }
        // Comes before startTunnel so that the provider has its host and configuration by the time
        // it starts.
        provider_->attach(shared_from_this(), decodeProtocol(message));
        foundation::Dictionary options;
        if (auto it = message.find("options"); it != message.end() && it->second.toDictionary())
            options = *it->second.toDictionary();
        // The id is copied into the completion, as the provider may answer long after this message
        // is gone.
        provider_->startTunnel(options, [weak, id](std::optional<foundation::Error> error) {
            auto self = weak.lock();
            if (!self) return;
            foundation::Dictionary fields;
            if (error) fields["error"] = encodeError(*error);
            self->reply(id, "start", std::move(fields));
        });
    } else if (command == "stop") {
        if (!provider_) {
            // Answered before exitProcess, since the exit handler may not return.
            reply(id, "stop");
            exitProcess(0);
            return;
        }
        // The reply waits for the provider to finish stopping; this branch does not end the
        // process itself.
        provider_->stopTunnel(ProviderStopReason::userInitiated, [weak, id] {
            if (auto self = weak.lock()) self->reply(id, "stop");
        });
    } else if (command == "message") {
        auto it = message.find("data");
        const foundation::Data* data = it == message.end() ? nullptr : it->second.toData();
        // Data that is not bytes is treated like a missing provider: a reply without data, so the
        // sender is not left waiting.
        if (!provider_ || !data) {
            reply(id, "message");
            return;
        }
        provider_->handleAppMessage(*data, [weak, id](std::optional<foundation::Data> answer) {
            auto self = weak.lock();
            if (!self) return;
            foundation::Dictionary fields;
            if (answer) fields["data"] = std::move(*answer);
            self->reply(id, "message", std::move(fields));
        });
    } else if (command == "sleep") {
        if (!provider_) return reply(id, "sleep");
        provider_->sleep([weak, id] {
            if (auto self = weak.lock()) self->reply(id, "sleep");
        });
    } else if (command == "wake") {
        // Unlike sleep, wake has no completion to wait for, so the reply follows at once, provider
        // or not.
        if (provider_) provider_->wake();
        reply(id, "wake");
    } else if (command == "statistics") {
        // Stays empty without a provider or when its device is not listed; the missing fields tell
        // the client that there are no counters.
        foundation::Dictionary fields;
        if (provider_)
            if (auto counters = deviceCounters(provider_->packetFlow().interfaceName())) {
                fields["received"] = counters->first;
                fields["sent"] = counters->second;
            }
        reply(id, "statistics", std::move(fields));
    } else {
        reply(id, "error", {{"error", encodeError(foundation::Error("NEVPNErrorDomain", 4, "Unknown command."))}});
    }
}

void TunnelProviderHost::applyTunnelNetworkSettings(const std::string& interfaceName,
                                                    const std::optional<PacketTunnelNetworkSettings>& settings,
                                                    SettingsCompletion completion) {
    // The queued work holds the applier itself and not the host, so it can still run after the
    // host is gone. The completion is called on the settings queue, not on the main one.
    auto applier = applier_;
    settingsQueue_.async([applier, interfaceName, settings, completion = std::move(completion)] {
        auto applied = applier->apply(interfaceName, settings);
        if (!applied) logger().error("Network settings refused: {}", applied.error().localizedDescription());
        if (completion) completion(applied ? std::nullopt : std::optional<foundation::Error>(applied.error()));
    });
}

void TunnelProviderHost::cancelTunnel(const std::optional<foundation::Error>& error) {
    foundation::Dictionary event = {{"event", "cancelled"}};
    if (error) event["error"] = encodeError(*error);
    (void)channel_.send(event);
}

void TunnelProviderHost::reassertingChanged(bool reasserting) {
    (void)channel_.send({{"event", "reasserting"}, {"value", reasserting}});
}

void TunnelProviderHost::exitProcess(int status) {
    auto applier = applier_;
    auto exitHandler = exitHandler_;
    // Waits until the settings are cleared, because the exit handler may end the process. Do not
    // call exitProcess from work on the settings queue, such as a settings completion: it would
    // wait for itself.
    settingsQueue_.sync([applier] { applier->clear(); });
    exitHandler(status);
}

}  // namespace netext
