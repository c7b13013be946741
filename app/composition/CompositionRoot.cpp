#include "composition/CompositionRoot.h"

#include "account/AccountPages.h"
#include "account/OAuthWebViewController.h"
#include "account/SignInScreens.h"

#include "analytics/Client.h"
#include "api/FirebaseService.h"
#include "api/HostedBackend.h"
#include "api/LoginModel.h"
#include "api/Networking.h"
#include "api/SignInAlerts.h"
#include "api/UserAuthentication.h"
#include "api/WebLink.h"
#include "appkit/Application.h"
#include "appkit/SingleInstance.h"
#include "appkit/Storyboard.h"
#include "appkit/WebAuthenticationSession.h"
#include "appkit/WebView.h"
#include "appkit/Workspace.h"
#include "composition/AppSession.h"
#include "composition/ErrorCatalogue.h"
#include "composition/SignInSheets.h"
#include "dashboard/DashboardApp.h"
#include "engine/ErrorSender.h"
#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AnalyticsClientTracking.h"
#include "foundation/Bundle.h"
#include "foundation/CoreDataService.h"
#include "foundation/DispatchQueue.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "keychain/Keychain.h"
#include "keychain/SecretServiceStore.h"
#include "kit/Alert.h"
#include "kit/Appearance.h"
#include "preferences/GeneralScreens.h"
#include "preferences/PreferencesScreens.h"
#include "preferences/ProtocolsAlertViewController.h"
#include "shell/AppDelegate.h"
#include "shell/AppInstance.h"
#include "shell/InitialModel.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowController.h"
#include "shell/PageRegistry.h"
#include "locations/LocationsScreens.h"
#include "notifications/NotificationsPage.h"
#include "shell/ShellStoryboard.h"
#include "shell/SplashViewController.h"
#include "shell/StartupAccountChecks.h"
#include "shell/StatusMenuOptionsHandler.h"
#include "support/SupportScreens.h"
#include "feedback/FeedbackScreens.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <malloc.h>

#include <cstdio>
#include <functional>
#include <utility>

