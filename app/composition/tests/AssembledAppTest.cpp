// Each hook the composition root installs, proved by what it does in the assembled app.

#include "AssembledAppFixture.h"
#include "analytics/Client.h"

#include "analytics/Client.h"
#include "api/AppManager.h"
#include "api/WebLink.h"
#include "appkit/AttributedLabel.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "foundation/UserDefaults.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "preferences/ProtocolsAlertViewController.h"
#include "shell/SplashViewController.h"
#include "shell/StatusMenuOptionsHandler.h"

#include <QLabel>
#include <QUrl>
#include <QUrlQuery>

#include <any>
#include <fstream>
#include <string>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;

// A signed-in request whose reply only counts.
ApiCall profileRequest(std::function<void()> answered) {
    ApiCall call;
    call.route = Endpoint::Profile;
    call.decode = [](std::string_view) -> std::optional<foundation::Error> { return std::nullopt; };
    call.complete = [answered = std::move(answered)](std::optional<foundation::Error>) { answered(); };
    return call;
}

// Whether a library whose file name holds the text is mapped into this process.
bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

class AssembledAppTest : public AssembledAppFixture {};

TEST_F(AssembledAppTest, TheWindowShowsBeforeTheRestOfTheStartWhichThenRunsOnce) {
    startApp({.waitForStart = false});
    auto* window = mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(session_->started);
    EXPECT_EQ(window->menuBar(), nullptr) << "the menu comes after the window";
    EXPECT_EQ(window->contentViewController(), nullptr) << "the splash comes after the window";
    EXPECT_EQ(application_->delegate(), nullptr) << "the launch sequence comes after the window";
    EXPECT_FALSE(foundation::UserDefaults::standard().string("AppPreference.version"));
    EXPECT_FALSE(mapped("/libcurl.so")) << "the backend client comes after the window";

    ASSERT_TRUE(waitFor([this] { return session_->started; }));
    EXPECT_TRUE(mapped("/libcurl.so"));
    EXPECT_NE(application_->delegate(), nullptr);
    EXPECT_NE(window->menuBar(), nullptr);
    EXPECT_NE(dynamic_cast<SplashViewController*>(window->contentViewController()), nullptr);
    EXPECT_TRUE(foundation::UserDefaults::standard().string("AppPreference.version")) << "the launch sequence ran";
    EXPECT_EQ(postedCount("KelvoSDKInitialized"), 2u) << "the menu's core set-up, then the launch sequence";
    // Later exposures of the window start nothing again.
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(postedCount("KelvoSDKInitialized"), 2u);
}

TEST_F(AssembledAppTest, ExpiredRefreshTokenSignsTheUserOut) {
    // The stored set is older than the refresh token's life, and the backend no longer
    // takes its access token.
    startApp({.signedIn = true, .tokenAge = 40 * 24h});
    backend_->issueTokens();
    ASSERT_TRUE(User::makeStandard().loggedIn());
    Networking::shared().perform(profileRequest([] {}));
    ASSERT_TRUE(waitFor([] { return !User::makeStandard().loggedIn(); }));
    EXPECT_EQ(backend_->refreshCount(), 0u) << "an expired refresh token is not sent";
    EXPECT_TRUE(AppManager::shared().obn_accessToken().empty());
}

TEST_F(AssembledAppTest, NetworkFlipWhileConnectedPostsNothingAndRedialsNothing) {
    startApp();
    auto& networking = Networking::shared();
    // The first reachable status after launch is swallowed whatever the state.
    networking.reachabilityChanged(net::ReachabilityStatus::reachable);
    kelvosdk::KelvoControl control;
    control.setState(kelvosdk::KelvoVPNState::Connected);
    ASSERT_TRUE(waitFor([] { return kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus() == 3; }));
    AppManager::shared().lastVPNStateConnected = true;
    AppPreferences::makeStandard().setOnGoingConnectionId("tunnel-up");
    posted_.clear();

    networking.reachabilityChanged(net::ReachabilityStatus::reachable);
    settle();
    for (const auto& n : posted_) {
        if (n.name != NetworkReachabilityChangedNotification) continue;
        const auto* values = std::any_cast<foundation::Dictionary>(&n.object);
        ASSERT_NE(values, nullptr);
        EXPECT_NE(values->at("reachable").toBool(), std::optional(true)) << "reachable posted while connected";
    }
    EXPECT_EQ(AppPreferences::makeStandard().onGoingConnectionId(), "tunnel-up") << "no redial";
    EXPECT_EQ(kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus(), 3);
}

