/*
 * Puts the location screens into a real window and works them with mouse and key events, then
 * checks the rows, labels, stored last connection and posted notifications. Preferences,
 * favourites and SDK failures are set up first; showBrowser() or showPanel() then installs the
 * controller and waits for its load. After each action the test settles before it reads the
 * result, except where the state in between is the point. A row click becomes a connection request
 * only with a signed-in account, so connecting tests call signIn() first.
 */
#include "LocationsFixture.h"

#include "appkit/Alert.h"
#include "appkit/Animation.h"
#include "appkit/testing/SheetProbe.h"
#include "appkit/Strings.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kit/CustomTabView.h"
#include "kit/ViewTag.h"
#include "locations/CitiesViewController.h"
#include "locations/CountriesViewController.h"
#include "locations/CustomSearchField.h"
#include "locations/ExploreController.h"
#include "locations/ExploreTabViewController.h"
#include "locations/LeftPanelViewController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

namespace korvex::test {
namespace {

constexpr std::string_view connectionRequested = "KelvoVPNConnectionRequestedNotification";

// A user whose account may connect, with the SDK holding the account's credential,
// as a signed-in run leaves them.
void signIn(kelvosdk::KelvoManager& sdk) {
    // The stored account and the SDK credential carry the same user name. Without a VPN user name
    // a row click ends in an error sheet and no request is posted.
    auto user = User::makeStandard();
    user.setLoggedIn(true);
    user.setVpnUsername(std::string("vpn-user"));
    user.setStatus(User::Status::Active);
    sdk.setKelvoCredential(kelvosdk::KelvoCredential("vpn-user", "secret"));
}

// Ids come back in display order, so comparing with a fixed vector also checks the sorting. Tests
// that do not care about order sort the result first.
std::vector<std::string> rowIds(const LocationsListModel& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows.rows()) ids.push_back(row.item.server->id);
    return ids;
}

void click(QWidget* widget, QPoint at) {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// Clicks a part of the row showing the location with this id.
void clickRow(appkit::ListView& table, const LocationsListModel& rows, const std::string& id,
              RowView::Part part = RowView::Part::Row) {
    for (int i = 0; i < static_cast<int>(rows.rows().size()); ++i) {
        if (rows.rows()[i].item.server->id != id) continue;
        // visualRect() is in viewport coordinates, which is why the click below goes to the
        // viewport and not to the table itself.
        const QRect rect = table.visualRect(rows.index(i));
        // By default the click lands 60 pixels from the left edge at half height. For the arrow
        // and the favourite button, the two lines below replace this with the centre of their
        // rectangles.
        QPoint at = rect.topLeft() + QPoint(60, rect.height() / 2);
        if (part == RowView::Part::DetailArrow) at = RowView::detailArrowRect(rect).center();
        if (part == RowView::Part::Favorite) at = RowView::favoriteRect(rect).center();
        click(table.viewport(), at);
        return;
    }
    // Reports a missing row without stopping the test, so the checks after the click still run and
    // show what was there.
    ADD_FAILURE() << "no row " << id;
}

class LocationScreensTest : public LocationsFixture {
protected:
    // The text under the open alert's title, or an empty string when the window has no alert.
    QString sheetMessage() const {
        auto* alert = appkit::Alert::forWindow(appkit::testing::sheetOn(window_.get()));
        return alert ? alert->informativeText() : QString();
    }
    LocationScreensTest() {
        useStandardInventory();
        // Ping is off unless a test turns it on, which keeps rows in an order that does not depend
        // on measured times.
        PreservedPreferences::makeStandard().setEnablePing(false);
        // Protocol notices are collected in notices_ instead of being shown. The presenter is set
        // for the whole process and captures this, so the destructor has to take it away again.
        Kelvo::setProtocolAlertPresenter([this](ProtocolAlertConfig config) { notices_.push_back(config); });
    }
    ~LocationScreensTest() override {
        // The screens go first, and the queue then runs while the fixture still exists. Only after
        // that is the presenter removed, so a notice raised during teardown still has a valid
        // target.
        window_->setContentViewController(nullptr);
        runUntilIdle();
        Kelvo::setProtocolAlertPresenter(nullptr);
    }

    LocationBrowserPage& showBrowser() {
        page_ = new LocationBrowserPage;
        window_->setContentViewController(page_);
        // Qt reports children of a window that was never shown as not visible, so the isVisible()
        // checks depend on this call.
        window_->show();
        settle();
        runUntilIdle();
        return *page_;
    }
    CountriesViewController& countries() {
        // Both accessors rely on the tab order, countries at 0 and cities at 1, and on page_ being
        // set. They can be used only after showBrowser().
        return *qobject_cast<CountriesViewController*>(page_->tabs()->childViewControllers()[0]);
    }
    CitiesViewController& cities() {
        return *qobject_cast<CitiesViewController*>(page_->tabs()->childViewControllers()[1]);
    }
    void type(QLineEdit* field, const QString& text, bool thenSettle = true) {
        // Selecting everything and pressing Backspace replaces the old text, so an empty text
        // simply clears the field. With thenSettle false, queued work stays queued and the test
        // sees what the typing alone has done.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        // One key event per character, as a keyboard sends them (the test's key table is ASCII only).
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
        }
        if (thenSettle) settle();
    }
    // Reads the stored preferences anew at each call, so the result is current and never a copy
    // from before the click.
    static std::optional<LastConnection> last() { return AppPreferences::makeStandard().lastConnection(); }
    static ServerPointer favorite(const char* id, const char* name, ServerType type) {
        // The last argument is FR for every record made here, including Germany's and the United
        // States'. Tests tell these rows apart by id.
        auto server = std::make_shared<Server>(id, name, type, "FR");
        server->favorite = true;
        return server;
    }

    // Becomes null by itself when the page is destroyed, for instance when the window's content is
    // replaced.
    QPointer<LocationBrowserPage> page_;
    std::vector<ProtocolAlertConfig> notices_;
};

// Each text is typed over the one before it, and both the cleaned field and the list it produces
// are checked. 60 letters are cut to 50, and "g.e,r!" becomes "ger" and finds Germany just as the
// clean text does.
TEST_F(LocationScreensTest, SearchFieldCutsCleansAndReportsNoResults) {
    showBrowser();
    auto& screen = countries();
    struct Case {
        QString typed;
        QString field;
        std::vector<std::string> rows;  // empty with found == false: the no-results label
        bool found;
    };
    const Case cases[] = {
        {QString(60, u'x'), QString(50, u'x'), {}, false},
        {"ger", "ger", {"DE"}, true},
        {"g.e,r!", "ger", {"DE"}, true},
        {"São", "Sao", {}, false},  // folded, not stripped; no country is named so
        {"?!%", "", {"BR", "DE", "FR", "NO", "US"}, true},
        {"zzzz", "zzzz", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(screen.searchField(), c.typed);
        EXPECT_EQ(screen.searchField()->text(), c.field);
        auto ids = rowIds(screen.rows());
        // Only the set of matches matters in this test, so the display order is taken out of the
        // comparison.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.rows);
        EXPECT_EQ(screen.labelLocations()->isVisible(), !c.found);
        EXPECT_EQ(screen.gridLines(), c.found);
        // Searching disables the tools; an emptied field gives them back on the All tab.
        const bool searching = !c.field.isEmpty();
        EXPECT_EQ(screen.btnSort()->isEnabled(), !searching);
        EXPECT_DOUBLE_EQ(appkit::alphaValue(*screen.btnP2P()), searching ? 0.5 : 1.0);
        // The search icon gives up its width while a search is on and gets it back once the field
        // is empty.
        EXPECT_EQ(screen.stackViewWidth(), searching ? 0 : CountriesViewController::searchIconWidth);
    }
}

TEST_F(LocationScreensTest, FavoritesTabTitleToolsAndReturnToAll) {
    // Two countries and a city are stored before the screen exists, so the tab's title has to
    // count all three on first display.
    PreservedPreferences::makeStandard().setFavorites({favorite("FR", "France", ServerType::Country),
                                                       favorite("DE", "Germany", ServerType::Country),
                                                       favorite("2001", "Paris", ServerType::City)});
    showBrowser();
    auto& screen = countries();
    auto* title = qobject_cast<QLabel*>(viewWithTag(*screen.favoriteTabView(), 2));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Favorites (3)");

    click(screen.favoriteTabView(), {5, 5});
    settle();
    EXPECT_TRUE(screen.favoriteTabView()->isSelected());
    // On the favourites tab the tools are disabled and dimmed to half opacity, the same look as
    // during a search.
    EXPECT_FALSE(screen.btnP2P()->isEnabled());
    EXPECT_DOUBLE_EQ(appkit::alphaValue(*screen.btnSort()), 0.5);
    auto shown = rowIds(screen.rows());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"2001", "DE", "FR"}));
    EXPECT_TRUE(screen.rows().inFavorites()) << "no arrow on the favourites tab";

    // The last favourite goes elsewhere in the app: the screen goes back to All.
    PreservedPreferences::makeStandard().setFavorites({});
    center_->post("FavoritesUpdated");
    settle();
    runUntilIdle();
    EXPECT_TRUE(screen.allTabView()->isSelected());
    EXPECT_FALSE(screen.favoriteTabView()->isSelected());
    EXPECT_TRUE(screen.btnSort()->isEnabled());
    EXPECT_DOUBLE_EQ(appkit::alphaValue(*screen.btnP2P()), 1.0);
    EXPECT_EQ(title->text(), "Favorites (0)");
    // All five countries are back, not merely the selected look of the tab.
    EXPECT_EQ(screen.rows().rows().size(), 5u);
}

