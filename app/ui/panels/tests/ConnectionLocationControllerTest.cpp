/*
 * Drives the location panel through SDK states, posted state notifications and stored preferences,
 * then checks the name, address, timer, star, sheet and fades it shows. The connected tests store
 * a dialled server, set the SDK state, script the location answer, and only then post a
 * notification, because that answer has to be ready when the panel fetches. Helpers drain the SDK
 * control and the event loop before a test reads the result. The panel is built on first use, so
 * what a test stores beforehand is already in place when the panel starts.
 */
#include "PanelsFixture.h"

#include "appkit/Animation.h"
#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "panels/ConnectionLocationController.h"
#include "panels/KillDedicatedSession.h"

#include <QPushButton>
#include <QRegularExpression>

#include <thread>

using namespace korvex;

namespace {

class ConnectionLocationTest : public test::PanelsFixture {
protected:
    // Installed here, before panel() can build anything, so events tracked while the panel is
    // being built reach the recorder as well.
    ConnectionLocationTest() { KorvexVPNService::installAnalytics(recorder_); }
    ~ConnectionLocationTest() override {
        // The panel's callbacks capture this fixture, so it goes first; the drain and the idle run
        // then finish work still queued while the recorder is still installed. The analytics sink
        // is set through a static call and would otherwise outlive the test.
        panel_.reset();
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
        KorvexVPNService::installAnalytics(nullptr);
    }

    // Creates the panel on the first call and returns the same one afterwards. When post() is a
    // test's first use of it, the notification goes out before the panel exists and settle() then
    // builds it, so the panel has to find the connected state by itself.
    ConnectionLocationController& panel() {
        if (!panel_) {
            panel_ = std::make_unique<ConnectionLocationController>(
                ConnectionLocationModel::makeDefault(), [this] { return tracker(); },
                [this] {
                    // The user and the preferences are looked up when a sheet is requested, not
                    // when the panel is built.
                    return new KillDedicatedSession(KillDedicatedSessionModel(
                        User::makeStandard(), networking_, [this] { return tracker(); }));
                });
            // The sheet test looks for an attached sheet on this same window.
            window_->setContentView(panel_->view());
        }
        return *panel_;
    }

    // Changes the SDK's own state without posting the engine's notification; tests that need both
    // call post() afterwards. The SDK control is drained before the event loop so that UI work it
    // queues is run too.
    void setStatus(kelvosdk::KelvoVPNState state) {
        sdkControl_->setState(state);
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
    }
    // Stores what a connect leaves behind: the last connection and the id of the ongoing one. The
    // panel remembers the id it loaded a location for, so a test that wants a new fetch after a
    // successful one must pass a different id.
    void dialled(ServerPointer server, ConnectVia via = ConnectVia::Country,
                 std::string connectionId = "1001.5") {
        LastConnection last;
        last.connectVia = via;
        last.server = std::move(server);
        AppPreferences::makeStandard().setLastConnection(last);
        AppPreferences::makeStandard().setOnGoingConnectionId(connectionId);
    }
    // Scripts the SDK's next location answer. The code goes into country.country. If only one of
    // code and name is given, the country exists with a gap; if both are missing, the location has
    // no country.
    void reports(std::optional<std::string> ip, std::optional<std::string> code,
                 std::optional<std::string> name) {
        kelvosdk::KelvoLocation location;
        location.ip = std::move(ip);
        if (code || name) {
            kelvosdk::KelvoCountry country;
            country.country = code;
            country.name = name;
            location.country = country;
        }
        sdkControl_->answerConnectedLocation(location);
    }
    // The engine posts from the SDK's thread.
    void post(KelvoConnectionState state, std::optional<std::string> connectedIp = std::nullopt) {
        Kelvo::ConnectionInfo info;
        info.state = state;
        info.connectedIp = std::move(connectedIp);
        // Capturing by reference works because join() comes before info leaves scope. It also
        // means the post has returned before settle() starts waiting.
        std::thread engine([&] {
            center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
        });
        engine.join();
        settle();
    }
    // Waits for the location fetch to end, then runs what its completion queued. It goes through
    // panel(), so it builds the panel if there is none yet.
    void settle() {
        waitFor([&] { return !panel().loadingLocation(); });
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
    }

    static ServerPointer server(std::string id, std::string name,
                                ServerType type = ServerType::Country) {
        return std::make_shared<Server>(id, name, type, id);
    }