TEST_F(AssembledAppTest, ResponseTimesReachTheIngestionRoute) {
    startApp();
    // The analytics client comes from the core set-up on a queue of its own, which the start
    // stops waiting for after a while; an event tracked before it exists goes nowhere.
    ASSERT_TRUE(waitFor([] { return analytics::Client::mainInstance() != nullptr; }));
    bool answered = false;
    Networking::shared().perform(profileRequest([&] { answered = true; }));
    ASSERT_TRUE(waitFor([&] { return answered; }));
    // The client's own flush timer, on the app's main queue. Its clock goes on while the
    // road waits, as real time would: a timer armed by a core set-up that outlasted the
    // start's wait, or a batch kept for the next tick, is flushed on a later tick.
    // The launch's own calls are timed too: the road looks for its own.
    const auto ours = [&] {
        for (const auto& event : ingested("app_api_response_time"))
            if (event["properties"].value("path", "") == "/user/profile/v3") return std::optional(event);
        return std::optional<nlohmann::json>();
    };
    for (int tick = 0; tick < 4 && !ours(); ++tick) {
        advance(61);
        waitFor([&] { return ours().has_value(); }, std::chrono::seconds(15));
    }
    ASSERT_TRUE(ours());
    auto event = *ours();
    EXPECT_EQ(event["properties"]["token"], "KvTest");
    EXPECT_TRUE(event["properties"].contains("response_time"));
}

TEST_F(AssembledAppTest, InactiveExtensionShowsTheProtocolSheetAndReportsNoSuccess) {
    startApp();
    auto preserved = PreservedPreferences::makeStandard();
    preserved.setAutomaticProtocol(false);
    preserved.setSelectedProtocol(VPNProtocol::WireGuard);
    AppPreferences::makeStandard().setWgSystemExtensionStatus(AppPreferences::AwaitingApproval);
    int completions = 0;
    Kelvo::makeDefault()->quickConnect(ConnectVia::SmartConnect, SelectedInterfaceScreen::Dashboard,
                                       ConnectionInitiatedBy::User, SelectedInterface::Button, true,
                                       [&](std::optional<foundation::Error>) { ++completions; });
    auto* host = mainWindow()->contentViewController();
    ASSERT_NE(host, nullptr);
    ProtocolsAlertViewController* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* presented : host->presentedViewControllers())
            if (auto* found = qobject_cast<ProtocolsAlertViewController*>(presented)) sheet = found;
        return sheet != nullptr;
    }));
    ASSERT_NE(mainWindow()->attachedSheet(), nullptr);
    EXPECT_TRUE(sheet->alertMessage()->text().contains("WireGuard")) << sheet->alertMessage()->text().toStdString();
    EXPECT_FALSE(sheet->alertTitle()->isHidden());
    settle();
    EXPECT_EQ(completions, 0) << "the stop is not reported as a connection";
    EXPECT_NE(kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus(), 3);
    sheet->primaryButton()->click();
    settle();
    EXPECT_TRUE(host->presentedViewControllers().isEmpty());
}

