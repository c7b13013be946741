/*
 * Drives an InitialModel whose engine is made of lambdas, so that each decision shows up as a
 * counter, a recorded connect request or a status at the delegate. The tests write stored
 * preferences, then call the model or post the notifications it observes, and read those records.
 * They cover the automatic connect at launch, version replies, connection states, sign-in changes
 * and the data store version. Time moves only through advance(), so the three-second launch delay
 * costs no real waiting. Table tests run all rows on one model, so each row clears its records and
 * rewrites the settings that vary.
 */
#include "ShellFixture.h"

#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "shell/InitialModel.h"
#include "shell/VersionCheck.h"

#include <memory>
#include <optional>
#include <vector>

namespace korvex::test {
namespace {

using Kind = InitialModel::Status::Kind;

// Keeps a copy of each status in order of arrival, so tests can check how many came as well as
// which.
class RecordingDelegate final : public InitialModel::Delegate {
public:
    void didChangeStatus(const InitialModel::Status& status) override { statuses.push_back(status); }
    std::vector<InitialModel::Status> statuses;
};

class InitialModelTest : public ShellFixture {
protected:
    // The lambdas read the fixture's members when called, so a test changes what the model sees by
    // assigning status_ at any time. The sdkInitialized hook stays unset, so the launch steps
    // start here only from a posted signal.
    InitialModelTest() {
        InitialModel::Engine engine;
        engine.currentVPNStatus = [this] { return status_; };
        engine.refreshRecommendedLocation = [this] { ++refreshes_; };
        engine.fetchLocations = [this] { ++fetches_; };
        engine.connectToServer = [this](const InitialModel::ConnectRequest& r) { connects_.push_back(r); };
        model_ = std::make_unique<InitialModel>(AppPreferences::makeStandard(), User::makeStandard(),
                                                PreservedPreferences::makeStandard(), std::move(engine));
        model_->setDelegate(&delegate_);
    }

    // The name doubles as the id. Tests store a null pointer instead where a server should be
    // missing.
    static ServerPointer server(std::string name, ServerType type) {
        return std::make_shared<Server>(name, name, type, "de");
    }
    // A reply with silent set stands for a background check, one without it for a check the user
    // asked for.
    void replyVersion(std::string version, bool silent) {
        center_->post("VersionCheckApiResponded",
                      VersionCheckReply{silent, CheckUpdateVersionModel{"mac", std::move(version), "https://notes"}});
    }
    // The second argument is the last version that must update. With the app at 1.0.0, "1.0.0"
    // makes the update forced, while "0.9" leaves it optional.
    void pendUpdate(std::string available, std::string forcedTill) {
        AppPreferences::makeStandard().setUpdateAvailable(UpdateAvailable{available, forcedTill, "https://notes"});
    }