TEST_F(LocationScreensTest, RowClickConnectsThroughTheGateAndTheExtensionCheck) {
    showBrowser();
    auto& screen = countries();
    // No VPN account: the gate's sheet, no request.
    User::makeStandard().setVpnUsername(std::nullopt);
    clickRow(*screen.tableView(), screen.rows(), "DE");
    settle();
    EXPECT_EQ(sheetTitle(), appkit::Strings::localized("alert.title.error"));
    closeSheets();
    EXPECT_EQ(postedCount(std::string(connectionRequested)), 0u);

    signIn(*sdk_);
    struct Case {
        QString search;
        SelectedInterface interface;
    };
    // The same row is clicked twice, first from the plain list and then from a search result. Only
    // the interface recorded with the connection should differ.
    for (const auto& c : {Case{"", SelectedInterface::List}, Case{"ger", SelectedInterface::Search}}) {
        SCOPED_TRACE(c.search.toStdString());
        // Clearing the stored connection makes sure the record read below comes from this pass.
        AppPreferences::makeStandard().setLastConnection(std::nullopt);
        if (!c.search.isEmpty()) type(screen.searchField(), c.search);
        clickRow(*screen.tableView(), screen.rows(), "DE");
        settle();
        const auto record = last();
        // When no record was stored, the title and text of the open sheet are printed, as they
        // tell why the connect was refused.
        ASSERT_TRUE(record) << sheetTitle().toStdString() << " / " << sheetMessage().toStdString();
        EXPECT_EQ(record->selectedInterface, c.interface);
        EXPECT_EQ(record->selectedInterfaceScreen, SelectedInterfaceScreen::Location);
        EXPECT_EQ(record->connectionInitiatedBy, ConnectionInitiatedBy::User);
        ASSERT_TRUE(record->server);
        EXPECT_EQ(record->server->id, "DE");
    }

    // OpenVPN chosen by hand without its active extension: the notice and no request.
    const auto before = postedCount(std::string(connectionRequested));
    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    PreservedPreferences::makeStandard().setSelectedProtocol(VPNProtocol::UDP);
    // The field still holds "ger" from the last pass, and DE is still among the rows to click.
    clickRow(*screen.tableView(), screen.rows(), "DE");
    settle();
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].alertMessage.find("OpenVPN - UDP"), std::string::npos);
    EXPECT_EQ(postedCount(std::string(connectionRequested)), before);
}

