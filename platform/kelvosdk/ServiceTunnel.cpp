/*
 * Runs one engine's tunnel through the network-extension service and turns the service's callbacks
 * into dial events. A dial goes through begin(), take() and start() in that order, all on one
 * shared State guarded by its mutex. A session number, raised by a new dial, a hang-up and the
 * destructor, tells current work from stale: callbacks carry the number they were made with and
 * leave the state alone when it differs. They hold State weakly and do not refer to the
 * ServiceTunnel. A timer thread asks for the traffic counters. Event handlers are copied under the
 * mutex and called after its release.
 */
#include "kelvosdk/ServiceTunnel.h"

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/Log.h"
#include "kelvosdk/SdkError.h"
#include "netext/MessageChannel.h"
#include "netext/TunnelClient.h"

namespace kelvosdk {

namespace {

const foundation::Logger& serviceTunnelLogger() {
    static const foundation::Logger log("KelvoSDK", "ServiceTunnel");
    return log;
}

// A missing key and a value that is not text both give an empty string, which matches none of the
// names onEvent() compares with.
std::string textField(const foundation::Dictionary& event, const char* key) {
    auto it = event.find(key);
    const std::string* text = it == event.end() ? nullptr : it->second.toText();
    return text ? *text : std::string();
}

}  // namespace

// Owned jointly by the ServiceTunnel and its Dials, so a dial's thread can outlive the tunnel
// object. The name is repeated here from the options so that client callbacks can log without
// reaching that object.
struct ServiceTunnel::State {
    // A dial moves to preparing in begin(), to starting in take() and to up once the start is
    // answered without error; up and reasserting may then alternate. Only these last two can be
    // reported as dropped, so a failure while starting reaches the caller through start()'s done.
    enum class Phase { idle, preparing, starting, up, reasserting };

    explicit State(std::string name) : name(std::move(name)) {}

    const std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    // Handlers given to follow() wait here until take() copies them into events, so a running
    // tunnel keeps the ones it started with.
    DialEvents next;
    DialEvents events;
    std::shared_ptr<netext::TunnelClient> client;
    // Equal to a Dial's own number only while that dial is current.
    std::uint64_t session = 0;
    Phase phase = Phase::idle;
    bool stopping = false;
    // The reason from the latest cancelled event that carried an error, handed to the dropped
    // handler; begin() clears it for the next dial.
    std::optional<foundation::Error> cancellation;
};

// The name comes from options_, as the parameter has been moved from; this needs options_ declared
// before state_. The thread starts in the body, when both are ready, and uses this, so the
// destructor has to join it before the members go.
ServiceTunnel::ServiceTunnel(Options options) : options_(std::move(options)), state_(std::make_shared<State>(options_.name)) {
    ticker_ = std::thread([this] { tick(); });
}

ServiceTunnel::~ServiceTunnel() {
    std::shared_ptr<netext::TunnelClient> client;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // With the number raised, callbacks still under way are stale, so closing on purpose is
        // not reported as a drop.
        ++state_->session;
        client = std::move(state_->client);
    }
    // The mutex is already released: tick() must take it again to see stopping, and joining while
    // holding it would deadlock.
    state_->wake.notify_all();
    ticker_.join();
    if (client) client->close();
}

void ServiceTunnel::follow(DialEvents events) {
    std::lock_guard lock(state_->mutex);
    state_->next = std::move(events);
}

ServiceTunnel::Dial ServiceTunnel::begin() {
    std::lock_guard lock(state_->mutex);
    // An earlier dial's client stays in State until take(), hangUp() or the destructor removes it.
    // Its events are ignored meanwhile, and in this phase the timer does not ask for its counters.
    state_->phase = State::Phase::preparing;
    state_->cancellation.reset();
    return Dial(state_, ++state_->session);
}

void ServiceTunnel::Dial::abandon() const {
    std::lock_guard lock(state_->mutex);
    // A stale dial must not reset the phase of the one that followed it. The number stays, so the
    // same dial may still take() a connection later.
    if (session_ == state_->session) state_->phase = State::Phase::idle;
}