    std::unique_ptr<ConnectionLocationController> panel_;
};

// The recommended and the dialled server differ, so the name shown tells which of the two the
// panel used. Invalid has to behave like Disconnected. The rows share one panel, so the last row
// also checks that the recommended label comes back after Connecting has hidden it.
TEST_F(ConnectionLocationTest, ShowsTheLocationForTheSdkState) {
    AppPreferences::makeStandard().setRecommendedServer(server("nl", "Netherlands"));
    dialled(server("de", "Germany"));
    struct Row {
        const char* name;
        kelvosdk::KelvoVPNState status;
        const char* shown;
        double recommendedAlpha;
    };
    for (const auto& row : std::vector<Row>{
             {"disconnected: recommended", kelvosdk::KelvoVPNState::Disconnected, "Netherlands",
              1.0},
             {"connecting: dialled", kelvosdk::KelvoVPNState::Connecting, "Germany", 0.0},
             {"invalid: recommended", kelvosdk::KelvoVPNState::Invalid, "Netherlands", 1.0}}) {
        SCOPED_TRACE(row.name);
        setStatus(row.status);
        panel().view()->show();
        // The state is applied directly, without a notification, after converting the status the
        // SDK reports at that moment.
        panel().applyState(connectionStateFromSDKStatus(sdk_->getCurrentVPNStatus()));
        EXPECT_EQ(panel().locationName(), row.shown);
        EXPECT_EQ(panel().recommendedAlpha(), row.recommendedAlpha);
        EXPECT_EQ(panel().ipDurationAlpha(), 0.0);
        EXPECT_FALSE(panel().ip());
        EXPECT_TRUE(panel().buttonFavoriteHidden());
    }
}

TEST_F(ConnectionLocationTest, ConnectedFetchesTheReportedLocationOncePerConnection) {
    dialled(server("de", "Germany"));
    setStatus(kelvosdk::KelvoVPNState::Connected);
    reports("185.1.2.3", "DE", "Germany");
    post(KelvoConnectionState::Connected, "185.1.2.3");
    EXPECT_EQ(panel().locationName(), "Germany");
    EXPECT_EQ(panel().location()->code, "DE");
    EXPECT_EQ(panel().location()->type, ServerType::Country);
    EXPECT_EQ(panel().ip(), "185.1.2.3");
    EXPECT_EQ(panel().locationLoadedForId(), "1001.5");
    EXPECT_TRUE(panel().timerRunning());
    EXPECT_TRUE(
        QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(panel().connectedTimeText()).hasMatch())
        << panel().connectedTimeText().toStdString();
    EXPECT_EQ(panel().ipDurationAlpha(), 1.0);
    EXPECT_EQ(panel().recommendedAlpha(), 0.0);

    // A different answer is now waiting. A second fetch would show France, so Germany staying
    // proves that the unchanged id 1001.5 suppressed it.
    reports("9.9.9.9", "FR", "France");
    post(KelvoConnectionState::Connected, "185.1.2.3");
    EXPECT_EQ(panel().locationName(), "Germany") << "same connection id: no second fetch";

    // These states arrive without an address, yet the location, the address and the timer from the
    // connected state must survive them.
    for (auto state : {KelvoConnectionState::Redialing, KelvoConnectionState::Disconnecting,
                       KelvoConnectionState::UnableToBrowse}) {
        post(state);
        EXPECT_EQ(panel().locationName(), "Germany");
        EXPECT_EQ(panel().ip(), "185.1.2.3");
        EXPECT_TRUE(panel().timerRunning());
    }

    // Stored before the disconnect, as the panel then falls back from the dialled server to the
    // recommended one.
    AppPreferences::makeStandard().setRecommendedServer(server("nl", "Netherlands"));
    setStatus(kelvosdk::KelvoVPNState::Disconnected);
    post(KelvoConnectionState::Disconnected);
    EXPECT_FALSE(panel().timerRunning());
    EXPECT_FALSE(panel().ip());
    EXPECT_EQ(panel().locationName(), "Netherlands");
    EXPECT_FALSE(panel().connectedTimeText().isEmpty()) << "the last time text stays";
}

// The connection id stays 1001.5 throughout. Each incomplete or failed answer must leave it
// unmarked, or the complete answer at the end would not be fetched.
TEST_F(ConnectionLocationTest, IncompleteOrFailedAnswersFetchAgainNextTime) {
    dialled(server("de", "Germany"));
    setStatus(kelvosdk::KelvoVPNState::Connected);
    struct Row {
        const char* name;
        std::optional<std::string> ip, code, country;
    };
    for (const auto& row : std::vector<Row>{{"no ip", std::nullopt, "DE", "Germany"},
                                            {"no code", "1.1.1.1", std::nullopt, "Germany"},
                                            {"no name", "1.1.1.1", "DE", std::nullopt}}) {
        SCOPED_TRACE(row.name);
        reports(row.ip, row.code, row.country);
        post(KelvoConnectionState::Connected, "1.1.1.1");
        EXPECT_FALSE(panel().location());
        // settle() waits on this flag, so a rejected answer has to clear it just as a good one
        // does.
        EXPECT_FALSE(panel().loadingLocation());
        EXPECT_FALSE(panel().locationLoadedForId());
    }
    sdkControl_->failConnectedLocation(foundation::Error("KelvoSDK", 7, "no answer"));
    post(KelvoConnectionState::Connected, "1.1.1.1");
    EXPECT_FALSE(panel().location());
    reports("1.1.1.1", "DE", "Germany");
    post(KelvoConnectionState::Connected, "1.1.1.1");
    EXPECT_EQ(panel().locationName(), "Germany");
}

TEST_F(ConnectionLocationTest, DedicatedIpConflictOpensTheKillSessionSheet) {
    setAccount("vpn_alice", "uuid-1");
    struct Row {
        const char* name;
        ConnectVia via;
        std::optional<std::string> dedicatedIp;  // none: no dedicated server stored
        std::string reported;
        // An empty string reaches post() as a present but empty address, which differs from no
        // value.
        std::string stateIp;
        bool sheet;
    };
    const std::vector<Row> rows{
        {"dedicated, same address", ConnectVia::DedicatedIp, "10.8.0.1", "10.8.0.1", "10.8.0.1",
         false},
        {"dedicated, other address", ConnectVia::DedicatedIp, "10.8.0.1", "10.8.0.9", "10.8.0.9",
         true},
        {"dedicated, none stored", ConnectVia::DedicatedIp, std::nullopt, "10.8.0.9", "10.8.0.9",
         true},
        {"dedicated, no server address in the state", ConnectVia::DedicatedIp, "10.8.0.1",
         "10.8.0.9", "", false},
        {"not through the dedicated IP", ConnectVia::Country, "10.8.0.1", "10.8.0.9", "10.8.0.9",
         false},
    };
    setStatus(kelvosdk::KelvoVPNState::Connected);
    // Gives each row its own id, conn-1, conn-2 and so on, so the panel fetches again instead of
    // treating the location as loaded.
    int id = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_->tracked.clear();
        if (row.dedicatedIp) {
            auto dedicated = server("d1", "Dedicated", ServerType::DedicatedIp);
            dedicated->ip = *row.dedicatedIp;
            PreservedPreferences::makeStandard().setDedicatedServer(dedicated);
        } else {
            PreservedPreferences::makeStandard().setDedicatedServer(nullptr);
        }
        dialled(server("us", "United States"), row.via, "conn-" + std::to_string(++id));
        reports(row.reported, "US", "United States");
        post(KelvoConnectionState::Connected, row.stateIp);
        auto* sheetWindow = window_->attachedSheet();
        EXPECT_EQ(sheetWindow != nullptr, row.sheet);
        if (!sheetWindow) {
            EXPECT_TRUE(recorder_->tracked.empty());
            continue;
        }
        auto* sheet = qobject_cast<KillDedicatedSession*>(sheetWindow->contentViewController());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->serverIp, row.stateIp);
        EXPECT_FALSE(sheetWindow->isResizable());
        // Opening the sheet tracks two events, the first with the user name and the second without
        // properties. The size is asserted because the lines below index into the list.
        ASSERT_EQ(recorder_->tracked.size(), 2u);
        EXPECT_EQ(recorder_->tracked[0].event, "app_view_kill_dedicatedip_session_popup");
        EXPECT_EQ(recorder_->tracked[0].properties.at("user_name"),
                  foundation::Value(std::string("vpn_alice")));
        EXPECT_TRUE(recorder_->tracked[1].properties.empty());
        // The window is shared by the rows; a sheet left open would be taken for the next row's.
        window_->endSheet(sheetWindow);
        runUntilIdle();
    }
}

