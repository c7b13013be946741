#include "account/OAuthWebViewController.h"
#include "analytics/Client.h"
#include "api/FirebaseService.h"
#include "api/Networking.h"
#include "api/UserAuthentication.h"
#include "appkit/Application.h"
#include "appkit/Storyboard.h"
#include "appkit/WebView.h"
#include "dashboard/DashboardApp.h"
#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AnalyticsClientTracking.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "keychain/Keychain.h"
#include "keychain/SecretServiceStore.h"
#include "shell/AppDelegate.h"
#include "shell/AppInstance.h"
#include "shell/InitialModel.h"
#include "shell/MainMenu.h"
#include "shell/MainWindowController.h"
#include "shell/PageRegistry.h"
#include "shell/ShellStoryboard.h"
#include "shell/StatusMenuOptionsHandler.h"

#include <QApplication>

#include <chrono>
#include <cstdio>

namespace {

std::shared_ptr<kelvosdk::KelvoManager> sdkManager() {
    return kelvosdk::KelvoManager::sharedInstance();
}

// Sets the SDK up over the stored account; its state listener announces "KelvoSDKInitialized".
void initializeSDK() {
    korvex::Kelvo::initializeSDK(korvex::User::makeStandard());
}

korvex::InitialModel::Engine engine() {
    korvex::InitialModel::Engine engine;
    engine.currentVPNStatus = [] {
        const auto manager = sdkManager();
        return manager ? manager->getCurrentVPNStatus() : std::int64_t{0};
    };
    engine.refreshRecommendedLocation = [] { korvex::Kelvo::makeDefault()->refreshRecommendedLocation(); };
    engine.fetchLocations = [] { korvex::InitialModel::loadLocations(korvex::KelvoDataFetcher::makeDefault()); };
    engine.connectToServer = [](const korvex::InitialModel::ConnectRequest& request) {
        korvex::Kelvo::makeDefault()->connectToServer(
            request.server, request.via, korvex::SelectedInterfaceScreen::None,
            korvex::ConnectionInitiatedBy::AutoConnectOnLaunch, request.interface, false, true,
            [](std::optional<foundation::Error> error) { korvex::InitialModel::handleConnectError(error); });
    };
    engine.storeDedicatedServer = [](const korvex::ServerPointer& server) {
        auto preference = korvex::PreservedPreferences::makeStandard();
        korvex::KelvoDataFetcher::makeDefault()->storeDedicatedServer(server, preference);
    };
    engine.sdkInitialized = [] {
        const auto manager = sdkManager();
        return manager && manager->isInitialized();
    };
    return engine;
}

}  // namespace

int main(int argc, char** argv) {
    korvex::launchTime = korvex::absoluteTimeNow();
    // Web views load their engine after the application object; it shares these contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt(argc, argv);
    qt.setApplicationName("KorvexVPN");
    qt.setDesktopFileName("korvexvpn");
    // One app per session: a later start hands its address to the running app and ends here.
    if (const auto handedOver = korvex::AppInstance::claim(qt.arguments())) return *handedOver;
    appkit::Application application(qt);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::SecretServiceStore>());
    korvex::KorvexVPNService::installSharedNetworking(korvex::Networking::sharedPointer());
    korvex::KorvexVPNService::installReachability(korvex::Networking::shared().reachablityManager());
    // Web pages trust what the HTTP client trusts; with no browser, web sign-in shows in a sheet.
    appkit::WebView::setExtraCaFile(korvex::Networking::shared().configuration().extraCaFile);
    korvex::OAuthWebViewController::installAsAuthenticationSheet();

    // Keeps the hosted backend's session in step with the sign-in and the chosen VPN account.
    if (auto secrets = korvex::KorvexVPNSecrets::load())
        korvex::HostedBackend::shared().setDefaultOptions(korvex::HostedBackend::optionsFrom(*secrets));
    auto firebase = std::make_shared<korvex::FirebaseService>(korvex::Networking::sharedPointer(), korvex::ErrorSender{},
                                                              korvex::User::makeStandard());
    auto& center = foundation::NotificationCenter::defaultCenter();
    const auto firebaseSignIn = center.addObserver(
        std::string(korvex::User::LoggedInChanged),
        [firebase](const foundation::Notification& n) { firebase->loginChanged(n); });
    const auto firebaseAccount = center.addObserver(
        std::string(korvex::UserAuthentication::VPNAccountDidChangeNotification),
        [firebase](const foundation::Notification& n) { firebase->vpnAccountChanged(n); });

    korvex::StatusMenuOptionsHandler::Core core;
    core.startReachability = [] {
        if (const auto started = korvex::Networking::shared().startListeningForReachability(); !started) {
            std::printf("reachability: %s\n", started.error().localizedDescription().c_str());
        }
    };
    core.initializeAnalytics = [] {
        const auto http = net::HttpClient::make();
        if (!http) return;
        if (const auto made = korvex::AnalyticsClientTracking::initializeMain(*http, std::chrono::seconds(60)); !made) {
            std::printf("analytics: %s\n", made.error().localizedDescription().c_str());
            return;
        }
        // The sheets track through the service's client; without this their events were dropped.
        korvex::KorvexVPNService::installAnalytics(korvex::AnalyticsClientTracking::mainInstance());
    };
    core.initializeSDK = initializeSDK;
    core.kelvoManager = sdkManager;
    core.networking = []() -> korvex::NetworkingProtocol* { return &korvex::Networking::shared(); };
    korvex::StatusMenuOptionsHandler menuHandler(core);
    korvex::DashboardApp::install();

    auto services = korvex::AppDelegate::Services::standard();
    services.initializeSDK = [](const korvex::User&) { initializeSDK(); };
    korvex::AppDelegate delegate(services);
    application.setDelegate(&delegate);

    korvex::ShellStoryboard::registerScenes(engine, [] { return &korvex::Networking::shared(); });
    korvex::MainWindowController windowController;
    korvex::MainMenu::install(*windowController.window(), menuHandler);
    windowController.setContentViewController(
        appkit::Storyboard::named(korvex::PageRegistry::storyboardName).instantiateInitialController());
    windowController.showWindow();
    return application.run();
}
