// The Locations tab, its sheets and the dashboard's favourites drawer inside the real main window.

#include "WholeWindowLayoutFixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <thread>

#include "dashboard/FavoritesDrawer.h"
#include "kelvosdk/Inventory.h"
#include "locations/CitiesViewController.h"
#include "locations/CountriesViewController.h"
#include "locations/CustomSearchField.h"
#include "locations/ExploreController.h"
#include "locations/ExploreTabViewController.h"
#include "locations/LeftPanelViewController.h"
#include "locations/LocationsScreens.h"

namespace korvex::test {
namespace {

// Drives the Locations tab and the dashboard's favourites drawer mostly by mouse and key events,
// and hands the main window to the fixture's check() at each stage worth a picture. Latencies and
// the inventory go in through control_, and preferences are stored before the tab that shows them
// is selected. Controllers are then found by type among the children of appMain(), so each lookup
// comes after the step that brings its screen up. Sheets are ended before the next control is
// pressed, which keeps every picture to one sheet.
class LocationsLayoutTest : public WholeWindowLayoutFixture {
protected:
    // Before the fixture builds the window, as the composition root registers them.
    static void SetUpTestSuite() { registerLocationsScreens(); }

    // The bundled inventory, every data centre answering a little slower than the last.
    void measureEveryLocation() {
        auto inventory = kelvosdk::Inventory::load(std::filesystem::path(KORVEX_RESOURCES_DIR) / "KelvoInventory.json");
        // A failed assertion here returns from this helper only; the calling test carries on
        // without an inventory.
        ASSERT_TRUE(inventory);
        // The step is added before the value is passed, so the first centre with an address gets
        // 21, the next 24, then 27. A centre without an address takes no step, and a country's own
        // centres come before those of its cities.
        std::int64_t latency = 18;
        for (const auto& country : inventory->countries) {
            for (const auto& centre : country.dataCenters.value_or(std::vector<kelvosdk::KelvoDatacenters>{}))
                if (centre.ip) control_->setLatency(*centre.ip, latency += 3);
            for (const auto& city : country.cities.value_or(std::vector<kelvosdk::KelvoCity>{}))
                for (const auto& centre : city.data_centers.value_or(std::vector<kelvosdk::KelvoDatacenters>{}))
                    if (centre.ip) control_->setLatency(*centre.ip, latency += 3);
        }
        // Handed over last, so the latencies are already in place when the inventory arrives.
        control_->setInventory(inventory->countries, inventory->probePort);
    }
    // Needs the controller to exist under appMain() already: findChild() gives null when it does
    // not, and the result is dereferenced as it is.
    CountriesViewController& countries() { return *appMain().findChild<CountriesViewController*>(); }
    // A line edit inserts the text an event carries, so Key_unknown is enough for any character.
    // Each event is delivered at once, and settling waits until the last one, so the list is
    // judged against the whole text.
    void type(QLineEdit* field, const QString& text) {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
        }
        settle();
    }
};

TEST_F(LocationsLayoutTest, TheLocationScreensFitTheWindow) {
    measureEveryLocation();
    PreservedPreferences::makeStandard().setEnablePing(true);
    // Posted after the preference is stored, so an observer that reads it back finds the new
    // value.
    center_->post(std::string(CountriesModel::EnablePingChangedNotification), true);
    select(Tab::Locations);
    settle();
    auto& screen = countries();
    auto* header = appMain().findChild<ExploreController*>();
    ASSERT_TRUE(header);
    EXPECT_NE(header->lastPing(), "N/A") << "the measurement's time reaches the header";
    check("locations-countries");

    QTest::mouseClick(screen.btnSort(), Qt::LeftButton);
    runUntilIdle();
    check("locations-sort-sheet");
    endSheets();
    QTest::mouseClick(screen.btnP2P(), Qt::LeftButton);
    runUntilIdle();
    check("locations-filter-sheet");
    endSheets();

    type(screen.searchField(), "qqqq");
    EXPECT_TRUE(screen.labelLocations()->isVisible());
    check("locations-search-no-result");
    // Selecting everything lets one Backspace remove all four letters, so the search no longer
    // hides rows when they are gone through below.
    screen.searchField()->selectAll();
    QTest::keyClick(screen.searchField(), Qt::Key_Backspace);
    settle();

    ServerPointer country;
    // No early exit: with two rows of that name the last would be taken, and with none the pointer
    // stays null and the assertion stops the test.
    for (const auto& row : screen.rows().rows())
        if (row.item.server->name == "United States") country = row.item.server;
    ASSERT_TRUE(country);
    // Called directly rather than through a click, so the row need not be scrolled into view
    // first.
    screen.cityButtonClicked(country);
    settle();
    auto* cities = appMain().findChild<CitiesViewController*>();
    ASSERT_TRUE(cities);
    EXPECT_EQ(cities->countryTitle()->text(), "United States");
    EXPECT_FALSE(cities->rows().rows().empty());
    check("locations-cities");
}

TEST_F(LocationsLayoutTest, TheFavoritesDrawerFitsTheDashboard) {
    auto favorite = [](const char* id, const char* name, ServerType type, const char* code) {
        auto server = std::make_shared<Server>(id, name, type, code);
        server->favorite = true;
        return server;
    };
    PreservedPreferences::makeStandard().setFavorites(
        {favorite("DE", "Germany", ServerType::Country, "DE"), favorite("1001", "New York", ServerType::City, "US"),
         favorite("JP", "Japan", ServerType::Country, "JP")});
    select(Tab::Dashboard);
    auto* drawer = home().favorites();
    ASSERT_TRUE(drawer) << "the panel's scene is registered, so the page has its drawer";
    QTest::mouseClick(drawer->button(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(drawer->isOpen());
    auto* panel = appMain().findChild<LeftPanelViewController*>();
    ASSERT_TRUE(panel);
    // The header is not counted among the rows: three stored favourites give three.
    EXPECT_EQ(panel->rows().rows().size(), 3u);
    check("dashboard-favorites-drawer");

    // A click outside the drawer closes it; the button opens it again and a second press closes it.
    auto* overlay = home().view()->findChild<QWidget*>("favoritesOverlay");
    ASSERT_TRUE(overlay);
    // Ten pixels in from the right edge, halfway down: in an overlay 400 wide and 600 high this is
    // (390, 300).
    const QPoint outside(overlay->width() - 10, overlay->height() / 2);
    ASSERT_EQ(overlay->childAt(outside), nullptr);
    // Together with the childAt() test this proves the point is bare overlay, so the closing below
    // really comes from a click outside. geometry() is in the coordinates of the drawer's parent,
    // so the comparison holds while that parent is the overlay.
    ASSERT_FALSE(drawer->drawer()->geometry().contains(outside));
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, outside);
    // Nothing settles between these presses: isOpen() has to change within the click itself, not
    // when an animation ends.
    EXPECT_FALSE(drawer->isOpen());
    QTest::mouseClick(drawer->button(), Qt::LeftButton);
    EXPECT_TRUE(drawer->isOpen());
    QTest::mouseClick(drawer->button(), Qt::LeftButton);
    EXPECT_FALSE(drawer->isOpen());

    // A connection requested from it closes it, whichever thread the engine posts on.
    QTest::mouseClick(drawer->button(), Qt::LeftButton);
    ASSERT_TRUE(drawer->isOpen());
    // Joining first means the post has returned before runUntilIdle() handles whatever it queued
    // for this thread.
    std::thread([this] { center_->post("KelvoVPNConnectionRequestedNotification"); }).join();
    runUntilIdle();
    EXPECT_FALSE(drawer->isOpen());
}

// With no favourites the drawer is two rows at its top: the header, and right under it the
// placeholder, whose text starts on its first line.
TEST_F(LocationsLayoutTest, TheEmptyFavoritesDrawerIsTwoRowsAtItsTop) {
    PreservedPreferences::makeStandard().setFavorites({});
    select(Tab::Dashboard);
    auto* drawer = home().favorites();
    ASSERT_TRUE(drawer);
    QTest::mouseClick(drawer->button(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(drawer->isOpen());
    auto* panel = appMain().findChild<LeftPanelViewController*>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->rows().rows().empty());
    QWidget* root = panel->view();
    // Both labels are mapped to the panel's root view, since their own positions may be relative
    // to different parents.
    const QRect header(panel->headerTitle()->mapTo(root, QPoint()), panel->headerTitle()->size());
    const QRect placeholder(panel->emptyLabel()->mapTo(root, QPoint()), panel->emptyLabel()->size());
    ASSERT_TRUE(panel->headerTitle()->isVisible());
    ASSERT_TRUE(panel->emptyLabel()->isVisible());
    EXPECT_FALSE(panel->emptyLabel()->text().isEmpty());
    EXPECT_LE(header.top(), 16) << "the header sits at the drawer's top";
    EXPECT_GE(placeholder.top(), header.bottom());
    // QRect::bottom() is top plus height minus one, so a header at 10 with height 20 ends at 29,
    // and a placeholder touching it at 30 gives a difference of 1.
    EXPECT_LE(placeholder.top() - header.bottom(), 12) << "the placeholder follows the header";
    // Its first line is drawn at its top, not centred in the room below.
    const QFontMetrics metrics(panel->emptyLabel()->font());
    // Lays the text out as the label does; word wrap is added by hand because alignment() does not
    // carry it. Text 40 high, centred in a label 200 high, would start 80 below the label's top
    // and fail the limit of 2.
    const QRect text = metrics.boundingRect(placeholder, panel->emptyLabel()->alignment() | Qt::TextWordWrap,
                                            panel->emptyLabel()->text());
    EXPECT_LE(text.top() - placeholder.top(), 2);
    check("dashboard-favorites-drawer-empty");
}

}  // namespace
}  // namespace korvex::test