TEST_F(ConnectionLocationTest, StarMarksAndUnmarksTheShownLocation) {
    AppPreferences::makeStandard().setRecommendedServer(server("nl", "Netherlands"));
    setStatus(kelvosdk::KelvoVPNState::Disconnected);
    panel().applyState(KelvoConnectionState::Disconnected);
    EXPECT_EQ(panel().buttonFavoriteImageName(), "LocationsFavoriteUnfilledHovered");
    EXPECT_FALSE(panel().buttonFavoriteImage().isNull()) << "the image ships with the app";

    panel().favoriteButtonClicked();
    EXPECT_EQ(panel().buttonFavoriteImageName(), "LocationsFavoriteFilled");
    EXPECT_FALSE(panel().buttonFavoriteImage().isNull());
    ASSERT_EQ(PreservedPreferences::makeStandard().favorites().size(), 1u);
    EXPECT_EQ(PreservedPreferences::makeStandard().favorites()[0]->id, "nl");
    // Other events may be recorded too, so the loop picks out the mark event and checks that it
    // names the state in which the star was clicked.
    bool marked = false;
    for (const auto& t : recorder_->tracked)
        if (t.event == "app_mark_favorite")
            marked = t.properties.at("via") == foundation::Value(std::string("Disconnected"));
    EXPECT_TRUE(marked);

    panel().favoriteButtonClicked();
    EXPECT_EQ(panel().buttonFavoriteImageName(), "LocationsFavoriteUnfilledHovered");
    EXPECT_TRUE(PreservedPreferences::makeStandard().favorites().empty());

    // With no recommended server there is nothing to mark: the click must add no entry and leave
    // the star unfilled.
    AppPreferences::makeStandard().setRecommendedServer(nullptr);
    panel().favoriteButtonClicked();
    EXPECT_TRUE(PreservedPreferences::makeStandard().favorites().empty());
    EXPECT_EQ(panel().buttonFavoriteImageName(), "LocationsFavoriteUnfilledHovered");
}

