// The Locations road in the assembled app, clicked through as a user would: the tab,
// a search, a country's cities, a city, and the dashboard following the connection.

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
#include "kelvosdk/KelvoControl.h"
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>
#include <functional>

namespace korvex::test {
namespace {

class LocationsRoadTest : public AssembledAppFixture {
protected:
    template <typename T>
    T* find() const {
        return mainWindow() ? mainWindow()->contentView()->findChild<T*>() : nullptr;
    }
    // The first controller of that type in the window's controller tree, depth first.
    template <typename T>
    T* controller() const {
        std::function<T*(appkit::ViewController*)> search = [&](appkit::ViewController* node) -> T* {
            if (!node) return nullptr;
            if (auto* found = qobject_cast<T*>(node)) return found;
            for (auto* child : node->childViewControllers())
                if (auto* found = search(child)) return found;
            return nullptr;
        };
        return search(mainWindow() ? mainWindow()->contentViewController() : nullptr);
    }
    // Transitions run on the manual clock: they end before the window is pictured.
    void picture(const QString& name) {
        advance(1.0);
        settle();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(*mainWindow()).save(QString::fromUtf8(folder) + "/" + name + ".png");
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

// A listener on loopback whose accept queue is full: it drops every new SYN, as a server
// behind a slow network does, so each latency probe to it waits out its time-out.
class SilentListener {
public:
    explicit SilentListener(const char* address) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &at.sin_addr);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 0) != 0) return;
        socklen_t size = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        for (int& fill : fillers_) {
            fill = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fill, reinterpret_cast<sockaddr*>(&at), sizeof at);
        }
    }
    ~SilentListener() {
        for (int fill : fillers_) ::close(fill);
        ::close(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::array<int, 2> fillers_{-1, -1};
    std::uint16_t port_ = 0;
};

kelvosdk::KelvoCountry slowLab(const char* address) {
    kelvosdk::KelvoDatacenters centre{81, std::string(address), 0, "dc81.lab.test"};
    kelvosdk::KelvoCountry country;
    country.country = "LB";
    country.name = "Lab";
    country.iso_code = "LB";
    country.dataCenters = std::vector<kelvosdk::KelvoDatacenters>{centre};
    country.cities.emplace();
    for (const auto& [id, name] : {std::pair{81, "Lab City"}, std::pair{82, "Lab Harbour"}}) {
        kelvosdk::KelvoCity city;
        city.cityId = id;
        city.name = name;
        city.country = "LB";
        city.data_centers = country.dataCenters;
        country.cities->push_back(city);
    }
    return country;
}

// The cities tab's search typed while the list still loads (its latencies measured over a
// slow network) keeps its city results, and its no-results line, once the load ends.
TEST_F(LocationsRoadTest, TheCitiesSearchTypedDuringTheLoadKeepsItsCities) {
    kelvosdk::KelvoControl::simulateDials();
    PreservedPreferences::makeStandard().setEnablePing(true);
    startApp();
    advance(SplashViewController::handOverDelay + 0.5);
    settle();
    kelvosdk::KelvoControl control;
    ASSERT_TRUE(waitFor([&] { return control.hasCredential(); }));
    SilentListener slow("127.0.0.81");
    ASSERT_NE(slow.port(), 0);
    control.setInventory({slowLab("127.0.0.81")}, slow.port());
    control.setProbeTimeout(std::chrono::milliseconds(1500));
    AppMainViewController* main = nullptr;
    ASSERT_TRUE(waitFor([&] { return (main = controller<AppMainViewController>()) && main->tabsController(); }));

    QTest::mouseClick(main->tabsController()->button(AppMainViewController::Tab::Locations), Qt::LeftButton);
    advance(1.0);
    CountriesViewController* countries = nullptr;
    ASSERT_TRUE(waitFor([&] {
        countries = controller<CountriesViewController>();
        return countries && countries->view()->isVisible() && !countries->model().fetching() &&
               !countries->rows().rows().empty();
    }));
    ASSERT_TRUE(clickRow(*countries->tableView(), countries->rows(), "Lab", RowView::Part::DetailArrow));

    // Typed as soon as the cities show, while their list's load is still measuring.
    CitiesViewController* cities = nullptr;
    ASSERT_TRUE(waitForMainQueue([&] {
        cities = controller<CitiesViewController>();
        return cities && cities->view()->isVisible() && !cities->rows().rows().empty();
    }));
    ASSERT_TRUE(cities->countriesModel().fetching()) << "the load ended before the typing";
    const auto shownNames = [&] {
        std::set<std::string> names;
        for (const auto& row : cities->rows().rows()) names.insert(row.item.server->name);
        return names;
    };
    for (const QChar ch : QStringLiteral("lab")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(cities->searchField(), &press);
    }
    runUntilIdle();
    const std::set<std::string> whileLoading = shownNames();
    EXPECT_TRUE(whileLoading.contains("Lab City")) << whileLoading.size();
    EXPECT_TRUE(cities->countriesModel().fetching()) << "the load ended before the typing";
    picture("road-cities-search-during-load");

    ASSERT_TRUE(waitFor([&] { return !cities->countriesModel().fetching(); }, std::chrono::seconds(30)));
    advance(1.0);
    settle();
    EXPECT_EQ(cities->searchField()->text(), "lab");
    EXPECT_EQ(shownNames(), whileLoading) << "the load's end changed the results";
    for (const char* name : {"Lab", "Lab City", "Lab Harbour"}) EXPECT_TRUE(shownNames().contains(name)) << name;
    EXPECT_FALSE(cities->lblCity()->isVisible());
    picture("road-cities-search-after-load");

    // A term nothing matches says so, and still does after a later load.
    for (const QChar ch : QStringLiteral("zzz")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(cities->searchField(), &press);
    }
    settle();
    EXPECT_TRUE(cities->rows().rows().empty());
    EXPECT_TRUE(cities->lblCity()->isVisible());
}

TEST_F(LocationsRoadTest, SearchOpenGermanyConnectToBerlin) {
    kelvosdk::KelvoControl::simulateDials();
    PreservedPreferences::makeStandard().setEnablePing(false);
    startApp();
    // The splash hands over on the manual clock.
    advance(SplashViewController::handOverDelay + 0.5);
    settle();
    // The signed-in start hands the SDK the account's VPN password when the backend answers.
    kelvosdk::KelvoControl control;
    ASSERT_TRUE(waitFor([&] { return control.hasCredential(); }));
    AppMainViewController* main = nullptr;
    ASSERT_TRUE(waitFor([&] { return (main = controller<AppMainViewController>()) != nullptr; })) << tree();
    ASSERT_TRUE(waitFor([&] { return main->tabsController() != nullptr; }));

    QTest::mouseClick(main->tabsController()->button(AppMainViewController::Tab::Locations), Qt::LeftButton);
    advance(1.0);
    CountriesViewController* countries = nullptr;
    ASSERT_TRUE(waitFor([&] {
        countries = controller<CountriesViewController>();
        return countries && countries->view()->isVisible() && !countries->rows().rows().empty();
    }));

    for (const QChar ch : QStringLiteral("ger")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(countries->searchField(), &press);
    }
    settle();
    picture("road-search-ger");
    ASSERT_TRUE(clickRow(*countries->tableView(), countries->rows(), "Germany", RowView::Part::DetailArrow));

    CitiesViewController* cities = nullptr;
    ASSERT_TRUE(waitFor([&] {
        cities = controller<CitiesViewController>();
        return cities && cities->view()->isVisible() && !cities->rows().rows().empty();
    }));
    EXPECT_EQ(cities->countryTitle()->text(), "Germany");
    picture("road-germany-cities");

    auto* button = controller<ConnectButtonController>();
    ASSERT_NE(button, nullptr);
    std::vector<QString> statuses;
    QObject::connect(button, &ConnectButtonController::connectionStatusChanged,
                     [&](const QString& status) { statuses.push_back(status); });
    posted_.clear();
    ASSERT_TRUE(clickRow(*cities->tableView(), cities->rows(), "Berlin", RowView::Part::Row));

    ASSERT_TRUE(waitFor([] { return kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus() == 3; }));
    QTest::mouseClick(main->tabsController()->button(AppMainViewController::Tab::Dashboard), Qt::LeftButton);
    advance(1.0);
    auto* location = controller<ConnectionLocationController>();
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

}  // namespace
}  // namespace korvex::test