TEST_F(LocationScreensTest, DrillDownToCitiesAndBack) {
    auto& page = showBrowser();
    auto& screen = countries();
    // The arrow opens the country's cities, whereas a click elsewhere on the row would connect.
    clickRow(*screen.tableView(), screen.rows(), "FR", RowView::Part::DetailArrow);
    settle();
    EXPECT_EQ(page.tabs()->selectedTabViewItemIndex(), ExploreTabViewController::citiesTab);
    EXPECT_FALSE(screen.countriesBackBtn()->isVisible());
    EXPECT_EQ(cities().countryTitle()->text(), "France");
    // The ids are out of numerical order because cities are sorted by name here: Lyon (2002)
    // before Paris (2001).
    EXPECT_EQ(rowIds(cities().rows()), (std::vector<std::string>{"2002", "2001"}));  // Lyon, Paris

    click(cities().backButton(), {4, 4});
    settle();
    EXPECT_EQ(page.tabs()->selectedTabViewItemIndex(), ExploreTabViewController::countriesTab);
    EXPECT_TRUE(screen.countriesBackBtn()->isVisible());

    // Another country replaces both the list and the name.
    clickRow(*screen.tableView(), screen.rows(), "US", RowView::Part::DetailArrow);
    settle();
    EXPECT_EQ(cities().countryTitle()->text(), "United States");
    EXPECT_EQ(rowIds(cities().rows()), (std::vector<std::string>{"1001", "1003", "1002"}));
}