// Reads the opacity of the widgets themselves, so values in the middle of a fade can be seen. The
// SDK is not connected at first, which is why the label starts at 1 and the line at 0.
TEST_F(ConnectionLocationTest, TheIpLineAndTheLabelFadeInsteadOfJumping) {
    dialled(server("de", "Germany"));
    reports("185.1.2.3", "DE", "Germany");
    panel().view()->show();
    advance(1.0);
    auto* line = panel().view()->findChild<QWidget*>("stackViewIpDuration");
    auto* label = panel().view()->findChild<QWidget*>("labelRecommended");
    ASSERT_TRUE(line && label);
    auto alphas = [&] { return std::pair(appkit::alphaValue(*line), appkit::alphaValue(*label)); };
    EXPECT_EQ(alphas(), std::pair(0.0, 1.0));

    struct Step {
        const char* name;
        std::optional<KelvoConnectionState> state;  // none: only time passes
        double seconds;
        std::pair<double, double> alphas;  // line, label; -1: strictly between 0 and 1
    };
    // The steps build on each other. After connecting, 0.2 seconds leaves both fades unfinished,
    // and 0.3 more, 0.5 in total, completes them. Disconnecting fades back over time, while
    // Connecting sets both to 0 with no time passing.
    const std::vector<Step> steps{
        {"connected: the line starts hidden", KelvoConnectionState::Connected, 0, {0.0, 1.0}},
        {"half way", std::nullopt, 0.2, {-1, -1}},
        {"done after the animation", std::nullopt, 0.3, {1.0, 0.0}},
        {"disconnected: nothing jumps", KelvoConnectionState::Disconnected, 0, {1.0, 0.0}},
        {"faded back", std::nullopt, 0.5, {0.0, 1.0}},
        {"connecting hides both at once", KelvoConnectionState::Connecting, 0, {0.0, 0.0}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.state) {
            if (*step.state == KelvoConnectionState::Connected)
                setStatus(kelvosdk::KelvoVPNState::Connected);
            Kelvo::ConnectionInfo info;
            info.state = *step.state;
            info.connectedIp = "185.1.2.3";
            // Posted from the test's own thread and without settle(), so a step of 0 seconds is
            // read before the test advances time.
            center_->post(std::string(KelvoNotificationName::KelvoVPNStateNotification), info);
            kelvosdk::KelvoControl::drain();
            runUntilIdle();
        }
        if (step.seconds > 0) advance(step.seconds);
        const auto [lineAlpha, labelAlpha] = alphas();
        for (const auto& [actual, expected] :
             {std::pair(lineAlpha, step.alphas.first), std::pair(labelAlpha, step.alphas.second)}) {
            // A negative expectation means a fade under way, so only the open range is checked;
            // finished values must match exactly.
            if (expected < 0) {
                EXPECT_GT(actual, 0.0);
                EXPECT_LT(actual, 1.0);
            } else {
                EXPECT_DOUBLE_EQ(actual, expected);
            }
        }
    }
    EXPECT_EQ(line->contentsMargins().left(), 0);
    EXPECT_EQ(label->contentsMargins().left(), 20);
}

}  // namespace
