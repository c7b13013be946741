/*
 * Checks how records are kept in the defaults: a single record as one blob of JSON text, a list as
 * an array of such blobs. Small local types drive the success and failure paths, and the program's
 * real records drive the check on key order. Most tests look at both sides, the raw stored value
 * and the decoded result, because a matching round trip alone would hide a change of format. Each
 * test works on its own defaults file.
 */
#include "foundation/UserDefaultsCoding.h"

#include "foundation/ActiveAddon.h"
#include "foundation/LastConnection.h"
#include "foundation/UpdateAvailable.h"
#include "foundation/VPNAccount.h"

#include <cmath>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace korvex {
namespace {

struct Record {
    std::string name;
    int port = 0;
    std::optional<std::string> note;
    friend bool operator==(const Record&, const Record&) = default;
};

// Ordered JSON keeps the keys as inserted, so the stored text starts with name, then port. An
// empty note leaves its key out instead of writing null.
void to_json(nlohmann::ordered_json& j, const Record& r) {
    j = {{"name", r.name}, {"port", r.port}};
    if (r.note) j["note"] = *r.note;
}

void from_json(const nlohmann::json& j, Record& r) {
    // The types are checked by hand because the library's get<int> would quietly convert a
    // fraction such as 1.5. A missing key already throws from at().
    if (!j.at("name").is_string() || !j.at("port").is_number_integer())
        throw nlohmann::json::type_error::create(302, "bad record", nullptr);
    r.name = j.at("name").get<std::string>();
    r.port = j.at("port").get<int>();
    // A note of the wrong type throws here and fails the whole record, while a missing one leaves
    // the field empty.
    if (auto it = j.find("note"); it != j.end()) r.note = it->get<std::string>();
}

struct Unencodable {};
// Building this value succeeds. The bytes are not valid UTF-8, so the failure comes only when the
// JSON is turned into text.
void to_json(nlohmann::ordered_json& j, const Unencodable&) { j = std::string("\xff\xfe"); }

foundation::Data blob(std::string_view text) { return foundation::Data(text.begin(), text.end()); }

class UserDefaultsCodingTest : public ::testing::Test {
protected:
    // Has to be declared before defaults_, since members are initialised in order of declaration
    // and the defaults path is built from this folder.
    std::filesystem::path folder_ = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvex-coding-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    foundation::UserDefaults defaults_{folder_ / "defaults.plist"};
    ~UserDefaultsCodingTest() override { std::filesystem::remove_all(folder_); }
};

}  // namespace