TEST_F(LocationScreensTest, CitiesOrdersSearchAndLatencyAnswerWithoutList) {
    auto& page = showBrowser();
    auto& screen = cities();
    auto city = [](const char* id, const char* name, std::int64_t latency) {
        auto server = std::make_shared<Server>(id, name, ServerType::City, "US");
        server->latency = latency;
        return server;
    };
    PreservedPreferences::makeStandard().setEnablePing(true);
    // The measurement fails on purpose, so the latencies written into the records below are the
    // ones the screen sorts by.
    sdkControl_->failLatencies(foundation::Error("KelvoSDK", 5000, "no answer"));
    // Latencies of 30, none and 10 give the ping order 3, 1, 2. By name the order is Austin,
    // Boston, Chicago, which is 2, 1, 3.
    page.tabs()->citiesToShow = std::vector<ServerPointer>{city("1", "Boston", 30), city("2", "Austin", Server::LatencyNotMeasured),
                                                           city("3", "Chicago", 10)};
    page.tabs()->citiesCountryName = "United States";
    // The list and the country name have to be set before the tab is selected, since the screen
    // takes them up when it is shown.
    page.tabs()->selectTab(ExploreTabViewController::citiesTab);
    settle();
    // The answer without a list ended the request and kept the shown latencies.
    EXPECT_FALSE(screen.model().fetching());
    EXPECT_EQ(rowIds(screen.rows()), (std::vector<std::string>{"3", "1", "2"})) << "latency, unmeasured last";
    screen.sortPreferrenceChanged(CitiesViewController::nameTag);
    EXPECT_EQ(rowIds(screen.rows()), (std::vector<std::string>{"2", "1", "3"}));
    screen.sortPreferrenceChanged(CitiesViewController::pingTag);
    EXPECT_EQ(rowIds(screen.rows()), (std::vector<std::string>{"3", "1", "2"}));

    // The search covers every location: a typed accent is folded, not removed.
    type(screen.searchField(), "São");
    EXPECT_EQ(screen.searchField()->text(), "Sao");
    const auto found = rowIds(screen.rows());
    // None of the three cities handed to the screen has the id 3001, so finding it shows that the
    // search reaches beyond the displayed country.
    EXPECT_NE(std::find(found.begin(), found.end(), "3001"), found.end());
    EXPECT_FALSE(screen.lblCity()->isVisible());
    type(screen.searchField(), "qqqq");
    EXPECT_TRUE(screen.rows().rows().empty());
    EXPECT_TRUE(screen.lblCity()->isVisible());
    type(screen.searchField(), "");
    // Clearing the search brings back the three cities handed over earlier, still in the ping
    // order chosen before it.
    EXPECT_EQ(rowIds(screen.rows()), (std::vector<std::string>{"3", "1", "2"}));

    // A click connects with connect-via City and the interface by the search field.
    signIn(*sdk_);
    page.tabs()->citiesToShow = std::vector<ServerPointer>{city("2001", "Paris", 5)};
    // The cities tab is already selected, so the test leaves it and comes back to make the screen
    // pick up the new list.
    page.tabs()->selectTab(ExploreTabViewController::countriesTab);
    page.tabs()->selectTab(ExploreTabViewController::citiesTab);
    settle();
    clickRow(*screen.tableView(), screen.rows(), "2001");
    settle();
    ASSERT_TRUE(last());
    EXPECT_EQ(last()->connectVia, ConnectVia::City);
    // The search field was emptied above, so the click counts as coming from the list and not from
    // a search.
    EXPECT_EQ(last()->selectedInterface, SelectedInterface::List);
}