TEST_F(AssembledAppTest, IdentificationAndQueueSurviveASignIn) {
    startApp();
    const auto client = analytics::Client::mainInstance();
    ASSERT_NE(client, nullptr);
    EventTracker::makeDefault().identify("1001", "demo_vpn_user", false);
    const auto identified = client->distinctId();
    EventTracker::makeDefault().track(AnalyticsEvent::Launched);
    const auto queued = client->queuedCount();
    ASSERT_GT(queued, 0u);

    // What the account decision posts after a sign-in: the core set-up runs again.
    foundation::NotificationCenter::defaultCenter().post("FetchNotifications");
    settle();
    EXPECT_EQ(analytics::Client::mainInstance(), client) << "one client per run";
    EXPECT_EQ(client->distinctId(), identified);
    EXPECT_GE(client->queuedCount(), queued);
    EXPECT_EQ(client->configuration().host, "https://" + backend_->host());
}

TEST_F(AssembledAppTest, EventsQueuedAtQuitArrive) {
    startApp({.signedIn = false});
    EventTracker::makeDefault().track(AnalyticsEvent::Launched);
    EventTracker::makeDefault().track(AnalyticsEvent::Disconnected);
    ASSERT_TRUE(ingested(EventTracker::eventName(AnalyticsEvent::Launched)).empty());
    application_->terminate();
    // The flush waits for the service's answer before the process may end.
    EXPECT_TRUE(application_->hasTerminated());
    // The app's own launch event goes out with ours.
    EXPECT_GE(ingested(EventTracker::eventName(AnalyticsEvent::Launched)).size(), 1u);
    EXPECT_EQ(ingested(EventTracker::eventName(AnalyticsEvent::Disconnected)).size(), 1u);
    EXPECT_EQ(analytics::Client::mainInstance()->queuedCount(), 0u);
}

TEST_F(AssembledAppTest, StoredAppearanceReachesWebLinksAndTheFaq) {
    startApp();
    std::vector<QUrl> opened;
    appkit::Workspace::shared().setURLOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        std::int64_t stored;
        const char* theme;
        const char* faqPath;
    };
    for (const auto& c : {Case{2, "dark", "/mac-faq"}, Case{1, "light", "/faq"}}) {
        SCOPED_TRACE(c.stored);
        AppPreferences::makeStandard().setAppearance(c.stored);
        const QUrl link(QString::fromStdString(appendingAppParameters("https://www.korvexvpn.test/page")));
        EXPECT_EQ(QUrlQuery(link).queryItemValue("theme"), c.theme);
        opened.clear();
        session_->menuHandler->showFaq();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].path(), c.faqPath);
        EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue("theme"), c.theme) << "one answer for the whole link";
    }
    appkit::Workspace::shared().setURLOpener({});
}

// What a user sees of a failed dial is the catalogue's text for its code, in the window.
TEST_F(AssembledAppTest, ADialErrorShowsItsCatalogueText) {
    kelvosdk::KelvoControl::simulateDials();
    startApp();
    advance(SplashViewController::handOverDelay + 0.5);
    settle();
    kelvosdk::KelvoControl control;
    ASSERT_TRUE(waitFor([&] { return control.hasCredential(); }));
    // The failed-connection bar sets its title and message as one attributed text.
    auto shown = [&](const QString& text) {
        for (auto* label : mainWindow()->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(text)) return true;
        for (auto* label : mainWindow()->findChildren<appkit::AttributedLabel*>())
            if (label->isVisible() && label->text().contains(text)) return true;
        return false;
    };
    struct Case {
        std::int64_t code;
        QString title;
        QString message;
    };
    for (const auto& c : {Case{5102, "Location Unavailable", ""}, Case{4242, "Cannot Connect", "(Error Code 4242)"}}) {
        SCOPED_TRACE(c.code);
        control.failNextDial(foundation::Error("kelvo", c.code, "dial failed"));
        Kelvo::makeDefault()->quickConnect(ConnectVia::SmartConnect, SelectedInterfaceScreen::Dashboard,
                                           ConnectionInitiatedBy::User, SelectedInterface::Button, true,
                                           [](std::optional<foundation::Error>) {});
        EXPECT_TRUE(waitFor([&] { return shown(c.title) && shown(c.message); }, 10s));
    }
}

}  // namespace
}  // namespace korvex::test
