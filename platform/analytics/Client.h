#pragma once

// A small Mixpanel ingestion client: events wait in a queue with the super
// properties of the moment they were tracked, and go to <host>/track in
// batches, every flush interval (a main-queue timer) and when asked, e.g. at
// exit. A batch the service did not take stays queued for the next flush. The
// project token is configuration from the secrets file and is never logged.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DispatchQueue.h"
#include "foundation/Timer.h"
#include "foundation/Value.h"
#include "net/HttpClient.h"

namespace analytics {

struct Configuration {
    std::string host;   // "https://api.example", no trailing slash needed
    std::string token;  // the project token
    std::chrono::duration<double> flushInterval{60.0};
    std::size_t batchSize = 50;
    std::size_t maximumQueued = 5000;  // the oldest events go first beyond it
};

class Client final : public std::enable_shared_from_this<Client> {
    struct Passkey {};

public:
    Client(Passkey, Configuration configuration, std::shared_ptr<net::HttpClient> http);
    // Starts the flush timer on the main queue.
    static std::shared_ptr<Client> make(Configuration configuration, std::shared_ptr<net::HttpClient> http);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The process-wide main instance that start-up initialises.
    static std::shared_ptr<Client> mainInstance();
    static void setMainInstance(std::shared_ptr<Client> client);

    // Takes a new host, token and limits, keeping the queue and the identification;
    // a changed flush interval restarts the timer.
    void reconfigure(Configuration configuration);
    Configuration configuration() const;

    void setUseIPAddressForGeoLocation(bool use);
    void timeEvent(std::string_view event);
    void track(std::string_view event, std::optional<foundation::Dictionary> properties,
               std::optional<bool> useIPAddressForGeoLocation = std::nullopt);
    void identify(std::string_view distinctId, bool usePeople, std::function<void()> completion);
    void registerSuperProperties(const foundation::Dictionary& properties);
    void clearSuperProperties();
    // Forgets the identification: later events go under a new anonymous id.
    void reset(std::function<void()> completion);

    // Sends what is queued; the completion runs when every batch has answered.
    void flush(std::function<void()> completion = {});
    // For exit: sends what is queued and waits up to the timeout for the answers.
    bool flushAndWait(std::chrono::milliseconds timeout);

    std::size_t queuedCount() const;
    std::string distinctId() const;
    foundation::Dictionary superProperties() const;

private:
    struct Event {
        std::string json;  // the whole event object
        bool useIP;
    };
    void enqueue(Event event);
    void startTimer();

    Configuration configuration_;
    std::shared_ptr<net::HttpClient> http_;
    std::shared_ptr<foundation::Timer> timer_;

    mutable std::mutex mutex_;
    bool useIP_ = true;
    std::string distinctId_;
    std::string anonymousId_;
    foundation::Dictionary superProperties_;
    std::map<std::string, std::chrono::system_clock::time_point, std::less<>> timedEvents_;
    std::deque<Event> queue_;
    bool flushing_ = false;
    std::vector<std::function<void()>> flushWaiters_;
};

}  // namespace analytics