bool ServiceTunnel::Dial::take(const std::shared_ptr<netext::TunnelClient>& client) const {
    std::shared_ptr<netext::TunnelClient> previous;
    {
        std::lock_guard lock(state_->mutex);
        if (session_ != state_->session || state_->stopping) {
            client->close();
            return false;
        }
        // The earlier client is carried out of the lock to be closed, unless the caller handed in
        // the same one again, which closing would cut off.
        previous = std::exchange(state_->client, client);
        state_->events = state_->next;
        state_->phase = State::Phase::starting;
    }
    if (previous && previous != client) previous->close();
    return true;
}

void ServiceTunnel::Dial::start(const std::shared_ptr<netext::TunnelClient>& client, const std::string& providerClass,
                                const netext::TunnelProviderProtocol& protocol,
                                std::function<foundation::Error(const foundation::Error&)> translate,
                                std::function<void(foundation::Expected<void>)> done) const {
    // A strong pointer would form a ring, as State owns the client and the client holds these
    // callbacks.
    std::weak_ptr<State> weak = state_;
    auto session = session_;
    // Set before the start, so that early events of the starting tunnel are not missed.
    client->setEventHandler([weak, session](const foundation::Dictionary& event) {
        if (auto state = weak.lock()) onEvent(state, session, event);
    });
    client->startTunnel(providerClass, protocol, {},
                        [weak, session, translate = std::move(translate),
                         done = std::move(done)](std::optional<foundation::Error> error) {
                            // Translated first, so that the log and done both get the translated
                            // error.
                            if (error && translate) error = translate(*error);
                            auto state = weak.lock();
                            if (!state) return done(foundation::fail(sdkError(SdkErrorCode::dialAbandoned, "The dial was abandoned")));
                            std::shared_ptr<netext::TunnelClient> failed;
                            {
                                std::lock_guard lock(state->mutex);
                                // Only the current dial, still waiting for its start, may move the
                                // phase; a stale one leaves phase and client alone, though done
                                // still gets the start's answer. A failed start gives up the
                                // client but keeps the session number, which lets WireGuardDialer
                                // go through take() and start() again with the same Dial.
                                if (session == state->session && state->phase == State::Phase::starting) {
                                    state->phase = error ? State::Phase::idle : State::Phase::up;
                                    if (error) failed = std::move(state->client);
                                }
                            }
                            if (failed) failed->close();
                            if (error) {
                                serviceTunnelLogger().error("The {} tunnel did not start: {}", state->name,
                                               error->localizedDescription());
                                return done(foundation::fail(*error));
                            }
                            done({});
                        });
}

void ServiceTunnel::onEvent(const std::shared_ptr<State>& state, std::uint64_t session,
                            const foundation::Dictionary& event) {
    using Phase = State::Phase;
    auto kind = textField(event, "event");
    auto status = textField(event, "status");
    std::function<void()> report;
    std::shared_ptr<netext::TunnelClient> ended;
    {
        std::lock_guard lock(state->mutex);
        if (session != state->session) return;
        if (kind == "cancelled") {
            auto it = event.find("error");
            if (it != event.end() && it->second.toDictionary())
                state->cancellation = netext::decodeError(*it->second.toDictionary());
        }
        // A tunnel that cancelled itself carries nothing more: the drop is reported
        // now, not once its process has ended.
        if ((kind == "cancelled" || kind == "exited" || kind == "closed" ||
             (kind == "status" && status == "disconnected")) &&
            (state->phase == Phase::up || state->phase == Phase::reasserting)) {
            // Leaving the running phases here keeps the drop to one report: when exited or closed
            // follows cancelled, it finds idle and does nothing more.
            state->phase = Phase::idle;
            ended = std::move(state->client);
            if (auto dropped = state->events.dropped)
                report = [dropped, reason = state->cancellation] { dropped(reason); };
        } else if (kind == "status" && status == "reasserting" && state->phase == Phase::up) {
            state->phase = Phase::reasserting;
            if (auto redialing = state->events.redialing) report = [redialing] { redialing(std::nullopt); };
        } else if (kind == "status" && status == "connected" && state->phase == Phase::reasserting) {
            state->phase = Phase::up;
            report = state->events.restored;
        }
    }
    // Both run with the mutex released, so an event raised by the close, or a handler that calls
    // back into this tunnel, can take it without deadlock.
    if (ended) ended->close();
    if (report) report();
}

