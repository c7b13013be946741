/*
 * Pins the three outside forms of each VPN protocol, a number, a slug and a display name, and
 * their conversion in both directions. One test walks a table of the known cases, the other feeds
 * in values that must be refused.
 */
#include "foundation/VPNProtocol.h"

#include <gtest/gtest.h>

#include <unordered_set>

using korvex::VPNProtocol;

TEST(VPNProtocol, CasesCarryTheirRawValueSlugAndDisplayName) {
    struct Row {
        VPNProtocol protocol;
        std::int64_t raw;
        std::string_view slug, name;
    };
    const Row rows[] = {
        {VPNProtocol::IPSec, 0, "IPSEC", "IPSec"},
        {VPNProtocol::IKEv2, 1, "IKEV", "IKEv2"},
        {VPNProtocol::TCP, 2, "TCP", "OpenVPN - TCP"},
        {VPNProtocol::UDP, 3, "UDP", "OpenVPN - UDP"},
        {VPNProtocol::WireGuard, 4, "WireGuard", "WireGuard"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.protocol.rawValue(), row.raw);
        EXPECT_EQ(row.protocol.slug(), row.slug);
        EXPECT_EQ(row.protocol.displayName(), row.name);
        EXPECT_EQ(VPNProtocol::fromRawValue(row.raw), row.protocol);
        EXPECT_EQ(VPNProtocol::fromSlug(row.slug), row.protocol);
        EXPECT_EQ(VPNProtocol::fromDisplayName(row.name), row.protocol);
        // In JSON a protocol is its bare number, so renumbering a case would change the meaning of
        // stored records.
        EXPECT_EQ(nlohmann::json(row.protocol), nlohmann::json(row.raw));
        EXPECT_EQ(nlohmann::json(row.raw).get<VPNProtocol>(), row.protocol);
    }
    EXPECT_EQ(VPNProtocol::excludedProtocols(), std::vector<VPNProtocol>{VPNProtocol::TCP});
    std::unordered_set<VPNProtocol> set(VPNProtocol::allCases.begin(), VPNProtocol::allCases.end());
    // Five distinct members show that allCases covers the five rows above and that no two cases
    // compare equal.
    EXPECT_EQ(set.size(), 5u);
}

TEST(VPNProtocol, ConversionsFromOutsideValuesAreExact) {
    for (std::int64_t raw : {5, -1, 1000}) EXPECT_EQ(VPNProtocol::fromRawValue(raw), std::nullopt);
    EXPECT_EQ(VPNProtocol::fromSlug("ipsec"), std::nullopt);
    // Slugs and display names are separate vocabularies: this is TCP's display name, and UDP below
    // is a slug.
    EXPECT_EQ(VPNProtocol::fromSlug("OpenVPN - TCP"), std::nullopt);
    EXPECT_EQ(VPNProtocol::fromSlug(std::nullopt), std::nullopt);
    EXPECT_EQ(VPNProtocol::fromSlug("IKEV "), std::nullopt);
    EXPECT_EQ(VPNProtocol::fromDisplayName("UDP"), std::nullopt);
    EXPECT_EQ(VPNProtocol::fromDisplayName(std::nullopt), std::nullopt);

    // The first number past the last case, WireGuard with 4.
    EXPECT_THROW(nlohmann::json(5).get<VPNProtocol>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json("TCP").get<VPNProtocol>(), nlohmann::json::exception);
    // Equal in value to TCP's 2, but a floating-point number is refused all the same.
    EXPECT_THROW(nlohmann::json(2.0).get<VPNProtocol>(), nlohmann::json::exception);
}