TEST_F(UserDefaultsCodingTest, ARecordIsOneCompactJSONBlob) {
    setEncodable(defaults_, std::optional<Record>(Record{"us-east", 443, std::nullopt}), "AppPreference.lastConnection");
    // The comparison is byte for byte, so added spaces, another key order or a null note would
    // fail it.
    EXPECT_EQ(defaults_.data("AppPreference.lastConnection"), blob(R"({"name":"us-east","port":443})"));
    EXPECT_EQ(decodedValue<Record>(defaults_, "AppPreference.lastConnection"), (Record{"us-east", 443, std::nullopt}));

    setEncodable(defaults_, std::optional<Record>(), "AppPreference.lastConnection");
    // An empty optional is stored as the four bytes of null and the key stays. A list behaves
    // differently: there an empty optional removes the key.
    EXPECT_EQ(defaults_.data("AppPreference.lastConnection"), blob("null"));
    EXPECT_EQ(decodedValue<Record>(defaults_, "AppPreference.lastConnection"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, ARecordThatCannotBeReadIsAbsentAndLeftInPlace) {
    struct Case {
        const char* name;
        // Typed as a general value so that the table can hold things which are not blobs at all.
        foundation::Value stored;
    } cases[] = {
        {"text instead of a blob", foundation::Value(R"({"name":"a","port":1})")},
        {"malformed JSON", blob(R"({"name":)")},
        {"missing field", blob(R"({"name":"a"})")},
        {"wrong type", blob(R"({"name":"a","port":"1"})")},
        {"array instead of a blob", foundation::Array{blob(R"({"name":"a","port":1})")}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(defaults_.set("key", c.stored));
        EXPECT_EQ(decodedValue<Record>(defaults_, "key"), std::nullopt) << c.name;
        // A failed read must not delete or repair the entry; the stored value is still the one
        // that was set.
        EXPECT_EQ(defaults_.object("key"), c.stored) << c.name;
    }
    EXPECT_EQ(decodedValue<Record>(defaults_, "never.written"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, AnUnencodableRecordRemovesTheKey) {
    // With an earlier value in place, the test can tell removal from merely skipping the write,
    // which would leave outdated data to be read later.
    ASSERT_TRUE(defaults_.set("key", "previous"));
    setEncodable(defaults_, std::optional<Unencodable>(Unencodable{}), "key");
    EXPECT_EQ(defaults_.object("key"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, AListIsAnArrayOfBlobsOneDocumentEach) {
    std::vector<Record> list{{"a", 1, "x"}, {"b", 2, std::nullopt}};
    setEncodedArray(defaults_, std::optional(list), "favorites");
    EXPECT_EQ(defaults_.array("favorites"),
              (foundation::Array{blob(R"({"name":"a","port":1,"note":"x"})"), blob(R"({"name":"b","port":2})")}));
    EXPECT_EQ(decodedArray<Record>(defaults_, "favorites"), list);

    setEncodedArray(defaults_, std::optional(std::vector<Record>{}), "favorites");
    // An empty list is stored as an empty array and reads back as an empty list, so it stays
    // distinct from no list at all.
    EXPECT_EQ(defaults_.array("favorites"), foundation::Array{});
    EXPECT_EQ(decodedArray<Record>(defaults_, "favorites"), std::vector<Record>{});

    setEncodedArray(defaults_, std::optional<std::vector<Record>>(), "favorites");
    EXPECT_EQ(defaults_.object("favorites"), std::nullopt);
    EXPECT_EQ(decodedArray<Record>(defaults_, "favorites"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, ListElementsThatFailAreSkippedButAForeignElementVoidsTheList) {
    // Two of the four blobs fail, one as malformed JSON and one as null, which is not a record.
    // The result keeps a and c in their order.
    ASSERT_TRUE(defaults_.set("recents", foundation::Array{blob(R"({"name":"a","port":1})"), blob("{not json"),
                                                          blob(R"({"name":"c","port":3})"), blob("null")}));
    EXPECT_EQ(decodedArray<Record>(defaults_, "recents"), (std::vector<Record>{{"a", 1, {}}, {"c", 3, {}}}));

    // An element that is not a blob is treated more severely than a blob that fails to decode: the
    // good first record is lost with it.
    ASSERT_TRUE(defaults_.set("recents", foundation::Array{blob(R"({"name":"a","port":1})"), "text"}));
    EXPECT_EQ(decodedArray<Record>(defaults_, "recents"), std::nullopt);

    // A blob that itself contains a JSON array is not a list either. The array has to be one of
    // the defaults store.
    ASSERT_TRUE(defaults_.set("recents", blob("[]")));
    EXPECT_EQ(decodedArray<Record>(defaults_, "recents"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, AnUnencodableListElementLeavesTheOthersReadable) {
    // Text that is not UTF-8 cannot become JSON.
    std::vector<Record> list{{"a", 1, {}}, {"\xff", 2, {}}, {"c", 3, {}}};
    setEncodedArray(defaults_, std::optional(list), "recents");
    // The record that cannot be encoded still takes up a place in the stored array. Reading then
    // skips it, so three entries give two records.
    ASSERT_EQ(defaults_.array("recents")->size(), 3u);
    EXPECT_EQ(decodedArray<Record>(defaults_, "recents"), (std::vector<Record>{{"a", 1, {}}, {"c", 3, {}}}));
}

// The stored text lists each record's keys in its coding order, nested records included,
// as the platform's encoder writes them (readers elsewhere may compare the bytes).
TEST_F(UserDefaultsCodingTest, StoredRecordsKeepTheirCodingKeyOrder) {
    // Accepts both storage forms: a blob under the key, or else the chosen element of an array of
    // blobs. It parses into ordered JSON because the plain type sorts its keys and would hide the
    // order under test.
    auto keys = [&](std::string_view key, std::size_t element = 0) {
        auto stored = defaults_.data(key);
        if (!stored) stored = *defaults_.array(key)->at(element).toData();
        const auto document = nlohmann::ordered_json::parse(stored->begin(), stored->end());
        std::vector<std::string> names;
        for (const auto& [name, value] : document.items()) names.push_back(name);
        return names;
    };
    using Keys = std::vector<std::string>;

    LastConnection last;
    last.server = std::make_shared<Server>("US", "United States", ServerType::Country, "US");
    last.server->protocols = std::vector<VPNProtocol>{VPNProtocol::IKEv2};
    // Optional fields appear in the text only when set, so this one and the protocols are filled
    // to have their place in the order checked.
    last.nasIdentifier = "nas-1";
    setEncodable(defaults_, std::optional(last), "last");
    EXPECT_EQ(keys("last"), (Keys{"selectedInterface", "connectVia", "selectedInterfaceScreen", "connectionInitiatedBy",
                                  "server", "nasIdentifier", "dialedWithQRServer", "isDialedWithOVPNObfuscatedServer"}));
    auto stored = defaults_.data("last");
    // The nested server is taken from the same stored bytes, as its key order matters just like
    // that of the outer record.
    auto server = nlohmann::ordered_json::parse(stored->begin(), stored->end())["server"];
    Keys serverKeys;
    for (const auto& [name, value] : server.items()) serverKeys.push_back(name);
    EXPECT_EQ(serverKeys, (Keys{"id", "type", "host", "code", "name", "latency", "favorite", "p2p", "priority", "ip",
                                "quantumResistant", "protocols"}));

    setEncodable(defaults_, std::optional(UpdateAvailable{"2.0", "1.0", "https://example.test/notes"}), "update");
    EXPECT_EQ(keys("update"), (Keys{"availableVersion", "forcedTillVersion", "releaseNoteURL"}));

    // Seven values go in but six keys are expected: the last flag is not stored. The empty
    // expiryReason is, so an empty string does not count as absent.
    setEncodedArray(defaults_, std::optional(std::vector<VPNAccount>{{"vpn1", "active", "monthly", "stripe", "2027-01-01", "", false}}),
                    "accounts");
    EXPECT_EQ(keys("accounts"), (Keys{"vpnusername", "status", "billingCycle", "paymentGateway", "expiry", "expiryReason"}));

    setEncodedArray(defaults_, std::optional(std::vector<ActiveAddon>{{"dip", "Dedicated IP", "2027-01-01", "active"}}),
                    "addons");
    EXPECT_EQ(keys("addons"), (Keys{"slug", "title", "expiry", "status"}));
}

}  // namespace korvex