TEST_F(LocationScreensTest, CitiesSearchKeepsItsCityResultsWhateverOrderTheLoadAndTheTypingComeIn) {
    useInventory(labCountries());
    auto& page = showBrowser();
    auto& screen = cities();
    int deliveries = 0;
    // Connected after the browser has settled, so deliveries from its first load are not counted.
    QObject::connect(&screen.countriesModel(), &CountriesModel::countriesContentChanged, [&] { ++deliveries; });
    // Each visit loads every location again: the stored list inside the load, unless the SDK's
    // fresh one was quicker, and the fresh one through the main queue after it.
    struct Case {
        const char* name;
        bool cached;
        bool typedDuringLoad;
        std::vector<std::string> rowsBeforeTheFreshList;
    };
    const Case cases[] = {
        {"typed while the first load runs, nothing stored", false, true, {}},
        {"typed while a later visit's load runs", true, true, {"LB", "5001"}},
        {"typed after the load", true, false, {"LB", "5001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the cities tab so that selecting it again below is a new visit with its own load.
        // Settling first lets the previous visit's work end before the stored list is changed.
        page.tabs()->selectTab(ExploreTabViewController::countriesTab);
        settle();
        AppPreferences::makeStandard().setCountries(c.cached ? std::optional(labCountries()) : std::nullopt);
        // The displayed country holds only Paris, which does not match "lab". Any match must come
        // from the search over every location.
        page.tabs()->citiesToShow =
            std::vector<ServerPointer>{std::make_shared<Server>("2001", "Paris", ServerType::City, "FR")};
        page.tabs()->citiesCountryName = "France";
        page.tabs()->selectTab(ExploreTabViewController::citiesTab);
        if (!c.typedDuringLoad) settle();
        // Taken after the tab is selected, so a stored list delivered inside the load is already
        // included and only later deliveries make a difference.
        const int before = deliveries;
        type(screen.searchField(), "lab", false);
        // Read before the main queue runs. With nothing stored there are no rows yet and the
        // no-results label shows; with a stored list the country and its city are found at once.
        EXPECT_EQ(rowIds(screen.rows()), c.rowsBeforeTheFreshList);
        EXPECT_EQ(screen.lblCity()->isVisible(), c.rowsBeforeTheFreshList.empty());
        settle();
        // One delivery after the typing proves that the order named by the case really occurred.
        // Typing after the load expects none.
        EXPECT_EQ(deliveries, before + (c.typedDuringLoad ? 1 : 0)) << "the fresh list came after the typing";
        EXPECT_EQ(screen.searchField()->text(), "lab");
        EXPECT_EQ(rowIds(screen.rows()), (std::vector<std::string>{"LB", "5001"}));
        EXPECT_FALSE(screen.lblCity()->isVisible());
        // Empties the field so that the next visit starts without a search.
        type(screen.searchField(), "");
    }
}

class LeftPanelTest : public LocationScreensTest {
protected:
    LeftPanelViewController& showPanel() {
        panel_ = new LeftPanelViewController;
        window_->setContentViewController(panel_);
        window_->show();
        settle();
        runUntilIdle();
        return *panel_;
    }
    // Turns the panel's mixed rows into strings: a location gives its id, the section header gives
    // "header", and whatever else remains gives "empty". One comparison then covers the kind of
    // the rows as well as their order.
    static std::vector<std::string> kinds(const LeftPanelViewModel& model) {
        std::vector<std::string> out;
        for (const auto& row : model.content()) {
            if (const auto* item = std::get_if<ListItem>(&row)) {
                out.push_back(item->server->id);
            } else {
                out.push_back(std::holds_alternative<std::shared_ptr<LeftPanelViewModel::Header>>(row) ? "header"
                                                                                                       : "empty");
            }
        }
        return out;
    }
    QPointer<LeftPanelViewController> panel_;
};

TEST_F(LeftPanelTest, RowsFollowTheStoredFavorites) {
    auto& panel = showPanel();
    // With no favourites stored, the panel still has two rows, the header and a placeholder.
    EXPECT_EQ(kinds(panel.model()), (std::vector<std::string>{"header", "empty"}));
    EXPECT_TRUE(panel.emptyLabel()->isVisible());
    EXPECT_EQ(panel.headerTitle()->text(), appkit::Strings::localized("left.panel.favorite.section.title"));

    PreservedPreferences::makeStandard().setFavorites({favorite("US", "United States", ServerType::Country),
                                                       favorite("2001", "Paris", ServerType::City),
                                                       favorite("DE", "Germany", ServerType::Country)});
    // Posted from another thread, as the inventory does; the rows change on the main queue.
    std::thread([this] { center_->post("FavoritesUpdated"); }).join();
    settle();
    runUntilIdle();
    // The rows follow the order in which the favourites were stored, which is neither by name nor
    // by id. The placeholder is gone.
    EXPECT_EQ(kinds(panel.model()), (std::vector<std::string>{"header", "US", "2001", "DE"}));
    EXPECT_FALSE(panel.emptyLabel()->isVisible());
    // The table's own model holds the locations alone, without the header that the view model
    // lists first.
    EXPECT_EQ(rowIds(panel.rows()), (std::vector<std::string>{"US", "2001", "DE"}));
    for (const auto& row : panel.rows().rows()) EXPECT_EQ(row.item.rowType, RowType::Favorite);

    // Ping display changes without a rebuild.
    PreservedPreferences::makeStandard().setEnablePing(true);
    center_->post(std::string(CountriesModel::EnablePingChangedNotification), true);
    runUntilIdle();
    EXPECT_TRUE(panel.model().enablePing());
}

// The type of the clicked favourite decides how the connection is recorded: a fastest-server entry
// as SmartConnect and a city as City. The interface is Favorite in both cases.
TEST_F(LeftPanelTest, ConnectValuesByServerType) {
    signIn(*sdk_);
    useStandardInventory();
    auto probe = makeModel(false);
    probe->load();
    settle();
    auto recommended = std::make_shared<Server>("FR", "France", ServerType::Country, "FR");
    AppPreferences::makeStandard().setRecommendedServer(recommended);
    PreservedPreferences::makeStandard().setFavorites({favorite("fastest", "Fastest", ServerType::FastestServer),
                                                       favorite("2001", "Paris", ServerType::City)});
    auto& panel = showPanel();
    struct Case {
        std::string id;
        ConnectVia via;
    };
    for (const auto& c : {Case{"fastest", ConnectVia::SmartConnect}, Case{"2001", ConnectVia::City}}) {
        SCOPED_TRACE(c.id);
        AppPreferences::makeStandard().setLastConnection(std::nullopt);
        const auto before = postedCount(std::string(connectionRequested));
        clickRow(*panel.tableView(), panel.rows(), c.id);
        settle();
        // Exactly one more than before the click, so neither a lost request nor a doubled one
        // passes.
        EXPECT_EQ(postedCount(std::string(connectionRequested)), before + 1);
        ASSERT_TRUE(last());
        EXPECT_EQ(last()->connectVia, c.via);
        EXPECT_EQ(last()->selectedInterface, SelectedInterface::Favorite);
        EXPECT_EQ(last()->selectedInterfaceScreen, SelectedInterfaceScreen::Location);
    }

    // WireGuard chosen by hand without its active extension: the notice naming it, no request.
    const auto before = postedCount(std::string(connectionRequested));
    PreservedPreferences::makeStandard().setAutomaticProtocol(false);
    PreservedPreferences::makeStandard().setSelectedProtocol(VPNProtocol::WireGuard);
    clickRow(*panel.tableView(), panel.rows(), "2001");
    settle();
    // The total is 1 for the whole test, which also shows that the two successful connects above
    // raised no notice.
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].alertMessage.find("WireGuard"), std::string::npos);
    EXPECT_EQ(postedCount(std::string(connectionRequested)), before);
}