namespace korvex {

AppSession::~AppSession() {
    QObject::disconnect(flushAtExit);
    QObject::disconnect(callbackAddresses);
    if (application && delegate && application->delegate() == delegate.get()) application->setDelegate(nullptr);
}

namespace composition {

namespace {

std::shared_ptr<kelvosdk::KelvoManager> sdkManager() { return kelvosdk::KelvoManager::sharedInstance(); }

// Sets the SDK up over the stored account; its state listener announces "KelvoSDKInitialized".
void initializeSDK() { Kelvo::initializeSDK(User::makeStandard()); }

void logout() {
    KorvexVPNService::logout(Kelvo::makeDefault(), User::makeStandard(), ErrorSender{}, EventTracker::makeDefault());
}

InitialModel::Engine engine() {
    InitialModel::Engine engine;
    engine.currentVPNStatus = [] {
        const auto manager = sdkManager();
        return manager ? manager->getCurrentVPNStatus() : std::int64_t{0};
    };
    engine.refreshRecommendedLocation = [] { Kelvo::makeDefault()->refreshRecommendedLocation(); };
    engine.fetchLocations = [] { InitialModel::loadLocations(KelvoDataFetcher::makeDefault()); };
    engine.connectToServer = [](const InitialModel::ConnectRequest& request) {
        Kelvo::makeDefault()->connectToServer(
            request.server, request.via, SelectedInterfaceScreen::None, ConnectionInitiatedBy::AutoConnectOnLaunch,
            request.interface, false, true,
            [](std::optional<foundation::Error> error) { InitialModel::handleConnectError(error); });
    };
    engine.storeDedicatedServer = [](const ServerPointer& server) {
        auto preference = PreservedPreferences::makeStandard();
        KelvoDataFetcher::makeDefault()->storeDedicatedServer(server, preference);
    };
    engine.runLaunchChecks = [] {
        StartupAccountChecks::run({}, User::makeStandard(), UserAuthentication::makeDefault(), LoginModel::makeDefault());
    };
    engine.sdkInitialized = [] {
        const auto manager = sdkManager();
        return manager && manager->isInitialized();
    };
    return engine;
}

void installBackendHooks(Networking& networking) {
    networking.updateEnvironment([](NetworkingEnvironment& environment) {
        environment.vpnStatus = [] {
            const auto manager = sdkManager();
            return manager ? static_cast<int>(manager->getCurrentVPNStatus()) : 0;
        };
        environment.logout = logout;
        environment.refreshRefused = [] {
            if (!User::makeStandard().loggedIn()) return;
            logout();
            SignInSheets::showSessionEnded();
        };
        environment.track = [](std::int64_t event, const foundation::Dictionary& properties) {
            EventProperties values;
            for (const auto& [key, value] : properties) values.emplace(key, value);
            EventTracker::makeDefault().track(static_cast<AnalyticsEvent>(event), std::move(values));
        };
    });
}

StatusMenuOptionsHandler::Core core() {
    StatusMenuOptionsHandler::Core core;
    core.startReachability = [] {
        if (const auto started = Networking::shared().startListeningForReachability(); !started) {
            std::printf("reachability: %s\n", started.error().localizedDescription().c_str());
        }
    };
    core.initializeAnalytics = initializeAnalytics;
    core.initializeSDK = initializeSDK;
    core.kelvoManager = sdkManager;
    core.networking = []() -> NetworkingProtocol* { return &Networking::shared(); };
    return core;
}

// The backend client opens the HTTP library and its worker, which the first window does
// not need; made first thing once the window shows, before anything can send.
void installBackend() {
    auto networking = Networking::sharedPointer();
    installBackendHooks(*networking);
    KorvexVPNService::installSharedNetworking(networking);
    KorvexVPNService::installReachability(networking->reachablityManager());
    // Web pages trust what the HTTP client trusts.
    appkit::WebView::setExtraCaFile(networking->configuration().extraCaFile);
}

void importErrorCatalogue() {
    if (const auto catalogue = foundation::Bundle::main().resourcePath("ErrorCatalogue", "json")) {
        const ErrorCatalogue::Placeholders placeholders{
            {ErrorCatalogue::servicesCommandPlaceholder,
             ErrorCatalogue::servicesCommand(foundation::Bundle::main().resourceDirectory())}};
        if (const auto imported = ErrorCatalogue::importInto(CoreDataService::shared(), *catalogue, placeholders);
            !imported) {
            std::printf("error catalogue: %s\n", imported.error().localizedDescription().c_str());
        }
    }
}

// Runs then once: when the window is first exposed, or, for a window that stays
// unexposed (on a hidden desktop), after a wait longer than a busy machine's first
// expose, so that the start always completes.
class FirstExposure final : public QObject {
public:
    FirstExposure(QWidget& window, std::function<void()> then) : QObject(&window), then_(std::move(then)) {
        if (QWindow* handle = window.windowHandle()) handle->installEventFilter(this);
        fallback_.setSingleShot(true);
        QObject::connect(&fallback_, &QTimer::timeout, this, [this] { fire(); });
        fallback_.start(unexposedWait);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            // After this expose is painted, so the window shows before the rest is made.
            QMetaObject::invokeMethod(this, [this] { fire(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    static constexpr std::chrono::milliseconds unexposedWait{2000};

    void fire() {
        if (!then_) return;
        fallback_.stop();
        auto then = std::exchange(then_, nullptr);
        then();
        deleteLater();
    }

    std::function<void()> then_;
    QTimer fallback_;
};

void whenFirstExposed(QWidget& window, std::function<void()> then) { new FirstExposure(window, std::move(then)); }

// What the first window does not show, made once it is on screen: the menu handler with
// its core set-up, the dashboard, the delegate and its launch sequence, the menu and the
// splash; the queue is flushed when the application terminates.
void completeStart(AppSession& session, appkit::Application& application) {
    installBackend();
    importErrorCatalogue();
    // Keeps the hosted backend's session in step with the sign-in and the chosen VPN account.
    session.firebase =
        std::make_shared<FirebaseService>(Networking::sharedPointer(), ErrorSender{}, User::makeStandard());
    auto& center = foundation::NotificationCenter::defaultCenter();
    session.firebaseSignIn = center.addObserver(
        std::string(User::LoggedInChanged),
        [firebase = session.firebase](const foundation::Notification& n) { firebase->loginChanged(n); });
    session.firebaseAccount = center.addObserver(
        std::string(UserAuthentication::VPNAccountDidChangeNotification),
        [firebase = session.firebase](const foundation::Notification& n) { firebase->vpnAccountChanged(n); });

    session.menuHandler = std::make_unique<StatusMenuOptionsHandler>(core());
    DashboardApp::install();
    registerLocationsScreens();

    auto services = AppDelegate::Services::standard();
    services.initializeSDK = [](const User&) { initializeSDK(); };
    session.delegate = std::make_unique<AppDelegate>(services);
    application.setDelegate(session.delegate.get());
    // Events still queued at quit go out before the process ends.
    session.flushAtExit = QObject::connect(&application, &appkit::Application::willTerminate, [] {
        AnalyticsClientTracking::flushMain(analyticsFlushLimit);
    });

    // A later start's sign-in callback reaches the open web-authentication session.
    if (auto* instance = AppInstance::shared()) {
        session.callbackAddresses =
            QObject::connect(instance, &appkit::SingleInstance::addressReceived, [](const QString& address) {
                appkit::WebAuthenticationSession::handleCallbackURL(QUrl(address));
            });
    }

    ShellStoryboard::registerScenes(engine, [] { return &Networking::shared(); });
    MainMenu::install(*session.windowController->window(), *session.menuHandler);
    session.windowController->setContentViewController(
        appkit::Storyboard::named(PageRegistry::storyboardName).instantiateInitialController());
    session.started = true;
    application.finishLaunching();
    // What the start made and dropped (the splash, the first replies) goes back to the
    // system once the splash has handed over, instead of staying in the idle app's heap.
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(SplashViewController::handOverDelay + 1.0),
                                                 [] { ::malloc_trim(0); });
}

}  // namespace

void configureApplication(QApplication& qt) {
    qt.setApplicationName("KorvexVPN");
    qt.setDesktopFileName("korvexvpn");
    Appearance::captureSystemPalette();
}

void installServices() {
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::SecretServiceStore>());
    // With no browser, web sign-in shows in a sheet.
    OAuthWebViewController::installAsAuthenticationSheet();
    registerSignInScreens();
    if (auto secrets = KorvexVPNSecrets::load()) {
        HostedBackend::shared().setDefaultOptions(HostedBackend::optionsFrom(*secrets));
        // The demo run's identity server is trusted by the app alone, and a build tree
        // registers no handler for the redirect: its sign-in stays in the app's sheet.
        const auto demo = secrets->value("demo");
        appkit::WebAuthenticationSession::setUseInAppSheet(demo && *demo == "true");
    }
    SignInAlerts::setShared(std::make_shared<SignInSheets>());
    Kelvo::setProtocolAlertPresenter(&ProtocolsAlertViewController::present);
    ProtocolsAlertViewController::registerScene();
    registerSupportScreens();
    registerFeedbackScreens();
    installGeneralScreens();
    registerPreferencesScreens();
    registerAccountPages();
    registerNotificationsPage();
    AppQueryEnvironment::shared().isDarkAppearance = [] { return Appearance::isDark(); };
    // A link no application opened is shown to copy; after the sheet that asked for it has closed.
    appkit::Workspace::shared().setOpenFailureHandler([](const QUrl& url) {
        foundation::DispatchQueue::main().async([url] { Alert().showLinkNotOpened(url); });
    });
}

void initializeAnalytics() {
    // The backend client's HTTP client trusts what the configuration names (the demo CA).
    auto http = Networking::shared().sharedClient();
    if (!http) return;
    if (const auto made = AnalyticsClientTracking::initializeMain(http, std::chrono::seconds(60)); !made) {
        std::printf("analytics: %s\n", made.error().localizedDescription().c_str());
        return;
    }
    // The sheets track through the service's client; without this their events were dropped.
    KorvexVPNService::installAnalytics(AnalyticsClientTracking::mainInstance());
}

std::unique_ptr<AppSession> startApp(appkit::Application& application) {
    auto session = std::make_unique<AppSession>();
    session->application = &application;
    // The bare window first: the fonts, images and services it does not show would
    // otherwise all come before it reaches the screen.
    session->windowController = std::make_unique<MainWindowController>();
    session->windowController->showWindow();
    whenFirstExposed(*session->windowController->window(), [session = session.get(), &application] {
        completeStart(*session, application);
    });
    return session;
}

}  // namespace composition
}  // namespace korvex
