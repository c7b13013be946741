#include "kelvosdk/ServiceDialer.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/Log.h"
#include "netext/MessageChannel.h"
#include "netext/TunnelClient.h"

namespace kelvosdk {

namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("KelvoSDK", "ServiceDialer");
    return log;
}

std::string textField(const foundation::Dictionary& event, const char* key) {
    auto it = event.find(key);
    const std::string* text = it == event.end() ? nullptr : it->second.toText();
    return text ? *text : std::string();
}

}  // namespace

struct ServiceDialer::State {
    enum class Phase { idle, starting, up, reasserting };

    std::mutex mutex;
    std::condition_variable wake;
    DialEvents next;
    DialEvents events;
    std::shared_ptr<netext::TunnelClient> client;
    std::uint64_t session = 0;
    Phase phase = Phase::idle;
    bool fallbackDialled = false;
    std::optional<foundation::Error> cancellation;
};

foundation::Error ServiceDialer::dialError(std::int64_t code, std::string_view text) {
    return foundation::Error("KelvoSDK", code, text);
}

bool ServiceDialer::isPlainName(std::string_view name, std::string_view extra) {
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
}

ServiceDialer::ServiceDialer(Engine engine, std::shared_ptr<Dialer> fallback)
    : engine_(std::move(engine)), fallback_(std::move(fallback)), state_(std::make_shared<State>()) {
    ticker_ = std::thread([this] { tick(); });
}

ServiceDialer::~ServiceDialer() {
    std::shared_ptr<netext::TunnelClient> client;
    {
        std::lock_guard lock(state_->mutex);
        stopping_ = true;
        ++state_->session;
        client = std::move(state_->client);
    }
    state_->wake.notify_all();
    ticker_.join();
    // Hanging up on the service stops the tunnel.
    if (client) client->close();
}

void ServiceDialer::follow(DialEvents events) {
    if (fallback_) fallback_->follow(events);
    std::lock_guard lock(state_->mutex);
    state_->next = std::move(events);
}

void ServiceDialer::dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) {
    const bool handled = handlesProtocol(target.protocolSlug);
    if (!handled && fallback_) {
        {
            std::lock_guard lock(state_->mutex);
            state_->fallbackDialled = true;
        }
        fallback_->dial(target, std::move(done));
        return;
    }
    if (!handled) {
        done(foundation::fail(dialError(5107, "This protocol is not available on this computer")));
        return;
    }
    if (auto checked = precheck(target); !checked) {
        done(foundation::fail(checked.error()));
        return;
    }
    // Without the root services nothing can be dialled, and that is what the user has to mend.
    auto client = netext::TunnelClient::connect(engine_.serviceSocket);
    if (!client) {
        done(foundation::fail(dialError(ServiceMissingCode,
                                        "The KorvexVPN root services are not running. Install them with "
                                        "\"sudo scripts/install-services\", then connect again.")
                                  .withUnderlying(client.error())));
        return;
    }
    auto configuration = configurationFor(target);
    if (!configuration) {
        (*client)->close();
        done(foundation::fail(configuration.error()));
        return;
    }
    std::uint64_t session;
    std::shared_ptr<netext::TunnelClient> previous;
    {
        std::lock_guard lock(state_->mutex);
        state_->fallbackDialled = false;
        session = ++state_->session;
        previous = std::exchange(state_->client, *client);
        state_->events = state_->next;
        state_->phase = State::Phase::starting;
        state_->cancellation.reset();
    }
    if (previous) previous->close();
    std::weak_ptr<State> weak = state_;
    (*client)->setEventHandler([weak, session](const foundation::Dictionary& event) {
        if (auto state = weak.lock()) onEvent(state, session, event);
    });
    logger().info("Starting the {} tunnel to {} over {}", engine_.name, target.serverIp, target.protocolSlug);
    (*client)->startTunnel(engine_.providerClass,
                           {target.providerBundleIdentifier, target.serverAddress, std::move(*configuration)}, {},
                           [weak, engine = engine_.name, translate = engine_.startError, session,
                            done = std::move(done)](std::optional<foundation::Error> error) {
                               if (error && translate) error = translate(*error);
                               if (auto state = weak.lock()) started(state, engine, session, std::move(error), done);
                               else done(foundation::fail(dialError(5105, "The dial was abandoned")));
                           });
}

void ServiceDialer::started(const std::shared_ptr<State>& state, const std::string& engine, std::uint64_t session,
                            std::optional<foundation::Error> error,
                            const std::function<void(foundation::Expected<void>)>& done) {
    std::shared_ptr<netext::TunnelClient> failed;
    {
        std::lock_guard lock(state->mutex);
        if (session == state->session && state->phase == State::Phase::starting) {
            state->phase = error ? State::Phase::idle : State::Phase::up;
            if (error) failed = std::move(state->client);
        }
    }
    if (failed) failed->close();
    if (error) {
        logger().error("The {} tunnel did not start: {}", engine, error->localizedDescription());
        done(foundation::fail(*error));
        return;
    }
    done({});
}

void ServiceDialer::onEvent(const std::shared_ptr<State>& state, std::uint64_t session,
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
    if (ended) ended->close();
    if (report) report();
}

void ServiceDialer::tick() {
    using Phase = State::Phase;
    std::unique_lock lock(state_->mutex);
    while (!stopping_) {
        state_->wake.wait_for(lock, engine_.statisticsInterval, [&] { return stopping_; });
        if (stopping_ || (state_->phase != Phase::up && state_->phase != Phase::reasserting) || !state_->client)
            continue;
        auto client = state_->client;
        auto session = state_->session;
        std::weak_ptr<State> weak = state_;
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
        client.reset();
        lock.lock();
    }
}

bool ServiceDialer::pause(double seconds) {
    std::shared_ptr<netext::TunnelClient> client;
    std::uint64_t session;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->fallbackDialled && fallback_) return fallback_->pause(seconds);
        // A tunnel that cannot pause keeps running, and nothing reports a pause.
        if (!engine_.pausable || state_->phase != State::Phase::up || !state_->client) return true;
        client = state_->client;
        session = state_->session;
    }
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
            if (answer != "success|paused") {
                logger().error("The tunnel did not pause: {}", answer);
                return;
            }
            if (paused) paused();
        });
    return true;
}

void ServiceDialer::hangUp() {
    std::shared_ptr<netext::TunnelClient> client;
    bool fallback;
    {
        std::lock_guard lock(state_->mutex);
        fallback = state_->fallbackDialled;
        state_->fallbackDialled = false;
        ++state_->session;
        state_->phase = State::Phase::idle;
        client = std::move(state_->client);
    }
    if (fallback && fallback_) fallback_->hangUp();
    if (!client) return;
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool stopped = false;
    };
    auto wait = std::make_shared<Wait>();
    client->stopTunnel([wait] {
        std::lock_guard lock(wait->mutex);
        wait->stopped = true;
        wait->done.notify_all();
    });
    {
        std::unique_lock lock(wait->mutex);
        if (!wait->done.wait_for(lock, engine_.stopTimeout, [&] { return wait->stopped; }))
            logger().error("The tunnel did not confirm its stop in time");
    }
    client->close();
}

}  // namespace kelvosdk
