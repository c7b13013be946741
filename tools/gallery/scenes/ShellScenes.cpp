/*
 * Registers one scene that shows the real main window for a signed-in account, so it needs a
 * working backend and credentials from the environment. The factory first signs in, then installs
 * the dashboard and the shell's scenes, and only then instantiates the splash controller from the
 * storyboard. No outer event loop is relied on: both the sign-in and the final pause pump Qt
 * events through the same polling helper. When the sign-in fails the factory returns null, after a
 * message on stderr.
 */
#include "../SceneRegistry.h"

#include "api/LoginModel.h"
#include "api/Networking.h"
#include "api/testing/PasswordSignIn.h"
#include "appkit/Storyboard.h"
#include "appkit/Window.h"
#include "dashboard/DashboardApp.h"
#include "engine/Kelvo.h"
#include "engine/KorvexVPNService.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "keychain/Keychain.h"
#include "keychain/SecretServiceStore.h"
#include "shell/MainWindowController.h"
#include "shell/PageRegistry.h"
#include "shell/ShellStoryboard.h"
#include "shell/SplashViewController.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

// Polls the condition between slices of event handling, each at most 50 ms. The steady clock keeps
// the limit unaffected by changes to the system time.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Asked once more, so a condition met during the last slice still counts.
    return done();
}

// Signs the account named by KORVEX_DEMO_EMAIL and KORVEX_DEMO_PASSWORD in through the web
// sign-in road against the configured backend, as the app does, and answers whether it worked.
bool signInDemoAccount() {
    const char* email = std::getenv("KORVEX_DEMO_EMAIL");
    const char* password = std::getenv("KORVEX_DEMO_PASSWORD");
    if (!email || !password) {
        std::fputs("korvex-gallery: the signed-in scenes need KORVEX_DEMO_EMAIL and KORVEX_DEMO_PASSWORD\n", stderr);
        return false;
    }
    // The store, the networking and the SDK are set up in this order before the user's state is
    // first read.
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::SecretServiceStore>());
    korvex::KorvexVPNService::installSharedNetworking(korvex::Networking::sharedPointer());
    korvex::Kelvo::initializeSDK(korvex::User::makeStandard());
    // An account that is already signed in skips the web sign-in.
    if (korvex::User::makeStandard().loggedIn()) {
        return true;
    }
    auto login = korvex::LoginModel::makeDefault();
    korvex::PasswordSignIn signIn(korvex::Networking::shared().sharedClient(), login);
    // Stays empty until the callback runs. The callback writes to it by reference, so it has to
    // outlive the wait below.
    std::optional<korvex::UserAuthentication::AuthenticationCase> outcome;
    signIn.signIn(email, password, [&](korvex::UserAuthentication::AuthenticationCase result) { outcome = result; });
    // Waits for the user's own state to change, not for the callback, so success means that the
    // account really reads as logged in.
    const bool signedIn = waitUntil([] { return korvex::User::makeStandard().loggedIn(); }, std::chrono::seconds(30));
    if (!signedIn) {
        // Prints -1 when no callback arrived within the limit, otherwise the kind it reported.
        std::fprintf(stderr, "korvex-gallery: the sign-in did not complete (case %d)\n",
                     outcome ? static_cast<int>(outcome->kind) : -1);
    }
    return signedIn;
}

std::unique_ptr<QWidget> signedInMainWindow() {
    if (!signInDemoAccount()) {
        return nullptr;
    }
    korvex::DashboardApp::install();
    korvex::ShellStoryboard::registerScenes(
        [] {
            korvex::InitialModel::Engine engine;
            // Looks the manager up on each call, so a manager created later is picked up; without
            // one the status is 0.
            engine.currentVPNStatus = [] {
                const auto manager = kelvosdk::KelvoManager::sharedInstance();
                return manager ? manager->getCurrentVPNStatus() : std::int64_t{0};
            };
            return engine;
        },
        [] { return &korvex::Networking::shared(); });
    auto window = std::make_unique<appkit::Window>();
    window->setContentSize(korvex::MainWindowController::contentSize);
    window->setContentViewController(appkit::Storyboard::named(korvex::PageRegistry::storyboardName)
                                         .instantiateController(korvex::SplashViewController::rootSceneIdentifier));
    // Lets the launch requests (version, profile, locations) answer before the picture.
    waitUntil([] { return false; }, std::chrono::seconds(2));
    return window;
}

const gallery::SceneRegistration mainWindow(
    "shell-main-window",
    {"The main window of a signed-in account: tab bar and dashboard page", {400, 600}, signedInMainWindow});

}  // namespace
