// The General area inside the real main window, clicked through as a user would: the
// General pane with launch at login and auto-connect on, the location picker over it, the
// language sheet, the About page and its refusal while connected, and the update page at 40 %.

#include "WholeWindowLayoutFixture.h"

#include "api/Endpoint.h"
#include "api/Networking.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/Application.h"

#include <QApplication>

#include "appkit/StatusItem.h"
#include "appkit/TaskbarEntry.h"
#include "appkit/testing/SheetProbe.h"
#include "codesign/DevelopmentChain.h"
#include "support/backend/UpdatePackages.h"
#include "foundation/AutoConnectVia.h"
#include "preferences/AboutViewController.h"
#include "preferences/GeneralScreens.h"
#include "preferences/GeneralViewController.h"
#include "preferences/LanguagesController.h"
#include "preferences/SettingsLocationViewController.h"
#include "preferences/UpdateViewController.h"

namespace korvex::test {
namespace {

// The area's scenes are registered before any main window is built, as the app's root does.
class GeneralScreensEnvironment final : public ::testing::Environment {
public:
    // Called from RUN_ALL_TESTS before the first test, when main has already made the
    // QApplication.
    void SetUp() override { installGeneralScreens(); }
};
// The variable exists to make the call happen during static initialisation, ahead of
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment and deletes it, so it must not be
// deleted here.
const auto* const generalScreens = ::testing::AddGlobalTestEnvironment(new GeneralScreensEnvironment);

// Builds a country that needs no outside server: "DE" gives the host "DE.vpn.invalid", in a domain
// reserved never to resolve, next to a loopback address. The countries share one protocol list, so
// they differ in code, name and host alone.
kelvosdk::KelvoCountry inventoryCountry(const std::string& code, const std::string& name) {
    kelvosdk::KelvoCountry c;
    c.country = code;
    c.name = name;
    c.iso_code = code;
    c.dataCenters = std::vector<kelvosdk::KelvoDatacenters>{{1, "127.0.0.1", 0, code + ".vpn.invalid"}};
    std::vector<kelvosdk::KelvoProtocol> protocols;
    for (const char* slug : {"IKEV", "UDP", "TCP", "WireGuard", "IPSEC"}) protocols.emplace_back(slug);
    c.protocols = protocols;
    return c;
}

class GeneralLayoutTest : public WholeWindowLayoutFixture {
protected:
    // Sets the minimum size before presenting, so the sheet is laid out with it from the start,
    // and runs the loop so that the sheet is attached on return. The controller is handed back so
    // callers can create and present it in one expression.
    template <typename Controller>
    Controller* asSheet(Controller* controller, QSize size) {
        controller->view()->setMinimumSize(size);
        appMain().presentViewControllerAsSheet(controller);
        runUntilIdle();
        return controller;
    }
    appkit::Window* sheet() { return window().attachedSheet(); }
};

TEST_F(GeneralLayoutTest, GeneralPaneLocationPickerAndLanguageSheet) {
    // Set before the pane is created, which is why its launch box is expected to be checked
    // without a click.
    PreservedPreferences::makeStandard().setLaunchOnStartUp(true);
    auto* pane = asSheet(new GeneralViewController, QSize(380, 540));
    ASSERT_NE(sheet(), nullptr);
    pane->btn_autoConnect()->click();
    const int location = static_cast<int>(AutoConnectVia::Location);
    // The enum value doubles as the popup's index, so the popup's entries must keep the enum's
    // order.
    pane->protocolPopup()->setCurrentIndex(location);
    // QComboBox sends activated only for a choice made by the user, not for setCurrentIndex, so
    // the signal is emitted by hand to reach the pane's handler.
    emit pane->protocolPopup()->activated(location);
    runUntilIdle();
    ASSERT_TRUE(pane->btn_launchStartUp()->isChecked());
    ASSERT_TRUE(pane->btn_autoConnect()->isChecked());
    ASSERT_TRUE(pane->locationPopupStackView()->isVisible());
    // Expected before this test sets an inventory of its own.
    EXPECT_EQ(pane->locationNameLabel()->text(), "United States");
    check("general-pane");

    // The pane opens its sheets on its own window; here that window is the main one.
    endSheets();
    control_->setInventory({inventoryCountry("US", "United States"), inventoryCountry("DE", "Germany"),
                            inventoryCountry("NL", "Netherlands"), inventoryCountry("JP", "Japan"),
                            inventoryCountry("BR", "Brazil")});
    // A second pane, used only to open sheets. Once its view is parented into the main view, its
    // window is the main window, so the sheets attach there; hiding the view keeps it out of the
    // captured layouts.
    auto* host = new GeneralViewController;
    appMain().addChildViewController(host);
    host->view()->setParent(appMain().view());
    host->view()->hide();
    host->changeLocation();
    runUntilIdle();
    // The picker is looked up under the pane that opened it, while sheet() confirms separately
    // that it is attached to the main window.
    auto* picker = host->findChild<SettingsLocationViewController*>();
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(sheet(), nullptr);
    settle();
    check("general-location-picker");
    picker->dismissPopup();
    runUntilIdle();
    ASSERT_EQ(sheet(), nullptr);

    host->changeLanguageClicked();
    runUntilIdle();
    ASSERT_NE(sheet(), nullptr);
    check("general-language-sheet");
    auto* languages = qobject_cast<LanguagesController*>(sheet()->contentViewController());
    ASSERT_NE(languages, nullptr);
    languages->cancelButton()->click();
    runUntilIdle();
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(GeneralLayoutTest, AboutPageAndItsRefusalWhileConnected) {
    select(Tab::About);
    auto* about = appMain().findChild<AboutViewController*>();
    ASSERT_NE(about, nullptr);
    // Only the prefix is compared, so the test does not change with each release.
    EXPECT_TRUE(about->versionLabel()->text().startsWith("Version "));
    check("general-about");
    // The connection comes up with the About page already open, so the click that follows meets
    // the connected state and must answer with a sheet.
    state(KelvoConnectionState::Connected, kelvosdk::KelvoVPNState::Connected);
    about->checkButton()->click();
    runUntilIdle();
    ASSERT_NE(sheet(), nullptr);
    check("general-about-connected");
}

TEST_F(GeneralLayoutTest, UpdatePageAtFortyPercent) {
    // A real download from the local backend, slow enough to be caught at 40 %.
    using namespace korvex::testing;
    const auto keys = makeBackendKeys(IvCase::Upper);
    support::LocalBackend backend(testPki().server(), keys);
    // The pace comes from these numbers: 200 * 1024 bytes in pieces of 2048 is at least 100
    // pieces, and at 40 ms each about 4 seconds, so 40 % falls near 1.6 seconds, well inside the
    // 30 second wait below.
    support::serveUpdatePackage(backend, std::string(path(Endpoint::DownloadUpdate)),
                                support::makeUpdatePackage(codesign::DevelopmentChain::generate("Release"),
                                                           support::PackageSigning::Signed, 200 * 1024),
                                2048, std::chrono::milliseconds(40));
    auto made = Networking::make({.configuration = localBackendConfiguration(backend, keys),
                                  .environment = testDeviceEnvironment(),
                                  .downloadDirectory = dir_ / "downloads"});
    ASSERT_TRUE(made.has_value());
    // Shared before the update page is created, and cleared at the end of the test, before the
    // local backend goes out of scope.
    Networking::setShared(*made);

    auto* page = new UpdateViewController;
    page->setReleaseNote(QString());
    page->setAvailableVersion("2.0.0");
    asSheet(page, QSize(380, 480));
    page->installButton()->click();
    // Progress comes in steps, so the wait is for at least 0.4 and not for an exact value. The
    // check of downloading() after it makes sure the transfer has not already finished.
    ASSERT_TRUE(loop().runUntil([&] { return page->downloadProgress() >= 0.4; }, std::chrono::seconds(30)));
    EXPECT_TRUE(page->downloading());
    EXPECT_TRUE(page->progressBar()->isVisible());
    check("general-update-40");
    // The order matters: the download is cancelled and the sheet closed while the client is still
    // shared, and only then is the client withdrawn.
    page->cancelButton()->click();
    runUntilIdle();
    endSheets();
    Networking::setShared(nullptr);
}

TEST_F(GeneralLayoutTest, HiddenFromTheTaskbarOnlyWhileTheTrayShowsTheApp) {
    std::unique_ptr<appkit::Application> own;
    // Creates an Application only when the process has none. It is declared before the delegate,
    // so it is destroyed after it.
    if (!appkit::Application::shared())
        own = std::make_unique<appkit::Application>(
            *qApp, appkit::Application::Options{.installMainQueueDriver = false, .watchSleep = false});
    auto* application = appkit::Application::shared();
    AppDelegate delegate(AppDelegate::Services{});
    AppPreferences::makeStandard().setHideFromDock(true);
    // The delegate's activation callbacks are called directly, so the test does not depend on the
    // desktop really moving the focus.
    delegate.applicationDidResignActive();
    EXPECT_EQ(application->activationPolicy(), appkit::Application::ActivationPolicy::accessory);
    // Without X11 (offscreen) there is no taskbar to leave.
    if (const auto skipped = appkit::TaskbarEntry::isSkipped(window())) {
        // The window may leave the taskbar only if a tray icon is visible, since otherwise the
        // user would have no way back to the app. With no icon in the tray both sides are false
        // and the window stays listed.
        EXPECT_EQ(*skipped, appkit::StatusItem::anyVisibleInTray());
    }
    // Becoming active restores the regular policy and the taskbar entry even though the hide
    // preference is still on; it is reset only after these checks.
    delegate.applicationWillBecomeActive();
    EXPECT_EQ(application->activationPolicy(), appkit::Application::ActivationPolicy::regular);
    if (const auto skipped = appkit::TaskbarEntry::isSkipped(window())) {
        EXPECT_FALSE(*skipped);
    }
    AppPreferences::makeStandard().setHideFromDock(false);
    // On X11 the window's own state carries the mark, set and cleared.
    if (appkit::TaskbarEntry::isSkipped(window())) {
        // True comes first and false last, so the window ends unmarked. isSkipped returns an
        // optional, and an empty one equals neither value, so losing the state midway fails the
        // comparison.
        for (const bool skipped : {true, false}) {
            ASSERT_TRUE(appkit::TaskbarEntry::setSkipped(window(), skipped));
            EXPECT_EQ(appkit::TaskbarEntry::isSkipped(window()), skipped);
        }
    }
}

}  // namespace
}  // namespace korvex::test
