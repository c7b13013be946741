/*
 * Answers the app's questions about places from the inventory, the current connection or a probe.
 * Each call first copies its script under mutex_: a scripted error goes to errorBlock, a scripted
 * answer to success, and an unset script leads to the real lookup. Callbacks run after the lock is
 * released, on the queue that did the work.
 */
#include "kelvosdk/KelvoManager.h"

#include <utility>

#include "kelvosdk/SdkError.h"

// The inventory's answers: countries, the recommended and the connected location, dedicated IPs.
namespace kelvosdk {

// The inventory is copied only when no script is set, and the app receives its own list. A
// scripted answer may be an empty optional, which is passed on as it is.
void KelvoManager::getCountriesWithSuccess(std::function<void(std::optional<std::vector<KelvoCountry>>)> success,
                                           ErrorBlock errorBlock) {
    queue_.async([self = shared_from_this(), success = std::move(success), errorBlock = std::move(errorBlock)] {
        decltype(self->countriesScript_) script;
        std::vector<KelvoCountry> countries;
        {
            std::lock_guard lock(self->mutex_);
            script = self->countriesScript_;
            if (std::holds_alternative<std::monostate>(script)) countries = self->inventoryLocked().countries;
        }
        if (auto* failure = std::get_if<std::optional<foundation::Error>>(&script)) {
            if (errorBlock) errorBlock(*failure);
        } else if (auto* answer = std::get_if<std::optional<std::vector<KelvoCountry>>>(&script)) {
            if (success) success(*answer);
        } else if (success) {
            success(std::move(countries));
        }
    });
}

// resolve and locationOf lock mutex_ themselves, so they run after the script has been copied and
// the lock released.
void KelvoManager::getRecommendedLocation(LocationBlock success, ErrorBlock errorBlock) {
    queue_.async([self = shared_from_this(), success = std::move(success), errorBlock = std::move(errorBlock)] {
        decltype(self->recommendedScript_) script;
        std::optional<KelvoLocation> location;
        {
            std::lock_guard lock(self->mutex_);
            script = self->recommendedScript_;
        }
        if (auto* failure = std::get_if<std::optional<foundation::Error>>(&script)) {
            if (errorBlock) errorBlock(*failure);
            return;
        }
        if (auto* answer = std::get_if<std::optional<KelvoLocation>>(&script)) {
            location = *answer;
        } else {
            foundation::Error failure;
            // The fastest data centre of all: a request without tags keeps every one.
            if (auto target = self->resolve(KelvoProperties::initWithProtocol(KelvoProtocol("UDP"), {}), failure))
                location = self->locationOf(*target);
        }
        // If resolve finds nothing, its error is dropped and success is called with an empty
        // location. errorBlock hears of scripted failures alone.
        if (success) success(location);
    });
}

// connected_ stays set while a tunnel is Reasserting, so a location is still given then. Without a
// connection the answer is the notConnected error, unless a script decides otherwise.
void KelvoManager::getConnectedLocation(LocationBlock success, ErrorBlock errorBlock) {
    queue_.async([self = shared_from_this(), success = std::move(success), errorBlock = std::move(errorBlock)] {
        decltype(self->connectedLocationScript_) script;
        std::optional<Target> connected;
        {
            std::lock_guard lock(self->mutex_);
            script = self->connectedLocationScript_;
            connected = self->connected_;
        }
        if (auto* failure = std::get_if<std::optional<foundation::Error>>(&script)) {
            if (errorBlock) errorBlock(*failure);
            return;
        }
        if (auto* answer = std::get_if<std::optional<KelvoLocation>>(&script)) {
            if (success) success(*answer);
            return;
        }
        if (!connected) {
            if (errorBlock) errorBlock(sdkError(SdkErrorCode::notConnected, "Not connected"));
            return;
        }
        if (success) success(self->locationOf(*connected));
    });
}

// Runs on probes_, since the measurement may have to wait for the network. The lambda is mutable
// because it fills in its own copy of ping and then moves it out.
void KelvoManager::pingDedicatedIPServer(KelvoDedicatedIPServerPing ping,
                                         std::function<void(std::optional<KelvoDedicatedIPServerPing>)> success,
                                         ErrorBlock errorBlock) {
    probes_.async([self = shared_from_this(), ping = std::move(ping), success = std::move(success),
                   errorBlock = std::move(errorBlock)]() mutable {
        decltype(self->pingScript_) script;
        {
            std::lock_guard lock(self->mutex_);
            script = self->pingScript_;
        }
        if (auto* failure = std::get_if<std::optional<foundation::Error>>(&script)) {
            if (errorBlock) errorBlock(*failure);
            return;
        }
        if (auto* answer = std::get_if<std::optional<KelvoDedicatedIPServerPing>>(&script)) {
            if (success) success(*answer);
            return;
        }
        // The IP is preferred, with the server address in its place when there is none. A result
        // of 0 means the probe failed: ping keeps the latency it came with, and success is called
        // all the same.
        auto latency = self->latencyOf(ping.serverIP.value_or(ping.serverAddress));
        if (latency != 0) ping.latency = latency;
        if (success) success(std::move(ping));
    });
}

}  // namespace kelvosdk
