#include "PreferencesFixture.h"

#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "preferences/SettingsLocationViewController.h"

#include <QLabel>

#include <thread>

namespace korvex::test {
namespace {

// Builds a country whose code also serves as its ISO code and as the prefix of its data center's
// host name, with the loopback address as its IP.
kelvosdk::KelvoCountry country(const std::string& code, const std::string& name,
                               const std::vector<std::pair<std::int64_t, std::string>>& cities = {}) {
    kelvosdk::KelvoCountry c;
    c.country = code;
    c.name = name;
    c.iso_code = code;
    c.dataCenters = std::vector<kelvosdk::KelvoDatacenters>{{1, "127.0.0.1", 0, code + ".vpn.invalid"}};
    c.protocols = std::vector<kelvosdk::KelvoProtocol>{kelvosdk::KelvoProtocol("IKEV")};
    std::vector<kelvosdk::KelvoCity> list;
    for (const auto& [id, cityName] : cities) {
        kelvosdk::KelvoCity k;
        k.cityId = id;
        k.name = cityName;
        k.country = code;
        list.push_back(std::move(k));
    }
    // The optional stays unset when no cities were given, so a country without cities has no list
    // at all rather than an empty one.
    if (!list.empty()) c.cities = list;
    return c;
}

// Remembers the last choice in memory. It is also a QObject because setDelegate() is passed the
// same object twice, once for each role.
class Chooser final : public QObject, public SettingsLocationSelectionDelegate {
public:
    ServerPointer autoConnectLocation() const override { return chosen; }
    void setAutoConnectLocation(const ServerPointer& location) override { chosen = location; }
    ServerPointer chosen;
};

class SettingsLocationViewControllerTest : public PreferencesFixture {
protected:
    // Every call builds its own fetcher and model over the shared sdk_, so a second picker in the
    // same test loads its list anew instead of reusing the first one's.
    SettingsLocationViewController* present() {
        auto tracker = EventTracker(recorder_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
        auto inventory = std::make_shared<KelvoDataFetcher>(PreservedPreferences::makeStandard(),
                                                            AppPreferences::makeStandard(), sdk_, ErrorSender{},
                                                            tracker, User::makeStandard());
        auto* picker = new SettingsLocationViewController(std::make_unique<SettingsLocationModel>(inventory));
        picker->setDelegate(&chooser_, &chooser_);
        host_->presentViewControllerAsSheet(picker);
        runUntilIdle();
        return picker;
    }
    // A missing list and an empty list both come out as an empty vector, so a check on the result
    // cannot tell them apart.
    static std::vector<std::string> names(const std::optional<std::vector<ServerPointer>>& list) {
        std::vector<std::string> out;
        for (const auto& s : list.value_or(std::vector<ServerPointer>{})) out.push_back(s->name);
        return out;
    }
    // Reads the names from the row widgets, which shows that the table was really filled and not
    // just the controller's content. Each row needs a QLabel with the object name "locationName".
    std::vector<std::string> shownNames(SettingsLocationViewController& picker) {
        std::vector<std::string> out;
        for (int row = 0; row < picker.tableView()->count(); ++row) {
            auto* widget = picker.tableView()->itemWidget(picker.tableView()->item(row));
            out.push_back(widget->findChild<QLabel*>("locationName")->text().toStdString());
        }
        return out;
    }
    bool presented() const { return !host_->presentedViewControllers().isEmpty(); }

    SettingsLocationViewControllerTest() {
        host_ = new appkit::ViewController;
        window_->setContentViewController(host_);
        runUntilIdle();
    }
    appkit::ViewController* host_ = nullptr;
    Chooser chooser_;
};

TEST_F(SettingsLocationViewControllerTest, CachedThenSDKListsShowInStableNameOrderOnTheMainThread) {
    // Cached: two equal names keep their arrival order. The SDK fails, so only the cache shows.
    AppPreferences::makeStandard().setCountries(std::vector<kelvosdk::KelvoCountry>{
        country("SE", "Sweden"), country("AT", "Austria"), country("A2", "Sweden")});
    sdkControl_->failCountries(foundation::Error("test", 1, "no list"));
    auto* picker = present();
    settle();
    EXPECT_EQ(names(picker->content()), (std::vector<std::string>{"Austria", "Sweden", "Sweden"}));
    // Index 1 is the first of the two Swedens. "SE" was cached before "A2", so finding it here
    // proves that equal names are not reordered by code.
    EXPECT_EQ(picker->content()->at(1)->id, "SE");
    EXPECT_EQ(shownNames(*picker), (std::vector<std::string>{"Austria", "Sweden", "Sweden"}));
    ASSERT_FALSE(recorder_->timed().empty());
    EXPECT_EQ(recorder_->timed().front(), "app_location_load_time");
    picker->dismissPopup();
    runUntilIdle();

    // The SDK's list arrives on the stand-in's thread and replaces the cached one on the main thread.
    sdkControl_->clearScripts();
    sdkControl_->setInventory({country("NO", "Norway"), country("BR", "Brazil"), country("DE", "Germany")});
    picker = present();
    settle();
    EXPECT_EQ(names(picker->content()), (std::vector<std::string>{"Brazil", "Germany", "Norway"}));
    EXPECT_EQ(shownNames(*picker), (std::vector<std::string>{"Brazil", "Germany", "Norway"}));
}

TEST_F(SettingsLocationViewControllerTest, CitiesAndBackThenAPickGoesToTheDelegateAndEndsTheSheet) {
    sdkControl_->setInventory({country("US", "United States", {{12, "Seattle"}, {11, "Boston"}}), country("CH", "Switzerland")});
    auto* picker = present();
    settle();
    ASSERT_EQ(names(picker->countries()), (std::vector<std::string>{"Switzerland", "United States"}));

    // Button indexes follow the sorted rows, so 0 is Switzerland. It has no cities, yet its page
    // still opens, with the title set and an empty list.
    picker->moreButton(0)->click();
    EXPECT_TRUE(picker->showingCities());
    EXPECT_EQ(picker->titleText(), "Switzerland");
    EXPECT_TRUE(names(picker->content()).empty());
    picker->backButton()->click();
    EXPECT_FALSE(picker->showingCities());
    EXPECT_EQ(picker->titleText(), "");
    picker->moreButton(1)->click();
    // Seattle was given first but Boston comes first here, so cities are sorted by name too; row
    // 1, picked below, is therefore Seattle.
    EXPECT_EQ(names(picker->content()), (std::vector<std::string>{"Boston", "Seattle"}));

    emit picker->tableView()->itemClicked(picker->tableView()->item(1));
    runUntilIdle();
    ASSERT_TRUE(chooser_.chosen);
    EXPECT_EQ(chooser_.chosen->name, "Seattle");
    EXPECT_EQ(chooser_.chosen->type, ServerType::City);
    EXPECT_FALSE(presented());
}

TEST_F(SettingsLocationViewControllerTest, OnlyAConnectionStartingClosesTheSheetAndFromAnyThread) {
    auto* picker = present();
    (void)picker;
    for (const auto state : {KelvoConnectionState::Connected, KelvoConnectionState::Disconnected,
                             KelvoConnectionState::UnableToConnect}) {
        Kelvo::ConnectionInfo info;
        info.state = state;
        center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
        runUntilIdle();
        EXPECT_TRUE(presented());
    }
    std::thread sdkThread([this] {
        Kelvo::ConnectionInfo info;
        info.state = KelvoConnectionState::Connecting;
        center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
    });
    // After the join the notification has certainly been posted, but the main loop has not run
    // yet. The sheet must still be there, which proves that the closing is queued for the main
    // thread and not done on the posting one.
    sdkThread.join();
    EXPECT_TRUE(presented());
    runUntilIdle();
    EXPECT_FALSE(presented());
    // Closing because of a connection must not count as a pick, so the delegate has received
    // nothing.
    EXPECT_FALSE(chooser_.chosen);
}

}  // namespace
}  // namespace korvex::test