TEST_F(LocationScreensTest, HeaderShowsTheLastMeasurementAndRefreshes) {
    PreservedPreferences::makeStandard().setEnablePing(true);
    // Set before the browser is shown, so its first measurement fails too and the header starts
    // with "N/A" rather than a time.
    sdkControl_->failLatencies(foundation::Error("KelvoSDK", 5000, "no answer"));
    auto& page = showBrowser();
    auto& header = *page.header();
    EXPECT_EQ(header.lastPing(), "N/A");
    EXPECT_TRUE(header.refreshButton()->isVisible());

    const auto before = postedCount(std::string(CountriesModel::RefreshPingValues));
    click(header.refreshButton(), {4, 4});
    // Checked before the queue runs: the click posts the notification and starts the spinner
    // straight away, without waiting for any answer.
    EXPECT_EQ(postedCount(std::string(CountriesModel::RefreshPingValues)), before + 1);
    EXPECT_TRUE(header.refreshing());
    // The measurement fails: the model still ends it, and so does the spinner.
    settle();
    runUntilIdle();
    EXPECT_FALSE(header.refreshing());
    EXPECT_EQ(header.lastPing(), "N/A") << "a failed measurement stores no time";

    // A successful one stores its time and the header shows a date.
    sdkControl_->failLatencies(std::nullopt);
    click(header.refreshButton(), {4, 4});
    settle();
    runUntilIdle();
    EXPECT_FALSE(header.refreshing());
    EXPECT_NE(header.lastPing(), "N/A");
    EXPECT_TRUE(header.lastPingLabel()->text().contains(header.lastPing()));

    // The ping setting's notification: a Bool hides or shows the button; anything else is ignored.
    center_->post(std::string(CountriesModel::EnablePingChangedNotification), false);
    runUntilIdle();
    EXPECT_FALSE(header.refreshButton()->isVisible());
    // Sent while the button is hidden, so a string taken for true would make it appear. The Bool
    // after it shows that the header is still listening.
    center_->post(std::string(CountriesModel::EnablePingChangedNotification), std::string("on"));
    runUntilIdle();
    EXPECT_FALSE(header.refreshButton()->isVisible());
    center_->post(std::string(CountriesModel::EnablePingChangedNotification), true);
    runUntilIdle();
    EXPECT_TRUE(header.refreshButton()->isVisible());
}

