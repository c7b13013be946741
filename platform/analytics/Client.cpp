/*
 * Queues analytics events as finished JSON and posts them to the service in batches. track()
 * merges the properties and serialises the event at once, so later changes to identity or super
 * properties do not reach events already queued. flush() takes one batch, and its reply handler
 * either puts that batch back or calls flush() again, which goes on until the queue is empty or a
 * batch is refused. The flushing_ flag keeps a single request under way, and mutex_ guards the
 * queue, the identity and the waiting completions.
 */
#include "Client.h"

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <random>

#include "foundation/Log.h"

namespace analytics {

namespace {

const foundation::Logger logger("analytics", "client");

// Guards mainClient; callers get their own shared_ptr, so replacing the main instance does not
// destroy one still in use.
std::mutex mainMutex;
std::shared_ptr<Client> mainClient;

// Gives 32 random hex digits in groups of 8, 4, 4, 4 and 12, which makes 36 characters with the
// dashes. It has the shape of a UUID, but no digit is set aside for a version.
std::string randomId() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device source;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        id += hex[digit(source)];
    }
    return id;
}

double secondsSince1970(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::optional<nlohmann::json> toJson(const foundation::Value& v) {
    using T = foundation::Value::Type;
    switch (v.type()) {
        case T::Null: return nlohmann::json(nullptr);
        case T::Bool: return nlohmann::json(*v.toBool());
        case T::Integer: return nlohmann::json(*v.toInteger());
        case T::Real: return nlohmann::json(*v.toReal());
        case T::Text: return nlohmann::json(*v.toText());
        case T::Date: return nlohmann::json(v.toDate()->secondsSince1970);
        // Raw bytes have no JSON form, so they are left out: an array of 1, data and 2 becomes
        // [1,2], and a dictionary loses the key.
        case T::Data: return std::nullopt;
        case T::Array: {
            auto array = nlohmann::json::array();
            for (const auto& item : *v.toArray())
                if (auto j = toJson(item)) array.push_back(std::move(*j));
            return array;
        }
        case T::Dictionary: {
            auto object = nlohmann::json::object();
            for (const auto& [key, item] : *v.toDictionary())
                if (auto j = toJson(item)) object[key] = std::move(*j);
            return object;
        }
    }
    return std::nullopt;
}

// The service answers 1 (or {"status": 1} when verbose) for an accepted batch.
bool accepted(const net::HttpResponse& response) {
    if (!response.ok() || response.status < 200 || response.status > 299) return false;
    // With exceptions turned off, text that is not JSON gives a discarded value. That is neither
    // an integer nor an object, so the batch counts as refused.
    auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_number_integer()) return body.get<int>() == 1;
    if (body.is_object() && body.contains("status") && body["status"].is_number_integer())
        return body["status"].get<int>() == 1;
    return false;
}

// Replies may still be on their way from the HTTP worker when a client goes
// away, so they land on one queue that lives as long as the process.
foundation::DispatchQueue& repliesQueue() {
    // Never deleted, so static destruction at exit can't take the queue away from a late reply.
    static auto* queue = new foundation::DispatchQueue("analytics.replies");
    return *queue;
}

}  // namespace

Client::Client(Passkey, Configuration configuration, std::shared_ptr<net::HttpClient> http)
    : configuration_(std::move(configuration)), http_(std::move(http)) {
    // Both ids are equal until identify() sets a different distinct id.
    anonymousId_ = randomId();
    distinctId_ = anonymousId_;
}

std::shared_ptr<Client> Client::make(Configuration configuration, std::shared_ptr<net::HttpClient> http) {
    auto client = std::make_shared<Client>(Passkey{}, std::move(configuration), std::move(http));
    // The timer can't be started in the constructor, because shared_from_this() works only once a
    // shared_ptr owns the client.
    client->startTimer();
    return client;
}

Client::~Client() {
    if (timer_) timer_->invalidate();
}

