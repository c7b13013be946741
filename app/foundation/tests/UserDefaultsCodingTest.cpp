#include "foundation/UserDefaultsCoding.h"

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

void to_json(nlohmann::json& j, const Record& r) {
    j = {{"name", r.name}, {"port", r.port}};
    if (r.note) j["note"] = *r.note;
}

void from_json(const nlohmann::json& j, Record& r) {
    if (!j.at("name").is_string() || !j.at("port").is_number_integer())
        throw nlohmann::json::type_error::create(302, "bad record", nullptr);
    r.name = j.at("name").get<std::string>();
    r.port = j.at("port").get<int>();
    if (auto it = j.find("note"); it != j.end()) r.note = it->get<std::string>();
}

struct Unencodable {};
void to_json(nlohmann::json& j, const Unencodable&) { j = std::string("\xff\xfe"); }

foundation::Data blob(std::string_view text) { return foundation::Data(text.begin(), text.end()); }

class UserDefaultsCodingTest : public ::testing::Test {
protected:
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
    EXPECT_EQ(defaults_.data("AppPreference.lastConnection"), blob(R"({"name":"us-east","port":443})"));
    EXPECT_EQ(decodedValue<Record>(defaults_, "AppPreference.lastConnection"), (Record{"us-east", 443, std::nullopt}));

    setEncodable(defaults_, std::optional<Record>(), "AppPreference.lastConnection");
    EXPECT_EQ(defaults_.data("AppPreference.lastConnection"), blob("null"));
    EXPECT_EQ(decodedValue<Record>(defaults_, "AppPreference.lastConnection"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, ARecordThatCannotBeReadIsAbsentAndLeftInPlace) {
    struct Case {
        const char* name;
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
        EXPECT_EQ(defaults_.object("key"), c.stored) << c.name;
    }
    EXPECT_EQ(decodedValue<Record>(defaults_, "never.written"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, AnUnencodableRecordRemovesTheKey) {
    ASSERT_TRUE(defaults_.set("key", "previous"));
    setEncodable(defaults_, std::optional<Unencodable>(Unencodable{}), "key");
    EXPECT_EQ(defaults_.object("key"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, AListIsAnArrayOfBlobsOneDocumentEach) {
    std::vector<Record> list{{"a", 1, "x"}, {"b", 2, std::nullopt}};
    setEncodedArray(defaults_, std::optional(list), "favorites");
    EXPECT_EQ(defaults_.array("favorites"),
              (foundation::Array{blob(R"({"name":"a","note":"x","port":1})"), blob(R"({"name":"b","port":2})")}));
    EXPECT_EQ(decodedArray<Record>(defaults_, "favorites"), list);

    setEncodedArray(defaults_, std::optional(std::vector<Record>{}), "favorites");
    EXPECT_EQ(defaults_.array("favorites"), foundation::Array{});
    EXPECT_EQ(decodedArray<Record>(defaults_, "favorites"), std::vector<Record>{});

    setEncodedArray(defaults_, std::optional<std::vector<Record>>(), "favorites");
    EXPECT_EQ(defaults_.object("favorites"), std::nullopt);
    EXPECT_EQ(decodedArray<Record>(defaults_, "favorites"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, ListElementsThatFailAreSkippedButAForeignElementVoidsTheList) {
    ASSERT_TRUE(defaults_.set("recents", foundation::Array{blob(R"({"name":"a","port":1})"), blob("{not json"),
                                                          blob(R"({"name":"c","port":3})"), blob("null")}));
    EXPECT_EQ(decodedArray<Record>(defaults_, "recents"), (std::vector<Record>{{"a", 1, {}}, {"c", 3, {}}}));

    ASSERT_TRUE(defaults_.set("recents", foundation::Array{blob(R"({"name":"a","port":1})"), "text"}));
    EXPECT_EQ(decodedArray<Record>(defaults_, "recents"), std::nullopt);

    ASSERT_TRUE(defaults_.set("recents", blob("[]")));
    EXPECT_EQ(decodedArray<Record>(defaults_, "recents"), std::nullopt);
}

TEST_F(UserDefaultsCodingTest, AnUnencodableListElementLeavesTheOthersReadable) {
    // Text that is not UTF-8 cannot become JSON.
    std::vector<Record> list{{"a", 1, {}}, {"\xff", 2, {}}, {"c", 3, {}}};
    setEncodedArray(defaults_, std::optional(list), "recents");
    ASSERT_EQ(defaults_.array("recents")->size(), 3u);
    EXPECT_EQ(decodedArray<Record>(defaults_, "recents"), (std::vector<Record>{{"a", 1, {}}, {"c", 3, {}}}));
}

}  // namespace korvex
