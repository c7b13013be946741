// The Locations road in the assembled app, clicked through as a user would: the tab,
// a search, a country's cities, a city, and the dashboard following the connection;
// and the cities tab's search typed while that tab's load is still on its way.

#include "AssembledAppFixture.h"

#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "dashboard/ConnectButtonController.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "keychain/Keychain.h"
#include "keychain/SecretServiceStore.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "locations/CitiesViewController.h"
#include "locations/CountriesViewController.h"
#include "locations/CustomSearchField.h"
#include "locations/ExploreTabViewController.h"
#include "panels/ConnectionLocationController.h"
#include "shell/AppMainViewController.h"
#include "shell/SplashViewController.h"
#include "shell/TabsViewController.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <cstdlib>
#include <functional>

namespace korvex::test {
namespace {

class LocationsRoadTest : public AssembledAppFixture {
protected:
    template <typename T>
    T* find() const {
        return mainWindow() ? mainWindow()->contentView()->findChild<T*>() : nullptr;
    }
    // Transitions run on the manual clock: they end before the window is pictured.
    void picture(const QString& name) {
        advance(1.0);
        settle();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(*mainWindow()).save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
    // The signed-in app started, on the Locations tab with its countries shown; null on failure.
    CountriesViewController* openLocations(AppMainViewController*& main) {
        kelvosdk::KelvoControl::simulateDials();
        PreservedPreferences::makeStandard().setEnablePing(false);
        startApp();
        // The splash hands over on the manual clock.
        advance(SplashViewController::handOverDelay + 0.5);
        settle();
        // The signed-in start hands the SDK the account's VPN password when the backend answers.
        kelvosdk::KelvoControl control;
        const auto reached = [&](const char* what, const std::function<bool()>& done) {
            if (waitFor(done)) return true;
            ADD_FAILURE() << "no " << what << "\n" << tree();
            return false;
        };
        // The start's account checks end by showing the dashboard; a tab chosen before would be left.
        if (!reached("credential", [&] { return control.hasCredential(); }) ||
            !reached("end of the account checks", [&] { return waitForTheStartsAccountChecks(); }) ||
            !reached("main view", [&] { return (main = findController<AppMainViewController>()) != nullptr; }) ||
            !reached("tab bar", [&] { return main->tabsController() != nullptr; }))
            return nullptr;
        QTest::mouseClick(main->tabsController()->button(AppMainViewController::Tab::Locations), Qt::LeftButton);
        advance(1.0);
        CountriesViewController* countries = nullptr;
        const bool shown = reached("countries", [&] {
            countries = findController<CountriesViewController>();
            return countries && countries->view()->isVisible() && !countries->rows().rows().empty();
        });
        return shown ? countries : nullptr;
    }
    // One key event per character, as a keyboard sends them; nothing else runs meanwhile.
    static void type(QLineEdit& field, const QString& text) {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(&field, &press);
        }
    }
    static std::vector<std::string> names(const LocationsListModel& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows.rows()) out.push_back(row.item.server->name);
        return out;
    }
    std::string tree() const {
        std::string out;
        std::function<void(appkit::ViewController*, int)> walk = [&](appkit::ViewController* node, int depth) {
            if (!node) return;
            out += std::string(depth * 2, ' ') + node->metaObject()->className() + "\n";
            for (auto* child : node->childViewControllers()) walk(child, depth + 1);
        };
        walk(mainWindow() ? mainWindow()->contentViewController() : nullptr, 0);
        return out;
    }
    // A part of the visible row showing the named location.
    static bool clickRow(appkit::ListView& table, const LocationsListModel& rows, const std::string& name,
                         RowView::Part part) {
        for (int i = 0; i < static_cast<int>(rows.rows().size()); ++i) {
            if (rows.rows()[i].item.server->name != name) continue;
            const QRect rect = table.visualRect(rows.index(i));
            const QPoint at = part == RowView::Part::DetailArrow ? RowView::detailArrowRect(rect).center()
                                                                  : rect.topLeft() + QPoint(60, rect.height() / 2);
            QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, at);
            return true;
        }
        return false;
    }
};