    std::int64_t status_ = 0;
    int refreshes_ = 0;
    int fetches_ = 0;
    std::vector<InitialModel::ConnectRequest> connects_;
    RecordingDelegate delegate_;
    // Declared last and so destroyed first, while the delegate and the records its lambdas write
    // to still exist.
    std::unique_ptr<InitialModel> model_;
};

// Calls autoConnect() directly, without the launch delay, and checks both the server list the
// request names and the kind of connect.
TEST_F(InitialModelTest, AutoConnectDialsWhatItsSettingAsksFor) {
    // The three flags say which servers are stored. An empty interface means that no connect may
    // be requested.
    struct Case {
        const char* name;
        AutoConnectVia via;
        bool recommended, recent, location;
        std::optional<SelectedInterface> interface;
        std::optional<ConnectVia> connectVia;
        int refreshes;
    };
    // A missing server has no substitute: "recommended missing" has a recent and a chosen location
    // stored, yet dials neither and asks once for a new recommendation. The other two missing rows
    // do not even ask for that.
    const Case cases[] = {
        {"auto select", AutoConnectVia::AutoSelect, true, true, true, SelectedInterface::Recommended,
         ConnectVia::SmartConnect, 0},
        {"recommended", AutoConnectVia::Recommended, true, false, false, SelectedInterface::Recommended,
         ConnectVia::SmartConnect, 0},
        {"recommended missing", AutoConnectVia::Recommended, false, true, true, std::nullopt, std::nullopt, 1},
        {"last connected", AutoConnectVia::LastConnected, true, true, true, SelectedInterface::Recent,
         ConnectVia::City, 0},
        {"last connected, no recents", AutoConnectVia::LastConnected, true, false, true, std::nullopt, std::nullopt,
         0},
        {"location", AutoConnectVia::Location, true, true, true, SelectedInterface::List, ConnectVia::Country, 0},
        {"location missing", AutoConnectVia::Location, true, true, false, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connects_.clear();
        refreshes_ = 0;
        auto app = AppPreferences::makeStandard();
        auto preserved = PreservedPreferences::makeStandard();
        preserved.setReconnectOnLaunch(true);
        preserved.setAutoConnectVia(c.via);
        // Null and the empty list below overwrite what the previous row stored, since the
        // preferences outlive a row.
        app.setRecommendedServer(c.recommended ? server("fastest", ServerType::FastestServer) : nullptr);
        preserved.setRecents(c.recent ? std::vector<ServerPointer>{server("Berlin", ServerType::City)}
                                      : std::vector<ServerPointer>{});
        preserved.setAutoConnectServer(c.location ? server("Germany", ServerType::Country) : nullptr);
        model_->autoConnect();
        EXPECT_EQ(refreshes_, c.refreshes);
        if (!c.interface) {
            EXPECT_TRUE(connects_.empty());
            continue;
        }
        ASSERT_EQ(connects_.size(), 1u);
        EXPECT_EQ(connects_[0].interface, *c.interface);
        EXPECT_EQ(connects_[0].via, *c.connectVia);
    }
}

// A recommended server is stored in each row, so a row without a connect was stopped by the
// setting, the VPN status or the pending update and not by a missing server.
TEST_F(InitialModelTest, AutoConnectIsSkippedWhenOffBusyOrAForcedUpdateWaits) {
    struct Case {
        const char* name;
        bool reconnectOnLaunch;
        std::int64_t status;
        std::optional<std::pair<const char*, const char*>> pending;
        bool dials;
    };
    // The status is on the scale of currentVPNStatus, where 2 and 3 both count as busy. The last
    // two rows differ only in the forced limit: 1.0.0 covers the running version and blocks the
    // connect, 0.9 lies below it and does not.
    const Case cases[] = {
        {"on, idle", true, 0, std::nullopt, true},
        {"off", false, 0, std::nullopt, false},
        {"connecting", true, 2, std::nullopt, false},
        {"connected", true, 3, std::nullopt, false},
        {"forced update", true, 0, std::pair{"2.0", "1.0.0"}, false},
        {"optional update", true, 0, std::pair{"2.0", "0.9"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connects_.clear();
        status_ = c.status;
        auto preserved = PreservedPreferences::makeStandard();
        preserved.setReconnectOnLaunch(c.reconnectOnLaunch);
        preserved.setAutoConnectVia(AutoConnectVia::Recommended);
        AppPreferences::makeStandard().setRecommendedServer(server("fastest", ServerType::FastestServer));
        // Rows without an update clear the stored one, so the result of a row does not depend on
        // its place in the table.
        if (c.pending) pendUpdate(c.pending->first, c.pending->second);
        else AppPreferences::makeStandard().setUpdateAvailable(std::nullopt);
        model_->autoConnect();
        EXPECT_EQ(connects_.size(), c.dials ? 1u : 0u);
    }
}

TEST_F(InitialModelTest, TheSdkReadySignalRunsAutoConnectOnceThreeSecondsLater) {
    // The delayed connect is only set up for an active account; the next test covers an expired
    // one.
    User::makeStandard().setStatus(User::Status::Active);
    auto preserved = PreservedPreferences::makeStandard();
    preserved.setReconnectOnLaunch(true);
    preserved.setAutoConnectVia(AutoConnectVia::Recommended);
    AppPreferences::makeStandard().setRecommendedServer(server("fastest", ServerType::FastestServer));
    center_->post("KelvoSDKInitialized");
    center_->post("KelvoSDKInitialized");
    EXPECT_EQ(fetches_, 2);
    advance(2.9);
    EXPECT_TRUE(connects_.empty());
    advance(0.1);
    EXPECT_EQ(connects_.size(), 1u);
    center_->post("KelvoSDKInitialized");
    advance(5.0);
    EXPECT_EQ(connects_.size(), 1u);
}

// Two separate conditions are checked together: the connected status holds back the location load,
// and the expired account holds back the timer. Five seconds is well past the three-second delay,
// so a timer would have shown itself.
TEST_F(InitialModelTest, TheSdkReadySignalSkipsLocationsWhileBusyAndTheTimerForInactiveAccounts) {
    status_ = 3;
    User::makeStandard().setStatus(User::Status::Expired);
    PreservedPreferences::makeStandard().setReconnectOnLaunch(true);
    center_->post("KelvoSDKInitialized");
    advance(5.0);
    EXPECT_EQ(fetches_, 0);
    EXPECT_EQ(refreshes_, 0);
    EXPECT_TRUE(connects_.empty());
}

// Measured against the running 1.0.0, a silent reply speaks up only for a newer version while
// idle, whereas an asked one gets an answer in each row. Being busy turns the answer for a newer
// version into ForceUpdateAvailableAndConnected.
TEST_F(InitialModelTest, VersionRepliesBecomeStatuses) {
    struct Case {
        const char* name;
        const char* version;
        bool silent;
        std::int64_t vpnStatus;
        std::optional<Kind> kind;
    };
    const Case cases[] = {
        {"newer, idle, silent", "1.10", true, 0, Kind::ForceUpdateAvailable},
        {"newer, idle, asked", "1.10", false, 0, Kind::ForceUpdateAvailable},
        {"newer, connected, silent", "1.10", true, 3, std::nullopt},
        {"newer, connecting, asked", "1.10", false, 2, Kind::ForceUpdateAvailableAndConnected},
        {"same, silent", "1.0.0", true, 0, std::nullopt},
        {"same, asked", "1.0.0", false, 0, Kind::AppUptoDate},
        {"older, asked", "0.9", false, 3, Kind::AppUptoDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.statuses.clear();
        status_ = c.vpnStatus;
        replyVersion(c.version, c.silent);
        if (!c.kind) {
            EXPECT_TRUE(delegate_.statuses.empty());
            continue;
        }
        ASSERT_EQ(delegate_.statuses.size(), 1u);
        EXPECT_EQ(delegate_.statuses[0].kind, *c.kind);
        if (*c.kind == Kind::ForceUpdateAvailable) {
            EXPECT_EQ(delegate_.statuses[0].version, c.version);
            EXPECT_EQ(delegate_.statuses[0].releaseNote, "https://notes");
        }
    }
    // An int is not a VersionCheckReply, so the post is ignored and the one status left by the
    // last row remains the only one.
    center_->post("VersionCheckApiResponded", 1);
    EXPECT_EQ(delegate_.statuses.size(), 1u);
}

// The state numbers here are not those of currentVPNStatus: 0 is connected and 3 disconnected,
// whereas 3 means connected there. Mixing the two scales up would reverse the meaning of a row.
TEST_F(InitialModelTest, ConnectionStatesBecomeStatusesByThePendingUpdate) {
    struct Case {
        const char* name;
        std::int64_t state;
        bool manual;
        std::optional<std::pair<const char*, const char*>> pending;
        std::optional<Kind> kind;
    };
    // State 3 reports the forced update only when the user disconnected; the same state after a
    // dropped connection stays quiet. State 5 reports either kind of pending update, and
    // connecting reports none.
    const Case cases[] = {
        {"connected, forced", 0, false, std::pair{"2.0", "1.0.0"}, Kind::LoggedIn},
        {"connected, none", 0, false, std::nullopt, std::nullopt},
        {"manual disconnect, forced", 3, true, std::pair{"2.0", "1.0.0"}, Kind::ForceUpdateAvailable},
        {"dropped, forced", 3, false, std::pair{"2.0", "1.0.0"}, std::nullopt},
        {"unable, optional", 5, false, std::pair{"2.0", "0.9"}, Kind::UpdateAvailable},
        {"unable, forced", 5, false, std::pair{"2.0", "1.0.0"}, Kind::ForceUpdateAvailable},
        {"unable, up to date", 5, false, std::nullopt, std::nullopt},
        {"connecting, forced", 1, false, std::pair{"2.0", "1.0.0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.statuses.clear();
        if (c.pending) pendUpdate(c.pending->first, c.pending->second);
        else AppPreferences::makeStandard().setUpdateAvailable(std::nullopt);
        model_->handleStateChange(c.state, c.manual);
        if (!c.kind) {
            EXPECT_TRUE(delegate_.statuses.empty());
            continue;
        }
        ASSERT_EQ(delegate_.statuses.size(), 1u);
        EXPECT_EQ(delegate_.statuses[0].kind, *c.kind);
    }
}

// The third post carries an int instead of a bool. It adds no status, although 1 would convert to
// true, because the payload's exact type decides.
TEST_F(InitialModelTest, SignInChangesAndTheDashboardFlagAreHeard) {
    center_->post("UserPreferences.LoggedInChanged", true);
    center_->post("UserPreferences.LoggedInChanged", false);
    center_->post("UserPreferences.LoggedInChanged", 1);
    ASSERT_EQ(delegate_.statuses.size(), 2u);
    EXPECT_EQ(delegate_.statuses[0].kind, Kind::LoggedIn);
    EXPECT_EQ(delegate_.statuses[1].kind, Kind::LoggedOut);
    EXPECT_FALSE(model_->showDashboard());
    center_->post("ShowDashboard", true);
    EXPECT_TRUE(model_->showDashboard());
}

// With no version stored yet, the bundle's 3 is written but not treated as an upgrade, so the user
// stays signed in and the result is false. The second call finds equal versions.
TEST_F(InitialModelTest, TheFirstLaunchStoresTheBundlesDataStoreVersion) {
    installDataStoreVersion(3);
    User::makeStandard().setLoggedIn(true);
    EXPECT_FALSE(model_->checkDataStoreVersion());
    EXPECT_EQ(defaults().integer("AppPreference.dataStoreVersion"), 3);
    EXPECT_TRUE(User::makeStandard().loggedIn());
    EXPECT_FALSE(model_->checkDataStoreVersion());
}

// The stored 2 is below the bundle's 3, so the call itself signs out, drops the VPN user name and
// writes 3, without the main loop running in between.
TEST_F(InitialModelTest, AnOlderDataStoreSignsOutAtOnceAndStoresTheNewVersion) {
    installDataStoreVersion(3);
    AppPreferences::makeStandard().setDataStoreVersion(2);
    auto user = User::makeStandard();
    user.setVpnUsername(std::string("vpnuser"));
    user.setLoggedIn(true);
    // Drops whatever the sign-in above reported, so that the single status counted below belongs
    // to the sign-out.
    delegate_.statuses.clear();
    EXPECT_TRUE(model_->checkDataStoreVersion());
    EXPECT_FALSE(User::makeStandard().loggedIn());
    EXPECT_FALSE(User::makeStandard().vpnUsername().has_value());
    EXPECT_EQ(defaults().integer("AppPreference.dataStoreVersion"), 3);
    ASSERT_EQ(delegate_.statuses.size(), 1u);
    EXPECT_EQ(delegate_.statuses[0].kind, Kind::LoggedOut);
    EXPECT_FALSE(model_->checkDataStoreVersion()) << "upgraded once";
}

}  // namespace
}  // namespace korvex::test
