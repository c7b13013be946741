#include "AnalyticsClientTracking.h"

#include "BundleConfiguration.h"
#include "KorvexVPNSecrets.h"

namespace korvex {

foundation::Expected<void> AnalyticsClientTracking::initializeMain(std::shared_ptr<net::HttpClient> http,
                                                                   std::chrono::duration<double> flushInterval) {
    auto secrets = KorvexVPNSecrets::load();
    if (!secrets) return foundation::fail(secrets.error());
    auto token = secrets->analyticsToken();
    if (!token) return foundation::fail(token.error());
    auto host = BundleConfiguration::infoString(AnalyticsHostKey);
    if (!host) return foundation::fail(host.error());
    analytics::Configuration configuration;
    configuration.host = *host;
    configuration.token = *token;
    configuration.flushInterval = flushInterval;
    analytics::Client::setMainInstance(analytics::Client::make(std::move(configuration), std::move(http)));
    return {};
}

std::shared_ptr<EventTracking> AnalyticsClientTracking::mainInstance() {
    auto client = analytics::Client::mainInstance();
    return client ? std::make_shared<AnalyticsClientTracking>(std::move(client)) : nullptr;
}

}  // namespace korvex
