/*
 * Checks how Server and LastConnection turn into JSON and back, and how Server answers access by
 * key. The tests build a record or a small valid JSON object, change one thing and see whether
 * reading still succeeds. The read helper turns a JSON exception into an empty optional, so a
 * table of cases can compare plain booleans.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/LastConnection.h"
#include "foundation/Server.h"

using namespace korvex;
using nlohmann::json;

namespace {

// Only JSON exceptions count as a refusal. Anything else thrown while reading escapes and fails
// the test.
std::optional<Server> read(const json& j) {
    try {
        return j.get<Server>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Holds no p2p, priority or quantumResistant, so a successful read also shows that those keys are
// optional.
json minimal() {
    return {{"id", "US"}, {"type", 0}, {"host", ""}, {"ip", ""}, {"code", "US"},
            {"name", "United States"}, {"latency", 12}, {"favorite", false}};
}

}  // namespace

TEST(Server, StoredFormLeavesCitiesAndDataCentresOut) {
    Server country("US", "United States", ServerType::Country, "US");
    EXPECT_EQ(country.latency, Server::LatencyNotMeasured);
    // Cities and data centres are filled in first, since their absence from the JSON would prove
    // nothing if they were empty.
    country.servers = std::vector<ServerPointer>{std::make_shared<Server>("7", "New York", ServerType::City, "US")};
    country.dataCenters = std::vector<DataCenter>{{1, 20, "127.0.0.2", std::nullopt}};
    country.protocols = std::vector<VPNProtocol>{VPNProtocol::IKEv2, VPNProtocol::WireGuard};
    country.hosts = std::vector<DedicatedIPHost>{{"d", "udp", "openvpn", "1194"}};
    json j = country;
    EXPECT_FALSE(j.contains("servers"));
    EXPECT_FALSE(j.contains("dataCenters"));
    EXPECT_FALSE(j.contains("shortcut"));
    // The marker for an unmeasured latency is the largest signed 64-bit number, written out here
    // so that a change to the stored value is noticed.
    EXPECT_EQ(j["latency"], 9223372036854775807LL);
    // Protocols are stored as raw numbers: IKEv2 is 1 and WireGuard is 4.
    EXPECT_EQ(j["protocols"], json::array({1, 4}));
    auto back = read(j);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->servers);
    EXPECT_FALSE(back->dataCenters);
    EXPECT_EQ(back->latency, Server::LatencyNotMeasured);
    EXPECT_EQ(back->protocols->size(), 2u);
    EXPECT_EQ(back->hosts->at(0).portNumber, "1194");
}

TEST(Server, ReadingIsStrict) {
    auto defaults = read(minimal());
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->p2p);
    EXPECT_EQ(defaults->priority, 0);
    EXPECT_FALSE(defaults->quantumResistant);

    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool reads;
    };
    // Each row makes one change to the minimal object. A missing required key, a wrong type or an
    // unknown enum number fails the whole record, while unknown keys are ignored. Types 4 and 5
    // mark the upper edge: 4 reads, 5 does not.
    const Case cases[] = {
        {"no ip", [](json& j) { j.erase("ip"); }, false},
        {"no host", [](json& j) { j.erase("host"); }, false},
        {"type 5", [](json& j) { j["type"] = 5; }, false},
        {"type 4", [](json& j) { j["type"] = 4; }, true},
        {"favorite as number", [](json& j) { j["favorite"] = 1; }, false},
        {"latency as text", [](json& j) { j["latency"] = "12"; }, false},
        {"p2p as text", [](json& j) { j["p2p"] = "yes"; }, false},
        {"protocol 9", [](json& j) { j["protocols"] = {1, 9}; }, false},
        {"host entry without port", [](json& j) { j["hosts"] = json::array({{{"dns", "d"}, {"protocol", "p"}, {"server_type", "s"}}}); }, false},
        {"shortcut type in lower case", [](json& j) { j["shortcut"] = {{"type", "link"}}; }, false},
        {"shortcut without type", [](json& j) { j["shortcut"] = json::object(); }, true},
        {"unknown keys", [](json& j) { j["extra"] = 1; }, true},
    };
    for (const auto& c : cases) {
        // A fresh object for each case keeps one row's damage out of the next.
        auto j = minimal();
        c.change(j);
        EXPECT_EQ(read(j).has_value(), c.reads) << c.name;
    }
    auto j = minimal();
    j["shortcut"] = json::object();
    auto withShortcut = read(j);
    ASSERT_TRUE(withShortcut && withShortcut->shortcut);
    // An empty shortcut object is still a shortcut, and its type falls back to Country.
    EXPECT_EQ((*withShortcut->shortcut)->type, Server::Shortcut::Type::Country);
    const auto& palette = Server::Shortcut::BackgroundColor::palette();
    // The JSON named no colour, so the reader picks one. The test asks only that it comes from the
    // palette, not which one it is.
    EXPECT_NE(std::find(palette.begin(), palette.end(), (*withShortcut->shortcut)->color), palette.end());
    EXPECT_EQ(json(*withShortcut)["shortcut"]["color"]["red"], (*withShortcut->shortcut)->color.red);
}

TEST(Server, KeyValueAccess) {
    Server s("US", "United States", ServerType::Country, "US");
    EXPECT_TRUE(s.setValueForKey("latency", 40));
    EXPECT_TRUE(s.setValueForKey("favorite", true));
    // A value of the wrong type is refused and the old one stays, which is why favorite still
    // reads true below.
    EXPECT_FALSE(s.setValueForKey("favorite", "yes"));
    // The id cannot be changed through this route, even with a value of the right type.
    EXPECT_FALSE(s.setValueForKey("id", "FR"));
    EXPECT_EQ(s.valueForKey("latency"), foundation::Value(40));
    EXPECT_EQ(s.valueForKey("favorite"), foundation::Value(true));
    EXPECT_TRUE(s.valueForKey("host").isNull());
}

TEST(LastConnection, UnknownAttributionFailsTheRecord) {
    LastConnection last;
    last.server = std::make_shared<Server>("US", "United States", ServerType::Country, "US");
    // The record is encoded as ordered JSON, then converted to the plain JSON type that the
    // reading side is tested with.
    json j = json(nlohmann::ordered_json(last));
    EXPECT_FALSE(j.contains("nasIdentifier"));
    EXPECT_NO_THROW(j.get<LastConnection>());
    j["connectVia"] = "Planet";
    EXPECT_THROW(j.get<LastConnection>(), json::exception);
    // Starts again from a good record, otherwise the bad connectVia left above could cause the
    // throw instead of the missing key.
    j = json(nlohmann::ordered_json(last));
    j.erase("dialedWithQRServer");
    EXPECT_THROW(j.get<LastConnection>(), json::exception);
}
