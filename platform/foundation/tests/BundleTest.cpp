/*
 * Tests Bundle against a small bundle written to a temporary folder for each test, and the
 * strings-table parser on its own. The fixture lays out an Info.plist, three localisations and
 * loose resources; the tests then vary the preferred languages and check which text or path is
 * chosen. The last bundle test also changes the process-wide main bundle and an environment
 * variable.
 */
#include "foundation/Bundle.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/FileUtilities.h"
#include "foundation/PropertyList.h"
#include "foundation/StringsTable.h"
#include "TemporaryDirectory.h"

using namespace foundation;

namespace {

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto info = PropertyList::encode(
            Value(Dictionary{{"CFBundleIdentifier", "com.korvexvpn.test"}, {"Data Store Version", 3}}),
            PropertyListFormat::XML);
        ASSERT_TRUE(writeFileAtomically(folder_ / "Info.plist", *info));
        // "only.en" is left out of the other tables so that the tests can see the fallback to
        // English.
        write("en.lproj/Localizable.strings",
              "/* greeting */\n\"hello\" = \"Hello\";\n\"only.en\" = \"English only\";\n");
        // The file itself holds backslash escapes for the quotes and the line break, which the
        // parser has to undo.
        write("de.lproj/Localizable.strings", "\"hello\" = \"Hallo \\\"Welt\\\"\\n\";\n// c\n");
        write("pt_BR.lproj/Localizable.strings", "\"hello\" = \"Ol\\U00e1\";\n");
        write("de.lproj/Alerts.strings", "\"ok\" = \"OK!\";");
        write("countries.json", "{}");
        write("de.lproj/only-german.txt", "x");
    }

    void write(const std::string& name, std::string_view text) {
        // Names such as "de.lproj/Alerts.strings" need their folder first. An ASSERT here returns
        // from this helper only, not from SetUp.
        ASSERT_TRUE(createDirectories((folder_ / name).parent_path()));
        ASSERT_TRUE(writeFileAtomically(folder_ / name, text));
    }

    test::TemporaryDirectory folder_;
};

}  // namespace

TEST_F(BundleTest, ReadsItsInformationDictionary) {
    Bundle bundle(folder_.path(), std::vector<std::string>{"en"});
    EXPECT_EQ(bundle.bundleIdentifier(), "com.korvexvpn.test");
    ASSERT_NE(bundle.object("Data Store Version"), nullptr);
    EXPECT_EQ(bundle.object("Data Store Version")->toInteger(), 3);
    EXPECT_EQ(bundle.object("Missing"), nullptr);

    // A folder with no Info.plist or tables still makes a usable bundle: the dictionary is empty
    // and a key comes back as its own text.
    test::TemporaryDirectory empty;
    Bundle without(empty.path());
    EXPECT_TRUE(without.infoDictionary().empty());
    EXPECT_EQ(without.localizedString("hello"), "hello");
}

TEST_F(BundleTest, PicksTheBestLocalisationAndShowsMissingKeys) {
    // "de-DE" falls back to de, the unavailable "fr" is passed over for de, "pt-BR" matches the
    // folder pt_BR despite the separator, and "ja" or an empty list ends at English.
    struct Case {
        std::vector<std::string> languages;
        const char* hello;
        const char* onlyEnglish;
    } cases[] = {
        {{"de-DE"}, "Hallo \"Welt\"\n", "English only"},
        {{"fr", "de"}, "Hallo \"Welt\"\n", "English only"},
        {{"pt-BR"}, "Ol\u00e1", "English only"},
        {{"ja"}, "Hello", "English only"},
        {{}, "Hello", "English only"},
    };
    for (const auto& c : cases) {
        Bundle bundle(folder_.path(), c.languages);
        EXPECT_EQ(bundle.localizedString("hello"), c.hello);
        EXPECT_EQ(bundle.localizedString("only.en"), c.onlyEnglish);
        EXPECT_EQ(bundle.localizedString("no.such.key"), "no.such.key");
    }
    Bundle german(folder_.path(), std::vector<std::string>{"de"});
    EXPECT_EQ(german.localizedString("ok", "Alerts"), "OK!");
    // A table name that climbs out of its folder finds no table, so the key is returned.
    EXPECT_EQ(german.localizedString("ok", "../Alerts"), "ok");
    EXPECT_EQ(german.localizations(), (std::vector<std::string>{"de", "en", "pt_BR"}));
    // English follows German as the fallback, while pt_BR is available but not preferred.
    EXPECT_EQ(german.preferredLocalizations(), (std::vector<std::string>{"de", "en"}));
}

TEST_F(BundleTest, FindsResourcesInsideTheBundleOnly) {
    Bundle bundle(folder_.path(), std::vector<std::string>{"de"});
    EXPECT_EQ(bundle.resourcePath("countries", "json"), folder_ / "countries.json");
    // Found in the language folder although the caller names no localisation.
    EXPECT_EQ(bundle.resourcePath("only-german", "txt"), folder_ / "de.lproj/only-german.txt");
    EXPECT_EQ(bundle.resourcePath("missing", "json"), std::nullopt);
    // Seen from de.lproj, "../Info.plist" would reach a real file, so the name has to be refused
    // rather than merely not found.
    EXPECT_EQ(bundle.resourcePath("../Info", "plist"), std::nullopt);
    EXPECT_EQ(bundle.resourcePath("Info", "plist", "../.."), std::nullopt);
}

TEST_F(BundleTest, MainComesFromTheDataFolderOrAnInstalledBundle) {
    const char* saved = std::getenv("KORVEX_DATA_DIR");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string previous = saved ? saved : "";
    ::setenv("KORVEX_DATA_DIR", folder_.path().c_str(), 1);
    EXPECT_EQ(Bundle::defaultDirectory(), folder_.path());
    ::unsetenv("KORVEX_DATA_DIR");
    EXPECT_EQ(Bundle::defaultDirectory().filename(), "korvexvpn");
    if (saved) ::setenv("KORVEX_DATA_DIR", previous.c_str(), 1);

    auto installed = std::make_shared<const Bundle>(folder_.path(), std::vector<std::string>{"de"});
    Bundle::setMain(installed);
    // Comparing addresses shows that main() hands out the installed object itself, not a copy.
    EXPECT_EQ(&Bundle::main(), installed.get());
    EXPECT_EQ(Bundle::main().localizedString("hello"), "Hallo \"Welt\"\n");
}

TEST(StringsTable, ParsesTheFormatAndReportsDamage) {
    // Covers a byte order mark, both comment styles, an unquoted key and a surrogate pair: D83D
    // and DE00 join into U+1F600.
    auto table = parseStringsTable(
        "\xEF\xBB\xBF/* a */ \"a\" = \"1\"; // trailing\n\"b\"=\"x\\\\y\\t\";\nplain = \"word\";\n"
        "\"smile\" = \"\\UD83D\\UDE00\";");
    ASSERT_TRUE(table) << table.error().localizedDescription();
    EXPECT_EQ(*table, (StringsTable{{"a", "1"}, {"b", "x\\y\t"}, {"plain", "word"}, {"smile", "\U0001F600"}}));
    // In turn: no semicolon, no value, an unclosed string, an unclosed comment and no key.
    for (const char* bad : {"\"a\" = \"1\"", "\"a\" = ;", "\"a\" = \"unterminated;", "/* open", "= \"x\";"})
        EXPECT_FALSE(parseStringsTable(bad)) << bad;
}
