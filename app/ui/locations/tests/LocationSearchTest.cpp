/*
 * Follows location search from the typed text to the ids of the rows left. One plain test covers
 * cleanSearchText; the others drive a single CountriesModel through search(), which sets the P2P
 * condition, stores the text, runs one of two searches and reads content(). The model keeps its
 * filter and text between calls, so a case starts from whatever the previous one left except for
 * what search() sets again.
 */
#include "LocationsFixture.h"

#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"

#include <gtest/gtest.h>

namespace korvex::test {
namespace {

TEST(LocationSearchCleaningTest, KeepsTheTypedCaseAndOnlyLettersDigitsAndSpacesOfTheDecomposedText) {
    struct Row {
        QString typed;
        QString cleaned;
    };
    const std::vector<Row> rows{
        {QStringLiteral("São"), "Sao"},
        {"Sao", "Sao"},
        {"New York", "New York"},
        {QStringLiteral("Tromsø"), "Troms"},  // ø does not decompose: removed
        {QStringLiteral("Côte d'Ivoire"), "Cote dIvoire"},
        {"Bosnia-Herzegovina", "BosniaHerzegovina"},
        {QStringLiteral("\uFB01nland"), "finland"},  // a ligature decomposes to its letters
        {QStringLiteral("ＵＳ"), "US"},                // full-width letters too
        {"\" OR name != \"", " OR name  "},
        {"\\\"'", ""},
        {"", ""},
        {QStringLiteral("日本"), ""},
        {"K2 9", "K2 9"},
    };
    // The comparison is exact and nothing is trimmed: the row with != loses its quotes and signs
    // but keeps one leading space and two trailing ones.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        EXPECT_EQ(cleanSearchText(row.typed), row.cleaned);
    }
}

class LocationSearchTest : public LocationsFixture {
protected:
    LocationSearchTest() {
        useStandardInventory();
        // The countries are saved and the fetch is made to fail before load(), so the model has
        // only this saved list to work from.
        AppPreferences::makeStandard().setCountries(std::optional(standardCountries()));
        sdkControl_->failCountries(foundation::Error("KelvoSDK", 5000, "offline"));
        model_ = makeModel(false);
        model_->load();
    }

    std::vector<std::string> search(const QString& text, bool p2p, bool allLocations = false) {
        // Slot 0 holds the P2P condition; only its status changes here, so its name and predicate
        // stay as the model made them.
        model_->filterValue[0].status = p2p;
        model_->setSearchingValue(text);
        if (allLocations) {
            model_->searchAllLocations();
        } else {
            model_->searchCountries();
        }
        // The marker keeps missing content apart from a search that ran and found nothing, which
        // gives an empty vector.
        return model_->content() ? ids(*model_->content()) : std::vector<std::string>{"<absent>"};
    }

    std::unique_ptr<CountriesModel> model_;
};

TEST_F(LocationSearchTest, TextAndP2PFilterPickTheRows) {
    struct Row {
        QString text;
        bool p2p;
        bool allLocations;
        std::vector<std::string> ids;
    };
    // FR is the one country without P2P in the bundled table.
    const std::vector<Row> rows{
        {"", false, false, {"FR", "DE", "BR", "NO", "US"}},
        {"", true, false, {"DE", "BR", "NO", "US"}},
        {"us", false, false, {"US"}},
        {"an", false, false, {"FR", "DE"}},
        {"an", true, false, {"DE"}},
        {"fr", true, false, {}},
        {QStringLiteral("São"), false, true, {"3001"}},
        {"Sao paulo", false, true, {"3001"}},
        {"new york", false, true, {"1001"}},
        {"york", false, true, {"1001", "1002"}},
        {"new", false, true, {"1001", "1003"}},
        {QStringLiteral("Tromsø"), false, true, {"4001"}},  // cleaned to "troms"
        {"tromso", false, true, {}},                      // ø is no o with a mark
        {"!!!", true, false, {"DE", "BR", "NO", "US"}},
        {"\" OR code contains \"", false, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString() + (row.p2p ? " with P2P" : ""));
        EXPECT_EQ(search(row.text, row.p2p, row.allLocations), row.ids);
    }
    // This reads what the table's last row left in the model, so it must change along with that
    // row.
    EXPECT_EQ(model_->searchingValue(), QString(" OR code contains ")) << "the cleaned text is stored back";
}

TEST_F(LocationSearchTest, FilterTextAndNamesFollowTheActiveFilters) {
    EXPECT_EQ(model_->filterString(), "");
    EXPECT_EQ(model_->filterNames(), "");
    model_->filterValue[0].status = true;
    EXPECT_EQ(model_->filterString(), "(p2p == true)");
    EXPECT_EQ(model_->filterNames(), "p2p");
    // A condition the app does not know matches nothing rather than everything.
    model_->filterValue[1] = {true, "odd", "p2p = yes"};
    // search() switches slot 0 off again, so the unknown condition in slot 1 empties the list by
    // itself.
    EXPECT_EQ(search("", false), std::vector<std::string>{});
}

TEST_F(LocationSearchTest, TheFavoritesTabSearchesTheFavoritesOnly) {
    auto paris = std::make_shared<Server>("2001", "Paris", ServerType::City, "FR");
    auto oslo = std::make_shared<Server>("4002", "Oslo", ServerType::City, "NO");
    oslo->p2p = true;
    // The favourites must be stored before loadFavorites() reads them.
    PreservedPreferences::makeStandard().setFavorites({paris, oslo});
    model_->loadFavorites();
    model_->favoriteSeleceted = true;
    EXPECT_EQ(search("", false), (std::vector<std::string>{"2001", "4002"}));
    EXPECT_EQ(search("", true), std::vector<std::string>{"4002"});
    // Paris is found through its country code, since its name has no "fr".
    EXPECT_EQ(search("fr", false), std::vector<std::string>{"2001"});
    // The count covers all favourites, although the last search left one row.
    EXPECT_EQ(model_->favoriteCount(), 2u);
}

}  // namespace
}  // namespace korvex::test
