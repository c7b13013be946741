/*
 * Sends a dial either to the fallback dialer or to a tunnel run by the service, and keeps in
 * fallbackDialled_ which of them a later pause concerns. An own dial checks the target, connects
 * to the service, composes the configuration and only then starts the tunnel. A failure at one of
 * these steps goes to done and ends the dial.
 */
#include "kelvosdk/ServiceDialer.h"

#include <algorithm>
#include <cctype>

#include "foundation/Log.h"
#include "kelvosdk/SdkError.h"
#include "netext/TunnelClient.h"

namespace kelvosdk {

namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("KelvoSDK", "ServiceDialer");
    return log;
}

}  // namespace

foundation::Error ServiceDialer::dialError(SdkErrorCode code, std::string_view text) {
    return sdkError(code, text);
}

foundation::Error ServiceDialer::dialError(std::int64_t code, std::string_view text) {
    return sdkError(code, text);
}

// A leading '.' or '-' is refused even when extra allows the character: with "._-", "de-1" passes
// and "-de1" does not.
bool ServiceDialer::isPlainName(std::string_view name, std::string_view extra) {
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        // isalnum is undefined for negative values, which a plain char can hold.
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
}

// Members are initialised in declaration order, so engine_ must stay declared ahead of tunnel_,
// which reads it here.
ServiceDialer::ServiceDialer(Engine engine, std::shared_ptr<Dialer> fallback)
    : engine_(std::move(engine)),
      fallback_(std::move(fallback)),
      tunnel_({engine_.name, engine_.statisticsInterval, engine_.stopTimeout}) {}

ServiceDialer::~ServiceDialer() = default;

void ServiceDialer::follow(DialEvents events) {
    // The fallback gets a copy, so this must come before the move.
    if (fallback_) fallback_->follow(events);
    tunnel_.follow(std::move(events));
}

void ServiceDialer::dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) {
    const bool handled = handlesProtocol(target.protocolSlug);
    if (!handled && fallback_) {
        fallbackDialled_ = true;
        fallback_->dial(target, std::move(done));
        return;
    }
    if (!handled) {
        done(foundation::fail(dialError(SdkErrorCode::protocolUnavailable, "This protocol is not available on this computer")));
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
    // The tunnel does not have the client yet, so a refusal here closes it directly.
    auto configuration = configurationFor(target);
    if (!configuration) {
        (*client)->close();
        done(foundation::fail(configuration.error()));
        return;
    }
    // Cleared only now, so a dial refused above leaves an earlier fallback dial within reach of
    // pause and hangUp.
    fallbackDialled_ = false;
    auto dial = tunnel_.begin();
    if (!dial.take(*client)) {
        done(foundation::fail(dialError(SdkErrorCode::dialAbandoned, "The dial was abandoned")));
        return;
    }
    logger().info("Starting the {} tunnel to {} over {}", engine_.name, target.serverIp, target.protocolSlug);
    dial.start(*client, engine_.providerClass,
               {target.providerBundleIdentifier, target.serverAddress, std::move(*configuration)},
               engine_.startFailure, std::move(done));
}

bool ServiceDialer::pause(double seconds) {
    if (fallbackDialled_ && fallback_) return fallback_->pause(seconds);
    // A tunnel that cannot pause keeps running, and nothing reports a pause.
    if (engine_.pausable) tunnel_.pause(seconds);
    return true;
}

void ServiceDialer::hangUp() {
    // The exchange makes a repeated hangUp skip the fallback until it is dialled again.
    if (fallbackDialled_.exchange(false) && fallback_) fallback_->hangUp();
    tunnel_.hangUp();
}

}  // namespace kelvosdk