std::shared_ptr<Client> Client::mainInstance() {
    std::lock_guard lock(mainMutex);
    return mainClient;
}

void Client::setMainInstance(std::shared_ptr<Client> client) {
    std::lock_guard lock(mainMutex);
    mainClient = std::move(client);
}

void Client::reconfigure(Configuration configuration) {
    bool restart = false;
    {
        // The lock must end before startTimer(), which locks the same non-recursive mutex through
        // configuration().
        std::lock_guard lock(mutex_);
        restart = configuration.flushInterval != configuration_.flushInterval;
        configuration_ = std::move(configuration);
    }
    if (!restart) return;
    if (timer_) timer_->invalidate();
    timer_.reset();
    startTimer();
}

Configuration Client::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

void Client::startTimer() {
    const auto interval = configuration().flushInterval;
    // An interval of zero or less means no timer, and events then leave only when flush() is
    // called.
    if (interval.count() <= 0) return;
    // The timer holds a weak pointer, since a shared one would keep the client alive for as long
    // as the timer repeats.
    std::weak_ptr<Client> weak = shared_from_this();
    timer_ = foundation::Timer::scheduled(interval, true, [weak](foundation::Timer&) {
        if (auto self = weak.lock()) self->flush();
    });
}

void Client::setUseIPAddressForGeoLocation(bool use) {
    std::lock_guard lock(mutex_);
    useIP_ = use;
}

void Client::timeEvent(std::string_view event) {
    std::lock_guard lock(mutex_);
    // Timing the same event again before it is tracked starts the measurement anew.
    timedEvents_.insert_or_assign(std::string(event), std::chrono::system_clock::now());
}

// Later sources win: the built-in values come first, then super properties, then the duration,
// then the caller's properties. A caller's "time" thus replaces the current time, but the token is
// written again at the end, so no property can change it.
void Client::track(std::string_view event, std::optional<foundation::Dictionary> properties,
                   std::optional<bool> useIPAddressForGeoLocation) {
    auto now = std::chrono::system_clock::now();
    nlohmann::json props = nlohmann::json::object();
    bool useIP;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        useIP = useIPAddressForGeoLocation.value_or(useIP_);
        token = configuration_.token;
        props["token"] = token;
        props["distinct_id"] = distinctId_;
        props["time"] = secondsSince1970(now);
        // The id is stored in the serialised event, so a batch sent again after a refusal carries
        // the same ids.
        props["$insert_id"] = randomId();
        props["mp_lib"] = "korvex";
        for (const auto& [key, value] : superProperties_)
            if (auto j = toJson(value)) props[key] = std::move(*j);
        // An event timed at 10.0 s and tracked at 12.5 s gets a duration of 2.5. The start is then
        // erased, so the next event of that name has none unless it is timed again.
        if (auto it = timedEvents_.find(event); it != timedEvents_.end()) {
            props["$duration"] = std::chrono::duration<double>(now - it->second).count();
            timedEvents_.erase(it);
        }
    }
    if (properties)
        for (const auto& [key, value] : *properties)
            if (auto j = toJson(value)) props[key] = std::move(*j);
    props["token"] = std::move(token);
    nlohmann::json object{{"event", std::string(event)}, {"properties", std::move(props)}};
    enqueue({object.dump(), useIP});
}

// Takes the lock itself, so callers must not hold it. With a limit of 5000, the 5001st event
// pushes out the oldest.
void Client::enqueue(Event event) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    while (queue_.size() > configuration_.maximumQueued) queue_.pop_front();
}

void Client::identify(std::string_view distinctId, bool, std::function<void()> completion) {
    std::string anonymous;
    {
        std::lock_guard lock(mutex_);
        anonymous = anonymousId_;
        // Set before the track() call below, so the $identify event already goes under the new id
        // and names the anonymous one beside it.
        distinctId_ = std::string(distinctId);
    }
    track("$identify", foundation::Dictionary{{"$identified_id", std::string(distinctId)}, {"$anon_id", anonymous}});
    if (completion) completion();
}

