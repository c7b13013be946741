/*
 * Checks a location row at three levels: what RowView::configure() shows or hides, what a click on
 * the star changes, and how a list painted through LocationRowDelegate routes mouse clicks. The
 * configure and naming tests need no fixture. The star tests use LocationsFixture because a click
 * writes to the stored favourites, tracks an event and depends on the SDK being set up.
 */
#include "LocationsFixture.h"

#include "appkit/ListView.h"
#include "foundation/PreservedPreferences.h"
#include "kit/ServerNameValueTransformer.h"
#include "locations/LocationsListModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

namespace korvex::test {
namespace {

// Country and address are the same for all servers made here, so table rows differ just in id,
// type, P2P and favourite state. The address comes from a range reserved for documentation.
ServerPointer server(const std::string& id, ServerType type, bool p2p = false, bool favorite = false) {
    auto s = std::make_shared<Server>(id, "Place " + id, type, "FR");
    s->p2p = p2p;
    s->favorite = favorite;
    s->ip = "198.51.100.7";
    return s;
}

TEST(RowViewConfigureTest, DecidesTagArrowAndStar) {
    struct Row {
        const char* name;
        ServerPointer server;
        RowType rowType;
        bool inFavorites;
        bool hasCities;
        bool arrowConnected;
        bool tagHidden, arrowHidden, starHidden, starHoverable;
    };
    // The first two rows differ only in inFavorites, which hides the arrow and leaves the P2P tag.
    // The favourite city is the one row whose star does not react to hovering, and the dedicated
    // IP the one without a star. With no server, the tag is hidden but arrow and star stay.
    const std::vector<Row> rows{
        {"P2P country with cities", server("FR", ServerType::Country, true), RowType::Country, false, true, true,
         false, false, false, true},
        {"same row in favourites", server("FR", ServerType::Country, true), RowType::Country, true, true, true,
         false, true, false, true},
        {"country without cities", server("DE", ServerType::Country), RowType::Country, false, false, true,
         true, true, false, true},
        {"favourite city", server("2001", ServerType::City, false, true), RowType::City, false, false, true,
         true, true, false, false},
        {"dedicated IP", server("dip", ServerType::DedicatedIp), RowType::DedicatedIp, false, false, false,
         true, true, true, true},
        {"no server", nullptr, RowType::NotSet, false, true, true, true, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RowView view;
        // Set before configure(), so that the flag is in place when the arrow's visibility is
        // decided.
        view.hasDetailArrowButton = row.arrowConnected;
        view.configure(ListItem(row.server, row.rowType), row.inFavorites, row.hasCities);
        EXPECT_EQ(view.server, row.server);
        EXPECT_EQ(view.rowType, row.rowType);
        EXPECT_EQ(view.p2pTagHidden(), row.tagHidden);
        EXPECT_EQ(view.detailArrowHidden(), row.arrowHidden);
        EXPECT_EQ(view.favoriteHidden(), row.starHidden);
        EXPECT_EQ(view.favoriteHoverable(), row.starHoverable);
    }
}

TEST(RowViewConfigureTest, AReusedRowResetsWhatItShows) {
    RowView view;
    view.hasDetailArrowButton = true;
    // The first server has P2P and, being a dedicated IP, hides the star. The second call must
    // turn both around: no tag, and the star back. The arrow goes because this time the row is in
    // favourites, even though it has cities.
    view.configure(ListItem(server("dip", ServerType::DedicatedIp, true), RowType::DedicatedIp), false, true);
    view.configure(ListItem(server("DE", ServerType::Country), RowType::Country), true, true);
    EXPECT_TRUE(view.p2pTagHidden());
    EXPECT_TRUE(view.detailArrowHidden());
    EXPECT_FALSE(view.favoriteHidden());
}

TEST(ServerNameTest, NamesALocationAsTheListsShowIt) {
    ServerNameValueTransformer names;
    auto paris = std::make_shared<Server>("2001", "Paris", ServerType::City, "FR");
    auto france = std::make_shared<Server>("FR", "France", ServerType::Country, "FR");
    auto dedicated = std::make_shared<Server>("d", "Dedicated", ServerType::DedicatedIp, "FR");
    dedicated->ip = "198.51.100.7";
    // A city carries its country code, a country only its name, and a dedicated IP shows its
    // address in place of its name.
    EXPECT_EQ(names.transformedValue(QVariant::fromValue(paris)).toString(), "Paris, FR");
    EXPECT_EQ(names.transformedValue(QVariant::fromValue(france)).toString(), "France");
    EXPECT_EQ(names.transformedValue(QVariant::fromValue(dedicated)).toString(), "198.51.100.7");
    // A value that holds no server gives an invalid QVariant rather than an empty text.
    EXPECT_FALSE(names.transformedValue(QVariant(42)).isValid());
}

class RowStarTest : public LocationsFixture {};

TEST_F(RowStarTest, TheStarByRowType) {
    struct Row {
        RowType rowType;
        ServerType type;
        bool favorite;
        bool favoriteAfter;
        const char* via;  // nullptr: no "app_mark_favorite"
    };
    // The row type decides whether a star can be added: Favorite and NotSet rows never add one.
    // Removing works from Recent and Favorite rows and tracks nothing. The last case shows the
    // server's type winning over the row's: a dedicated IP in a Country row stays a favourite.
    const std::vector<Row> rows{
        {RowType::Country, ServerType::Country, false, true, "Location"},
        {RowType::City, ServerType::City, false, true, "Location"},
        {RowType::FastestServer, ServerType::FastestServer, false, true, "Location"},
        {RowType::Recent, ServerType::City, false, true, "Recent"},
        {RowType::Favorite, ServerType::City, false, false, nullptr},
        {RowType::NotSet, ServerType::City, false, false, nullptr},
        {RowType::Recent, ServerType::City, true, false, nullptr},
        {RowType::Favorite, ServerType::Country, true, false, nullptr},
        {RowType::DedicatedIp, ServerType::DedicatedIp, false, false, nullptr},
        {RowType::Country, ServerType::DedicatedIp, true, true, nullptr},  // a dedicated IP never changes
    };
    initializeSDK();
    int id = 0;
    for (const auto& row : rows) {
        // The number names the failing row in the output and also makes the server id unique, from
        // 5001 up.
        SCOPED_TRACE(++id);
        auto s = std::make_shared<Server>(std::to_string(5000 + id), "Place", row.type, "FR");
        s->favorite = row.favorite;
        // The stored list has to agree with the server's own flag before the click, or a removal
        // would have nothing to remove.
        PreservedPreferences::makeStandard().setFavorites(row.favorite ? std::vector{s} : std::vector<ServerPointer>{});
        // Without this, last() could return the event of an earlier row and hide a missing one.
        recorder_->clear();
        RowView view;
        view.configure(ListItem(s, row.rowType), false, false);
        view.favoriteClicked();
        EXPECT_EQ(s->favorite, row.favoriteAfter);
        const auto stored = PreservedPreferences::makeStandard().favorites();
        // The flag on the server and the stored list must change together, so both are checked
        // against the same expectation.
        EXPECT_EQ(!stored.empty(), row.favoriteAfter);
        EXPECT_EQ(recorder_->last("app_mark_favorite", "via"), row.via ? row.via : "");
    }
}

TEST_F(RowStarTest, TheStarDoesNothingUntilTheSdkIsSetUp) {
    auto s = std::make_shared<Server>("FR", "France", ServerType::Country, "FR");
    RowView view;
    view.configure(ListItem(s, RowType::Country), false, true);
    view.favoriteClicked();
    EXPECT_FALSE(s->favorite);
    EXPECT_TRUE(PreservedPreferences::makeStandard().favorites().empty());
    initializeSDK();
    // The same view is clicked again without a new configure(), so the SDK's state has to be
    // looked up at click time.
    view.favoriteClicked();
    EXPECT_TRUE(s->favorite);
}

TEST_F(RowStarTest, TheListPaintsRowsWithoutWidgetsAndHitsTheStar) {
    initializeSDK();
    std::vector<ServerPointer> servers;
    for (int i = 0; i < 3200; ++i) {
        // Every sixteenth server is a country, starting with row 0, which makes 200 of 3200. Row 1
        // is therefore a city, and the clicks below rely on that.
        auto s = std::make_shared<Server>(std::to_string(i), "Place " + std::to_string(i),
                                          i % 16 == 0 ? ServerType::Country : ServerType::City, "FR");
        // An empty list makes this a country without cities, which the last check needs for its
        // missing arrow.
        if (s->type == ServerType::Country) s->servers = std::vector<ServerPointer>{};
        servers.push_back(s);
    }
    LocationsListModel model;
    model.setRows(LocationsListModel::countryRows(servers));
    LocationRowDelegate delegate(model, true);
    appkit::ListView view(window_->contentView());
    view.setModel(&model);
    view.setRowDelegate(&delegate);
    // A click passes from the view to the delegate, which either handles the star or emits
    // rowClicked; the test records only the latter.
    QObject::connect(&view, &appkit::ListView::partClicked, &delegate, &LocationRowDelegate::partClicked);
    std::vector<ServerPointer> clicked;
    QObject::connect(&delegate, &LocationRowDelegate::rowClicked, [&](const ServerPointer& s) { clicked.push_back(s); });
    view.resize(400, 600);
    view.show();
    runUntilIdle();
    ASSERT_EQ(model.rowCount(), 3200);
    EXPECT_EQ(view.viewport()->findChildren<QWidget*>().size(), 0u) << "rows are painted, not widgets";
    // Holds only if all rows have the same height: the scroll range is their total height less
    // what the viewport shows.
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 3200 * RowView::Height - view.viewport()->height());

    const auto row = view.visualRect(model.index(1));
    // Sends a press and a release straight to the viewport, then runs the loop so that anything
    // queued by the click is done before the checks.
    const auto press = [&](QPoint at) {
        QMouseEvent down(QEvent::MouseButtonPress, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &down);
        QApplication::sendEvent(view.viewport(), &up);
        runUntilIdle();
    };
    EXPECT_EQ(view.partAt(RowView::favoriteRect(row).center()), static_cast<int>(RowView::Part::Favorite));
    press(RowView::favoriteRect(row).center());
    EXPECT_TRUE(servers[1]->favorite);
    EXPECT_TRUE(clicked.empty()) << "the star is not the row";
    // In a row about 400 wide, this point lies near x = 100, away from the star. One recorded
    // click afterwards also proves that the star press added none.
    press(row.center() - QPoint(100, 0));
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], servers[1]);
    // A city row has no arrow: its place is the row itself.
    EXPECT_EQ(view.partAt(RowView::detailArrowRect(row).center()), static_cast<int>(RowView::Part::Row));
    EXPECT_EQ(view.partAt(RowView::detailArrowRect(view.visualRect(model.index(0))).center()),
              static_cast<int>(RowView::Part::Row))
        << "a country without cities has no arrow";
}

}  // namespace
}  // namespace korvex::test
