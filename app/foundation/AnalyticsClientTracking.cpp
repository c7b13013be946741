/*
 * Sets up, hands out and flushes the analytics client's process-wide main instance. Until such an
 * instance exists, mainInstance gives null and flushMain has nothing to send, so start-up has to
 * call initializeMain first.
 */
#include "AnalyticsClientTracking.h"

#include "BundleConfiguration.h"
#include "KorvexVPNSecrets.h"

namespace korvex {

// The secrets, token and host are resolved before the client is touched, so a failure leaves an
// existing client as it was.
foundation::Expected<void> AnalyticsClientTracking::initializeMain(std::shared_ptr<net::HttpClient> http,
                                                                   std::chrono::duration<double> flushInterval) {
    auto secrets = KorvexVPNSecrets::load();
    if (!secrets) return foundation::fail(secrets.error());
    auto token = secrets->analyticsToken();
    if (!token) return foundation::fail(token.error());
    auto host = secrets->value(AnalyticsHostRole);
    // The second lookup replaces the first one's error, so the caller sees the Info.plist failure
    // when both miss.
    if (!host) host = BundleConfiguration::infoString(AnalyticsHostKey);
    if (!host) return foundation::fail(host.error());
    analytics::Configuration configuration;
    configuration.host = *host;
    configuration.token = *token;
    configuration.flushInterval = flushInterval;
    if (auto existing = analytics::Client::mainInstance()) {
        existing->reconfigure(std::move(configuration));
        return {};
    }
    analytics::Client::setMainInstance(analytics::Client::make(std::move(configuration), std::move(http)));
    return {};
}

// Having no client counts as success, so an exit path need not check whether start-up got that
// far.
bool AnalyticsClientTracking::flushMain(std::chrono::milliseconds timeout) {
    auto client = analytics::Client::mainInstance();
    return !client || client->flushAndWait(timeout);
}

std::shared_ptr<EventTracking> AnalyticsClientTracking::mainInstance() {
    auto client = analytics::Client::mainInstance();
    return client ? std::make_shared<AnalyticsClientTracking>(std::move(client)) : nullptr;
}

}  // namespace korvex
