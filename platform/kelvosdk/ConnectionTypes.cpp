/*
 * Builds connection requests, each factory filling one way to choose a server plus the protocol
 * and leaving the rest at its defaults.
 */
#include "kelvosdk/ConnectionTypes.h"

namespace kelvosdk {

KelvoProperties KelvoProperties::initWithCountry(KelvoCountry country, KelvoProtocol protocol) {
    KelvoProperties p;
    p.country = std::move(country);
    p.protocol = std::move(protocol);
    return p;
}

KelvoProperties KelvoProperties::initWithCity(KelvoCity city, KelvoProtocol protocol) {
    KelvoProperties p;
    p.city = std::move(city);
    p.protocol = std::move(protocol);
    return p;
}

KelvoProperties KelvoProperties::initWithDedicatedHostName(std::string host, KelvoProtocol protocol) {
    KelvoProperties p;
    p.dedicatedHostName = std::move(host);
    p.protocol = std::move(protocol);
    return p;
}

// Sets no country, city or host. Non-empty tags let DialRouting::route replace a protocol that has
// no engine.
KelvoProperties KelvoProperties::initWithProtocol(KelvoProtocol protocol, std::vector<KelvoSmartConnectTag> tags) {
    KelvoProperties p;
    p.protocol = std::move(protocol);
    p.tags = std::move(tags);
    return p;
}

}  // namespace kelvosdk
