#pragma once

// EventTracking over the analytics client.

#include <chrono>
#include <memory>

#include "analytics/Client.h"
#include "foundation/Error.h"
#include "foundation/EventTracking.h"
#include "net/HttpClient.h"

namespace korvex {

class AnalyticsClientTracking final : public EventTracking {
public:
    explicit AnalyticsClientTracking(std::shared_ptr<analytics::Client> client) : client_(std::move(client)) {}

    static constexpr std::string_view AnalyticsHostKey = "Analytics Host";
    // The secrets file may point the ingestion host elsewhere (the demo run's local backend).
    static constexpr std::string_view AnalyticsHostRole = "analyticsHost";

    // Makes the client's main instance once per run: the project token from the
    // secrets file, the host from the secrets file or else the Info.plist. Run again,
    // it re-applies the configuration to the same client, so the identification and
    // the queued events stay.
    static foundation::Expected<void> initializeMain(std::shared_ptr<net::HttpClient> http,
                                                     std::chrono::duration<double> flushInterval);
    // Over the client's main instance; null when start-up has not made one.
    static std::shared_ptr<EventTracking> mainInstance();
    // For exit: sends what the main instance holds, waiting at most the timeout.
    static bool flushMain(std::chrono::milliseconds timeout);

    void setUseIPAddressForGeoLocation(bool use) override { client_->setUseIPAddressForGeoLocation(use); }
    void timeEvent(std::string_view event) override { client_->timeEvent(event); }
    void track(std::string_view event, std::optional<foundation::Dictionary> properties,
               std::optional<bool> useIPAddressForGeoLocation) override {
        client_->track(event, std::move(properties), useIPAddressForGeoLocation);
    }
    void identify(std::string_view distinctId, bool usePeople, std::function<void()> completion) override {
        client_->identify(distinctId, usePeople, std::move(completion));
    }
    void registerSuperProperties(const foundation::Dictionary& properties) override {
        client_->registerSuperProperties(properties);
    }
    void clearSuperProperties() override { client_->clearSuperProperties(); }
    void reset(std::function<void()> completion) override { client_->reset(std::move(completion)); }

private:
    std::shared_ptr<analytics::Client> client_;
};

}  // namespace korvex
