/*
 * Maps protocols to and from their raw numbers, slugs and display names through one table, and
 * decodes them from JSON.
 */
#include "VPNProtocol.h"

namespace korvex {
namespace {

struct ProtocolNames {
    std::string_view slug, displayName;
};

// Indexed by the case's raw value, so rows must stay in enum order: names[2] has to be TCP's.
constexpr ProtocolNames names[] = {
    {"IPSEC", "IPSec"}, {"IKEV", "IKEv2"}, {"TCP", "OpenVPN - TCP"}, {"UDP", "OpenVPN - UDP"},
    {"WireGuard", "WireGuard"},
};

}  // namespace

const std::vector<VPNProtocol>& VPNProtocol::excludedProtocols() {
    static const std::vector<VPNProtocol> excluded{TCP};
    return excluded;
}

// Searches the known cases instead of casting, so 5 or -1 gives nothing rather than an invalid
// case.
std::optional<VPNProtocol> VPNProtocol::fromRawValue(std::int64_t rawValue) {
    for (Case c : allCases)
        if (c == rawValue) return VPNProtocol(c);
    return std::nullopt;
}

// "IKEV" finds IKEv2, but "IKEv2" finds nothing here because it is the display name.
std::optional<VPNProtocol> VPNProtocol::fromSlug(std::optional<std::string_view> slug) {
    if (!slug) return std::nullopt;
    for (Case c : allCases)
        if (names[c].slug == *slug) return VPNProtocol(c);
    return std::nullopt;
}

std::optional<VPNProtocol> VPNProtocol::fromDisplayName(std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    for (Case c : allCases)
        if (names[c].displayName == *name) return VPNProtocol(c);
    return std::nullopt;
}

std::string_view VPNProtocol::slug() const { return names[case_].slug; }
std::string_view VPNProtocol::displayName() const { return names[case_].displayName; }

}  // namespace korvex

korvex::VPNProtocol nlohmann::adl_serializer<korvex::VPNProtocol>::from_json(const json& j) {
    // Checked first because get would convert a float: 2.7 would become 2 and decode as TCP.
    if (!j.is_number_integer())
        throw json::type_error::create(302, "VPNProtocol must be an integer raw value", &j);
    auto protocol = korvex::VPNProtocol::fromRawValue(j.get<std::int64_t>());
    if (!protocol) throw json::out_of_range::create(401, "unknown VPNProtocol raw value", &j);
    return *protocol;
}