TEST_F(LocationsRoadTest, SearchOpenGermanyConnectToBerlin) {
    AppMainViewController* main = nullptr;
    CountriesViewController* countries = openLocations(main);
    ASSERT_NE(countries, nullptr);

    type(*countries->searchField(), "ger");
    settle();
    picture("road-search-ger");
    ASSERT_TRUE(clickRow(*countries->tableView(), countries->rows(), "Germany", RowView::Part::DetailArrow));

    CitiesViewController* cities = nullptr;
    ASSERT_TRUE(waitFor([&] {
        cities = findController<CitiesViewController>();
        return cities && cities->view()->isVisible() && !cities->rows().rows().empty();
    }));
    EXPECT_EQ(cities->countryTitle()->text(), "Germany");
    picture("road-germany-cities");

    auto* button = findController<ConnectButtonController>();
    ASSERT_NE(button, nullptr);
    std::vector<QString> statuses;
    QObject::connect(button, &ConnectButtonController::connectionStatusChanged,
                     [&](const QString& status) { statuses.push_back(status); });
    posted_.clear();
    ASSERT_TRUE(clickRow(*cities->tableView(), cities->rows(), "Berlin", RowView::Part::Row));

    ASSERT_TRUE(waitFor([] { return kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus() == 3; }));
    QTest::mouseClick(main->tabsController()->button(AppMainViewController::Tab::Dashboard), Qt::LeftButton);
    advance(1.0);
    auto* location = findController<ConnectionLocationController>();
    ASSERT_NE(location, nullptr);
    ASSERT_TRUE(waitFor([&] {
        return button->labelStatus()->text().trimmed() == appkit::Strings::localized("vpn.connected") &&
               location->locationName().contains("Berlin");
    })) << button->labelStatus()->text().toStdString() << " / " << location->locationName().toStdString();
    settle();
    picture("road-connected-berlin");

    // The dashboard went through Connecting before Connected.
    // The status carries animated dots; the word is what the user reads.
    const auto is = [](const char* key) {
        const QString word = appkit::Strings::localized(QString::fromUtf8(key)).remove(u'.');
        return [word](const QString& status) { return status.trimmed().remove(u'.') == word; };
    };
    const auto connecting = std::find_if(statuses.begin(), statuses.end(), is("vpn.connecting"));
    const auto connected = std::find_if(statuses.begin(), statuses.end(), is("vpn.connected"));
    EXPECT_NE(connected, statuses.end());
    EXPECT_NE(connecting, statuses.end());
    EXPECT_LT(connecting, connected);
    // The request came from the cities list, by a click, without search text.
    std::size_t requests = 0;
    for (const auto& n : posted_) requests += n.name == "KelvoVPNConnectionRequestedNotification" ? 1 : 0;
    EXPECT_EQ(requests, 1u);
}

// The cities tab loads every location each time it shows: the stored list inside the load
// (unless the SDK's fresh one was quicker) and the fresh one after it. "mexico" typed before
// the fresh list is in finds the country and its city, and still does once it is.
class CitiesSearchRoadTest : public LocationsRoadTest {};

TEST_F(CitiesSearchRoadTest, ACitySearchTypedWhileTheListLoadsKeepsItsCities) {
    AppMainViewController* main = nullptr;
    CountriesViewController* countries = openLocations(main);
    ASSERT_NE(countries, nullptr);
    const std::string country = countries->rows().rows().front().item.server->name;
    ASSERT_TRUE(clickRow(*countries->tableView(), countries->rows(), country, RowView::Part::DetailArrow));
    CitiesViewController* cities = nullptr;
    ASSERT_TRUE(waitFor([&] {
        cities = findController<CitiesViewController>();
        return cities && cities->view()->isVisible() && !cities->rows().rows().empty();
    }));
    int deliveries = 0;
    QObject::connect(&cities->countriesModel(), &CountriesModel::countriesContentChanged, [&] { ++deliveries; });
    settle();
    QTest::mouseClick(cities->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return countries->view()->isVisible(); }));

    // The click shows the tab and starts its load; nothing else runs before the typing.
    ASSERT_TRUE(clickRow(*countries->tableView(), countries->rows(), country, RowView::Part::DetailArrow));
    ASSERT_TRUE(cities->view()->isVisible());
    const int before = deliveries;
    type(*cities->searchField(), "mexico");
    const std::vector<std::string> found{"Mexico", "Mexico City"};
    EXPECT_EQ(names(cities->rows()), found);
    EXPECT_FALSE(cities->lblCity()->isVisible());
    // Pictured as it is: a picture() would run the main queue and let the fresh list in.
    if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
        appkit::testing::windowPicture(*mainWindow())
            .save(QString::fromUtf8(folder) + "/road-cities-search-during-load.png");

    ASSERT_TRUE(waitFor([&] { return deliveries > before; })) << "the fresh list came before the typing, or never";
    picture("road-cities-search-after-load");
    ASSERT_TRUE(cities->view()->isVisible()) << tree();
    EXPECT_EQ(cities->searchField()->text(), "mexico");
    EXPECT_EQ(names(cities->rows()), found);
    EXPECT_FALSE(cities->lblCity()->isVisible());
    EXPECT_TRUE(cities->tableView()->isVisible());
}

}  // namespace
}  // namespace korvex::test
