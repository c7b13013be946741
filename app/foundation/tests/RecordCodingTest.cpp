/*
 * Pins the JSON form of several records and the names of enums and analytics events. Records are
 * turned into plain JSON and decoded again from text, and the decode helper turns a failure into
 * an empty optional, so a refused document can be checked like any other result. Most record tests
 * pair an accepted document with one that lacks a key or has a value of the wrong type.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/ActiveAddon.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/ConnectionAttribution.h"
#include "foundation/DedicatedIPHost.h"
#include "foundation/Domain.h"
#include "foundation/KelvoCountry.h"
#include "foundation/LoginMethod.h"
#include "foundation/UpdateAvailable.h"
#include "foundation/VPNAccount.h"

using namespace korvex;
using nlohmann::json;

namespace {

// The plain document of a record, whose keys nlohmann sorts.
template <class T>
json plain(const T& record) {
    // Goes through ordered_json, then into json, so that comparing with a parsed literal doesn't
    // depend on the order in which a record writes its keys.
    return json(nlohmann::ordered_json(record));
}

template <class T>
std::optional<T> decode(const std::string& text) {
    try {
        // Malformed text, a missing key and a wrong type all throw types derived from
        // json::exception. Any other exception still escapes and fails the test.
        return json::parse(text).get<T>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

TEST(RecordCoding, VPNAccountUsesItsOwnKeysAndNeedsAllSix) {
    // isSelected is true here but has no key in the document, so it comes back false after
    // decoding.
    VPNAccount account{"vpn1", "active", "monthly", "stripe", "2027-01-01", "", true};
    json j = plain(account);
    EXPECT_EQ(j, json::parse(R"({"vpnusername":"vpn1","status":"active","billingCycle":"monthly",
        "paymentGateway":"stripe","expiry":"2027-01-01","expiryReason":""})"));
    auto back = decode<VPNAccount>(j.dump());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isSelected);
    EXPECT_EQ(back->username, "vpn1");
    // An empty expiryReason was accepted above. Removing the key is what makes decoding fail.
    j.erase("expiryReason");
    EXPECT_FALSE(decode<VPNAccount>(j.dump()));
}

TEST(RecordCoding, DedicatedIPHostNeedsFourStrings) {
    auto host = decode<DedicatedIPHost>(R"({"dns":"d.example","protocol":"udp","server_type":"openvpn","port_number":"1194"})");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->serverProtocol, "udp");
    EXPECT_EQ(plain(*host)["port_number"], "1194");
    // The port is text on the wire: the number 1194 is refused, not converted.
    EXPECT_FALSE(decode<DedicatedIPHost>(R"({"dns":"d","protocol":"udp","server_type":"o","port_number":1194})"));
    EXPECT_FALSE(decode<DedicatedIPHost>(R"({"dns":"d","protocol":"udp","server_type":"o"})"));
}

TEST(RecordCoding, DomainStripsSlashesAndScheme) {
    // One address has a scheme and a trailing slash and the other has neither: the first is
    // reduced to its host, the second stays as it is.
    auto domain = decode<Domain>(R"({"authTokenUrl":"https://auth.example.test/","servicesUrl":"api.example.test"})");
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->authTokenUrl, "auth.example.test");
    EXPECT_EQ(domain->servicesUrl, "api.example.test");
    EXPECT_FALSE(decode<Domain>(R"({"authTokenUrl":"a"})"));
}

TEST(RecordCoding, AttributionEnumsReadExactly) {
    EXPECT_EQ(fromRawValue<SelectedInterface>("SwitchServer"), SelectedInterface::SwitchServer);
    // Neither a change of case nor a trailing space is forgiven.
    EXPECT_FALSE(fromRawValue<SelectedInterface>("switchserver"));
    EXPECT_FALSE(fromRawValue<SelectedInterface>("SwitchServer "));
    EXPECT_EQ(rawValue(ConnectionInitiatedBy::AutoConnectOnLaunch), "AutoConnectOnLaunch");
    for (auto via : {ConnectVia::SmartConnect, ConnectVia::Country, ConnectVia::City, ConnectVia::DedicatedIp,
                     ConnectVia::Shortcut}) {
        json j = via;
        EXPECT_EQ(j.get<ConnectVia>(), via);
    }
    EXPECT_FALSE(decode<SelectedInterfaceScreen>(R"("Nowhere")"));
    // A number is refused just like an unknown name, so decoding never falls back to a default
    // screen.
    EXPECT_FALSE(decode<SelectedInterfaceScreen>("3"));
    EXPECT_EQ(loginMethodFromRaw("email"), LoginMethod::Email);
    EXPECT_FALSE(loginMethodFromRaw("Email"));
}

TEST(RecordCoding, CountryCacheReadsBackWhatItWroteWithAbsentListsAbsent) {
    KelvoCountry full;
    full.country = "US";
    full.name = "United States";
    full.iso_code = "us";
    full.cities = std::vector<KelvoCity>{{7, "New York", "US", std::vector<KelvoDatacenters>{{3, "127.0.0.2", 12, "ny.example"}}, 12}};
    full.protocols = std::vector<KelvoProtocol>{KelvoProtocol("IKEV")};
    full.latency = 12;
    // bare has no city list and empty has one with no entries. The two must stay distinct after
    // the round trip, or the equality check below fails for one of them.
    KelvoCountry bare;  // the SDK left every list out
    bare.country = "NL";
    KelvoCountry empty = bare;
    empty.cities = std::vector<KelvoCity>{};

    for (const auto& country : {full, bare, empty}) {
        json j = plain(country);
        auto back = decode<KelvoCountry>(j.dump());
        ASSERT_TRUE(back) << j.dump();
        EXPECT_EQ(*back, country) << j.dump();
    }
    // A list of the wrong type makes the whole record fail and isn't treated as absent.
    EXPECT_FALSE(decode<KelvoCountry>(R"({"country":"US","cities":"New York"})"));
}

TEST(RecordCoding, UpdateRecordNeedsAllThreeKeys) {
    EXPECT_TRUE(decode<UpdateAvailable>(R"({"availableVersion":"1","forcedTillVersion":"0","releaseNoteURL":"u"})"));
    EXPECT_FALSE(decode<UpdateAvailable>(R"({"availableVersion":"1","forcedTillVersion":"0"})"));
    EXPECT_TRUE(decode<ActiveAddon>(R"({"slug":"s","title":"t","expiry":"e","status":"active"})"));
}

TEST(AnalyticsEvent, WireNamesByNumber) {
    struct Row {
        int number;
        std::optional<std::string_view> name;
    };
    // Numbers on both sides of a gap are sampled: 121 has a name and 122 has none, 171 has one and
    // 172 has none. An unnamed number must give nullopt.
    for (auto [number, name] : {Row{0, "app_launched"}, Row{11, "app_connect"}, Row{28, "app_location_load_time"},
                                Row{121, "app_filter_list"}, Row{122, std::nullopt}, Row{40, std::nullopt},
                                Row{170, "app_install"}, Row{171, "app_view_troubleshoot_app_error_screen"},
                                Row{172, std::nullopt}})
        EXPECT_EQ(analyticsEventName(static_cast<AnalyticsEvent>(number)), name) << number;
    // The scan covers 0 to 255, so adding or dropping a name in that range changes the total and
    // this count must follow.
    int named = 0;
    for (int n = 0; n < 256; ++n)
        if (auto name = analyticsEventName(static_cast<AnalyticsEvent>(n))) {
            ++named;
            EXPECT_TRUE(name->starts_with("app_")) << n;
        }
    EXPECT_EQ(named, 153);
}