// Formatting needs just a date and a locale, so this test does without the fixture and its window.
// The locale decides between "2:05 PM" and "14:05" and supplies the month's name; the day is
// padded to two digits, as in "07".
TEST(ExploreModelTest, LastPingTextByLocale) {
    struct Case {
        const char* locale;
        int year, month, day, hour, minute;
        const char* text;
    };
    // 30 December 2024 lies in the first ISO week of 2025; the calendar year is shown.
    const Case cases[] = {
        {"en_US", 2024, 12, 30, 14, 5, "December 30, 2024 2:05 PM"},
        {"en_GB", 2024, 12, 30, 14, 5, "December 30, 2024 14:05"},
        {"de_DE", 2026, 3, 7, 9, 41, "März 07, 2026 09:41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The time is built in the machine's own zone and then turned into seconds since the
        // epoch, so the expected hour holds wherever the test runs.
        const QDateTime local(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute));
        const foundation::Date date{static_cast<double>(local.toSecsSinceEpoch())};
        EXPECT_EQ(ExploreModel::lastPingText(date, QLocale(QString::fromUtf8(c.locale))).toStdString(), c.text);
    }
    // No measurement at all gives a fixed text instead of a date.
    EXPECT_EQ(ExploreModel::lastPingText(std::nullopt, QLocale("en_US")), "N/A");
}

}  // namespace
}  // namespace korvex::test
