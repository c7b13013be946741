/*
 * Turns the chosen protocol and the request's options into an ordered list of slugs to dial. A
 * protocol with an engine goes first, with alternatives after it if switching is allowed; one
 * without an engine is replaced by OpenVPN transports or refused.
 */
#include "kelvosdk/DialRouting.h"

#include <algorithm>

namespace kelvosdk {

// The comparison is exact and case-sensitive.
bool DialRouting::hasEngine(std::string_view slug) {
    return slug == "UDP" || slug == "TCP" || slug == "IKEV" || slug == "IPSEC" || slug == "WireGuard";
}

foundation::Expected<std::vector<std::string>> DialRouting::route(
    const KelvoProperties& properties, const std::string& chosen,
    const std::function<bool(const std::string&)>& excluded) {
    const bool maySwitch = properties.enableProtocolSwitch || properties.useLastSuccessfulDialedProtocol;
    std::vector<std::string> route;
    // Skips excluded slugs and those already listed, so the loop below may name the chosen
    // protocol again. With nothing excluded, WireGuard plus switching gives WireGuard, IKEV, UDP,
    // TCP, IPSEC.
    auto add = [&](const std::string& slug) {
        if (!excluded(slug) && std::find(route.begin(), route.end(), slug) == route.end()) route.push_back(slug);
    };
    if (hasEngine(chosen)) {
        add(chosen);
        // The OpenVPN transports switch only to each other: TCP gives TCP, then UDP.
        if (maySwitch && (chosen == "UDP" || chosen == "TCP")) add(chosen == "UDP" ? "TCP" : "UDP");
        // From an IKE protocol the switch goes on in the SDK's order.
        else if (maySwitch)
            for (const char* slug : {"IKEV", "UDP", "TCP", "WireGuard", "IPSEC"})
                if (hasEngine(slug)) add(slug);
        return route;
    }
    const bool chosenBySdk = maySwitch || !properties.tags.empty() || properties.dedicatedHostName.has_value();
    // No switching, tags or dedicated host means the protocol was picked by hand, so the caller
    // gets an error instead of a silent replacement.
    if (!chosenBySdk) {
        auto name = KelvoProtocol::nameForSlug(chosen).value_or(chosen);
        return foundation::fail(foundation::Error("KelvoSDK", UnavailableProtocolCode,
                                                  name + " is not available on this computer"));
    }
    add("UDP");
    if (maySwitch) add("TCP");
    if (route.empty()) return foundation::fail(foundation::Error("KelvoSDK", 5100, "No protocol left to dial"));
    return route;
}

}  // namespace kelvosdk