void Client::registerSuperProperties(const foundation::Dictionary& properties) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : properties) superProperties_.insert_or_assign(key, value);
}

void Client::clearSuperProperties() {
    std::lock_guard lock(mutex_);
    superProperties_.clear();
}

// Super properties and queued events stay; the queued ones keep the id they were tracked under.
void Client::reset(std::function<void()> completion) {
    {
        std::lock_guard lock(mutex_);
        anonymousId_ = randomId();
        distinctId_ = anonymousId_;
        timedEvents_.clear();
    }
    if (completion) completion();
}

std::size_t Client::queuedCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::string Client::distinctId() const {
    std::lock_guard lock(mutex_);
    return distinctId_;
}

foundation::Dictionary Client::superProperties() const {
    std::lock_guard lock(mutex_);
    return superProperties_;
}

void Client::flush(std::function<void()> completion) {
    std::vector<Event> batch;
    std::string host;
    {
        std::lock_guard lock(mutex_);
        host = configuration_.host;
        // Stored before the flushing_ check, so a caller that arrives during a request is still
        // told when the running chain ends.
        if (completion) flushWaiters_.push_back(std::move(completion));
        if (flushing_) return;
        // One batch at a time, events of one geolocation choice together, in order.
        while (!queue_.empty() && batch.size() < configuration_.batchSize &&
               (batch.empty() || queue_.front().useIP == batch.front().useIP)) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        if (batch.empty()) {
            auto waiters = std::move(flushWaiters_);
            flushWaiters_.clear();
            for (auto& w : waiters) w();
            return;
        }
        flushing_ = true;
    }
    std::string body = "[";
    // The events are serialised already, so joining them with commas gives a valid array without
    // parsing them again.
    for (std::size_t i = 0; i < batch.size(); ++i) body += (i ? "," : "") + batch[i].json;
    body += "]";
    net::HttpRequest request;
    request.method = "POST";
    // One flag fits the whole batch, because the loop above stops at the first event with the
    // other choice.
    request.url = host + "/track?verbose=1&ip=" + (batch.front().useIP ? "1" : "0");
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json");
    request.body = std::move(body);
    request.timeout = std::chrono::seconds(30);
    net::RequestOptions options;
    options.queue = &repliesQueue();
    std::weak_ptr<Client> weak = shared_from_this();
    // The batch moves into the handler, so the body and address have to be built before this
    // point. If the client is gone when the reply comes, the batch is dropped with the handler.
    http_->send(std::move(request), [weak, batch = std::move(batch)](const net::HttpResponse& response) mutable {
        auto self = weak.lock();
        if (!self) return;
        bool ok = accepted(response);
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(self->mutex_);
            self->flushing_ = false;
            if (!ok) {
                // Pushing to the front in reverse restores the order: a batch of A, B before a
                // queued C becomes A, B, C again. The waiters are released too, since no further
                // batch is sent until the next flush.
                for (auto it = batch.rbegin(); it != batch.rend(); ++it) self->queue_.push_front(std::move(*it));
                waiters = std::move(self->flushWaiters_);
                self->flushWaiters_.clear();
            }
        }
        if (!ok) {
            logger.error("Analytics batch not taken (status {}); kept for the next flush", response.status);
            for (auto& w : waiters) w();
            return;
        }
        // Sends the next batch, or releases the waiters once nothing is left.
        self->flush();
    }, options);
}

// True means the flush came to an end in time, not that the service took the events, since a
// refusal releases the waiters as well. The shared state is owned by the completion too, because
// that may run after a timeout has ended this call.
bool Client::flushAndWait(std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    flush([done, finished] {
        std::lock_guard lock(done->first);
        *finished = true;
        done->second.notify_all();
    });
    std::unique_lock lock(done->first);
    return done->second.wait_for(lock, timeout, [&] { return *finished; });
}

}  // namespace analytics