void ServiceTunnel::tick() {
    using Phase = State::Phase;
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
        // Sleeps one interval; the predicate ends the wait early when the destructor sets
        // stopping, and keeps a spurious wake from shortening it.
        state_->wake.wait_for(lock, options_.statisticsInterval, [&] { return state_->stopping; });
        if (state_->stopping || (state_->phase != Phase::up && state_->phase != Phase::reasserting) ||
            !state_->client)
            continue;
        auto client = state_->client;
        auto session = state_->session;
        std::weak_ptr<State> weak = state_;
        // Released so that a reply given during the call can lock the mutex. The reply compares
        // the session again, because the dial may have changed meanwhile.
        lock.unlock();
        client->statistics([weak, session](std::optional<std::pair<std::uint64_t, std::uint64_t>> counters) {
            auto state = weak.lock();
            if (!state || !counters) return;
            std::function<void(std::uint64_t, std::uint64_t)> transmitted;
            {
                std::lock_guard inner(state->mutex);
                if (session != state->session) return;
                transmitted = state->events.transmitted;
            }
            if (transmitted) transmitted(counters->first, counters->second);
        });
        // After a hang-up this may be the last reference, so it is dropped before the mutex is
        // taken again.
        client.reset();
        lock.lock();
    }
}

void ServiceTunnel::pause(double seconds) {
    std::shared_ptr<netext::TunnelClient> client;
    std::uint64_t session;
    {
        std::lock_guard lock(state_->mutex);
        // A tunnel that is reasserting does not count as running here: the request is dropped
        // without a report.
        if (state_->phase != State::Phase::up || !state_->client) return;
        client = state_->client;
        session = state_->session;
    }
    // For 60 seconds the message is {"action":"PAUSE","time":60.0}.
    auto message = nlohmann::json{{"action", "PAUSE"}, {"time", seconds}}.dump();
    std::weak_ptr<State> weak = state_;
    client->sendProviderMessage(
        foundation::Data(message.begin(), message.end()), [weak, session](std::optional<foundation::Data> reply) {
            auto state = weak.lock();
            if (!state) return;
            std::string answer = reply ? std::string(reply->begin(), reply->end()) : std::string();
            std::function<void()> paused;
            {
                std::lock_guard lock(state->mutex);
                if (session != state->session) return;
                paused = state->events.paused;
            }
            // A missing reply has become an empty string and fails this exact comparison like any
            // other answer; the paused handler is then not run.
            if (answer != "success|paused") {
                serviceTunnelLogger().error("The tunnel did not pause: {}", answer);
                return;
            }
            if (paused) paused();
        });
}

void ServiceTunnel::hangUp() {
    std::shared_ptr<netext::TunnelClient> client;
    {
        std::lock_guard lock(state_->mutex);
        // Raised before the stop is requested, so the events it causes are stale and not reported
        // as a drop. A dial still preparing becomes stale too, and its take() will refuse.
        ++state_->session;
        state_->phase = State::Phase::idle;
        client = std::move(state_->client);
    }
    if (!client) return;
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool stopped = false;
    };
    // Shared with the callback, because a confirmation after the timeout arrives when this
    // function has already returned.
    auto wait = std::make_shared<Wait>();
    client->stopTunnel([wait] {
        std::lock_guard lock(wait->mutex);
        wait->stopped = true;
        wait->done.notify_all();
    });
    {
        std::unique_lock lock(wait->mutex);
        // The predicate covers a confirmation that came before the wait began. After a timeout the
        // connection is closed all the same.
        if (!wait->done.wait_for(lock, options_.stopTimeout, [&] { return wait->stopped; }))
            serviceTunnelLogger().error("The {} tunnel did not confirm its stop in time", options_.name);
    }
    client->close();
}

}  // namespace kelvosdk
