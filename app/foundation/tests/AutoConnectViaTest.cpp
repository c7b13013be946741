/*
 * Checks that AutoConnectVia converts exactly to and from its raw text, and that localized titles
 * map back to cases with a fallback. The fixture writes a small strings table to disk and makes it
 * the main bundle, so the titles depend on that table alone.
 */
#include "foundation/AutoConnectVia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/Bundle.h"

using korvex::AutoConnectVia;

namespace {

// A bundle whose table lacks the recently-connected title, so that one reads as its key.
class AutoConnectViaTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at once from sharing, and deleting, one
        // directory.
        dir_ = std::filesystem::temp_directory_path() / ("korvex-autoconnect-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "en.lproj");
        // The temporary stream closes at the end of this statement, so the table is complete on
        // disk before the bundle is created.
        std::ofstream(dir_ / "en.lproj" / "Localizable.strings")
            << "\"general.recommendedlocation.title\" = \"Recommended location\";\n"
               "\"general.specificlocation.title\" = \"Specific location\";\n";
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
            dir_, foundation::Dictionary{}, std::vector<std::string>{"en"}));
    }
    void TearDown() override {
        // The main bundle is withdrawn before its directory is deleted.
        foundation::Bundle::setMain(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

}  // namespace

TEST_F(AutoConnectViaTest, RawValuesAreExact) {
    const std::pair<AutoConnectVia::Case, std::string_view> rows[] = {
        {AutoConnectVia::AutoSelect, "AutoSelect"},
        {AutoConnectVia::Recommended, "Recommended"},
        {AutoConnectVia::LastConnected, "LastConnected"},
        {AutoConnectVia::Location, "Location"},
    };
    for (auto [c, raw] : rows) {
        EXPECT_EQ(AutoConnectVia(c).rawValue(), raw);
        EXPECT_EQ(AutoConnectVia::fromRawValue(raw), AutoConnectVia(c));
    }
    // A wrong first letter, a trailing space and empty text each give nothing: there is no
    // trimming or case folding.
    for (auto text : {"autoSelect", "Location ", ""}) EXPECT_EQ(AutoConnectVia::fromRawValue(text), std::nullopt);
}

TEST_F(AutoConnectViaTest, TitlesComeFromTheMainTableAndMapBackFirstMatchFirst) {
    const auto& titles = AutoConnectVia::allLocalizedTitles();
    ASSERT_EQ(titles.size(), 4u);
    EXPECT_EQ(titles[0], "Recommended location");
    // AutoSelect and Recommended share one title, so mapping that title back yields AutoSelect,
    // the first match, and never Recommended.
    EXPECT_EQ(titles[1], titles[0]);
    EXPECT_EQ(titles[2], "general.recentlyconnectedlocation.title");
    EXPECT_EQ(titles[3], "Specific location");

    EXPECT_EQ(AutoConnectVia::fromLocalizedTitle("Recommended location"), AutoConnectVia::AutoSelect);
    EXPECT_EQ(AutoConnectVia::fromLocalizedTitle("Specific location"), AutoConnectVia::Location);
    EXPECT_EQ(AutoConnectVia::fromLocalizedTitle("general.recentlyconnectedlocation.title"),
              AutoConnectVia::LastConnected);
    // Unlike fromRawValue, an unmatched title falls back to AutoSelect, so callers can't detect a
    // bad title. The lowercase "specific location" below takes the same path.
    EXPECT_EQ(AutoConnectVia::fromLocalizedTitle(""), AutoConnectVia::AutoSelect);
    EXPECT_EQ(AutoConnectVia::fromLocalizedTitle("specific location"), AutoConnectVia::AutoSelect);
}
