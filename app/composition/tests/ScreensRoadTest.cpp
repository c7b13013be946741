// Screens as a first-time user meets them in the assembled app: an offered newer version,
// the menu page, the FAQ inside a window that stays put, a link the desktop cannot open, and
// what a connect without the root services says in an installed app. The desktop's opener
// is a stand-in `gio` on PATH: it records the files it is handed and has no browser.

#include "AssembledAppFixture.h"

#include "api/Endpoint.h"
#include "api/WebLink.h"
#include "appkit/AttributedLabel.h"
#include "appkit/Menu.h"
#include "appkit/Strings.h"
#include "appkit/WebView.h"
#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "codesign/DevelopmentChain.h"
#include "engine/Kelvo.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/FileUtilities.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/UpdateAvailable.h"
#include "foundation/User.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "preferences/UpdateViewController.h"
#include "shell/AppMainViewController.h"
#include "shell/DashboardViewController.h"
#include "shell/InitialViewController.h"
#include "shell/MainMenu.h"
#include "shell/MenuPage.h"
#include "shell/SplashViewController.h"
#include "shell/TabsViewController.h"
#include "support/FaqWebView.h"
#include "support/SupportViewController1.h"
#include "support/backend/UpdatePackages.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;
using Tab = AppMainViewController::Tab;

// Prepares a small desktop around the app and walks single screens in it. The constructor changes
// the environment before a test can start the app, and the destructor puts it back even when an
// assertion ends the test early. Most tests go through signedInWindow(), and those that dial
// continue with readySdk() and pressConnect(), in that order. Waiting is done by poll(), which
// moves real events and the app's manual clock together, while shown() finds what the user can see
// by object name.
class ScreensRoadTest : public AssembledAppFixture {
protected:
    ScreensRoadTest() {
        const auto bin = home_.path() / "desktop-bin";
        std::filesystem::create_directories(bin);
        const auto gio = bin / "gio";
        {
            std::ofstream out(gio);
            // Called as gio open -- /a/b, the script drops the first two words and appends the
            // line /a/b to the record. A web or mail address ends with status 2 and leaves no
            // record. The record's path is written into the script here, so the script needs no
            // variable from its environment.
            out << "#!/bin/sh\n"
                   "# The desktop's opener: a file is handed over, an address has no browser.\n"
                   "[ \"$1\" = open ] || exit 1\n"
                   "shift; [ \"$1\" = -- ] && shift\n"
                   "case \"$1\" in\n"
                   "  http*|mailto:*) echo \"gio: $1: No application is registered as handling this file\" >&2; exit 2 ;;\n"
                   "esac\n"
                   "echo \"$1\" >> \""
                << opened().string() << "\"\n";
        }
        // A file made by ofstream has no execute permission, and the search along PATH would pass
        // over it.
        std::filesystem::permissions(gio, std::filesystem::perms::owner_all);
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + savedPath_).c_str(), 1);
        // The demo run's location, "Lab City", which the dashboard's Connect dials.
        ::setenv("KORVEX_SDK_INVENTORY", KORVEX_DEMO_INVENTORY, 1);
    }
    ~ScreensRoadTest() override {
        ::unsetenv("KORVEX_SDK_INVENTORY");
        ::setenv("PATH", savedPath_.c_str(), 1);
        // The switch is static and would otherwise stay on for the next test in the same process.
        kelvosdk::KelvoControl::simulateDials(false);
    }

    std::filesystem::path opened() const { return home_.path() / "opened-files"; }
    std::string openedFiles() const { return fileText(opened()); }
    static std::string fileText(const std::filesystem::path& file) {
        // A file that does not exist reads as an empty string, so openedFiles() is empty until
        // something is handed over. Binary mode keeps the bytes exact for the comparison with the
        // package.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Polls too: web pages and downloads go on by themselves.
    bool poll(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
        // The limit counts real time, while advance() moves the app's manual clock by 0.05 seconds
        // a round, however long the round took. The condition is called many times, so it must
        // bear repetition; conditions that assign a pointer leave the last value found. With a
        // condition that is always false, poll() simply lets the app run for the given time.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            advance(0.05);
            if (done()) return true;
        }
        // One more look covers a condition that came true just as the time ran out.
        return done();
    }
    // The whole window checked and, when a folder is named, pictured.
    void picture(const QString& name) {
        advance(1.0);
        settle();
        // Web content is drawn on real time, which neither the manual clock nor settle() waits
        // for, so a real second passes before the check.
        poll([] { return false; }, 1s);
        auto faults = appkit::testing::layoutFaults(*mainWindow());
        EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n  " << faults.join("\n  ").toStdString();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(*mainWindow()).save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
    // Null while another controller fills the window, so a wait that begins during the start tests
    // it before use.
    InitialViewController* scene() { return qobject_cast<InitialViewController*>(mainWindow()->contentViewController()); }
    AppMainViewController* signedInWindow() {
        advance(SplashViewController::handOverDelay + 0.5);
        settle();
        // The ASSERT macros need a function that returns void, so failures here are EXPECTs and
        // the caller checks the result for null.
        EXPECT_TRUE(waitForTheStartsAccountChecks());
        AppMainViewController* main = nullptr;
        EXPECT_TRUE(poll([&] { return (main = findController<AppMainViewController>()) && main->tabsController(); }));
        return main;
    }
    template <typename T>
    T* shown(const char* name) const {
        // Several pages may hold a widget of the same name, so the first visible one is taken.
        // Null therefore means not on screen, whether the widget is hidden or does not exist, and
        // the tests use it in that sense.
        for (auto* widget : mainWindow()->findChildren<T*>(name))
            if (widget->isVisible()) return widget;
        return nullptr;
    }
    // Empty when no sheet is attached, so a poll on its text also waits for the sheet to appear.
    // Hidden labels are left out.
    QString sheetTexts() const {
        QString all;
        if (auto* sheet = mainWindow()->attachedSheet())
            for (auto* label : sheet->findChildren<QLabel*>())
                if (label->isVisible()) all += label->text() + "\n";
        return all;
    }
    QAction* menuItem(const char* identifier) const {
        // Only the first menu of the bar is searched; an item that has moved to another menu comes
        // back as null.
        const auto actions = mainWindow()->menuBar()->actions();
        auto* menu = actions.isEmpty() ? nullptr : qobject_cast<appkit::Menu*>(actions[0]->menu());
        return menu ? menu->item(identifier) : nullptr;
    }

    // The release chain the secrets pin, and the package the update host serves for it.
    void offerUpdate(const std::string& version) {
        // Everything the offer needs is in place before startApp(): the pinned chain, the newest
        // version and the package. The package is signed with the same release_ that is saved
        // here, which is what lets its signature match the pinned chain.
        const auto folder = home_.path() / "release";
        ASSERT_TRUE(release_.save(folder));
        const auto chain = home_.path() / "release-chain.pem";
        {
            // The three certificates are joined into one file, leaf first and root last. The inner
            // block closes the stream, so the file is complete before the secrets name it.
            std::ofstream out(chain);
            for (const char* part : {"leaf.pem", "intermediate.pem", "root.pem"}) {
                std::ifstream in(folder / part);
                out << in.rdbuf();
            }
        }
        writeSecrets({{"updateSigningChain", chain.string()}});
        backend_->setLatestVersion(version);
        // Kept in a member so that the test can compare the file handed to the opener with the
        // bytes served.
        package_ = support::makeUpdatePackage(release_, support::PackageSigning::Signed, 48 * 1024, version);
        support::serveUpdatePackage(*backend_, std::string(path(Endpoint::DownloadUpdate)), package_);
    }

    // The SDK holds the account, and the dashboard offers the demo location.
    void readySdk() {
        // The account comes first, then the location: a Connect button alone is not enough, since
        // it can be visible before the demo location is named.
        ASSERT_TRUE(poll([] { return kelvosdk::KelvoControl().hasCredential(); })) << "no account handed over";
        ASSERT_TRUE(poll([&] {
            return shown<QPushButton>("buttonConnect") && shownTexts().find("Lab City") != std::string::npos;
        })) << "no Connect naming Lab City: " << shownTexts();
    }
    // The dashboard's Connect, as the user presses it.
    void pressConnect() {
        // Waits for the button but not for the outcome of the press; each caller waits for what it
        // expects, a connection, the update page or the bar.
        QPushButton* button = nullptr;
        ASSERT_TRUE(poll([&] { return (button = shown<QPushButton>("buttonConnect")) != nullptr; })) << shownTexts();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    static std::int64_t status() { return kelvosdk::KelvoManager::sharedInstance()->getCurrentVPNStatus(); }

    std::string savedPath_;
    // A new chain is generated for each test, because each test has its own fixture object.
    codesign::DevelopmentChain release_ = codesign::DevelopmentChain::generate("KorvexVPN Release");
    support::UpdatePackage package_;
};

TEST_F(ScreensRoadTest, AnOfferedVersionShowsTheUpdatePageWhoseInstallHandsTheVerifiedPackageToTheOpenerAndQuits) {
    // An ASSERT that fails inside a helper ends only the helper; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(offerUpdate("1.0.1"));
    startApp();
    advance(SplashViewController::handOverDelay + 0.5);
    ASSERT_TRUE(poll([&] { return scene() && scene()->selectedTabViewItemIndex() == InitialViewController::update; }))
        << "the offered version never showed its page: " << shownTexts();
    auto* page = findController<UpdateViewController>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->availableVersion(), "1.0.1");
    // The stored record requires the version: no putting it off.
    EXPECT_TRUE(page->forceUpdate());
    EXPECT_EQ(shown<QPushButton>("remindMeLater"), nullptr);
    picture("update-offered");

    auto* install = shown<QPushButton>("installNow");
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton);
    // Download, signature check and hand-over all lie between the click and the quit, hence the
    // longer limit. The app runs inside the test process, so quitting is read from its flag and
    // the test goes on.
    ASSERT_TRUE(poll([&] { return application_->hasTerminated(); }, 60s))
        << "the app did not quit: " << shownTexts() << sheetTexts().toStdString();
    // Trimming removes the newline that echo adds. Had two files been handed over, the text would
    // hold a newline in the middle, name no file and fail the comparison below.
    const auto handed = QString::fromStdString(openedFiles()).trimmed();
    ASSERT_FALSE(handed.isEmpty()) << "nothing was handed to the opener";
    // The opener got the private copy the signature was checked over.
    EXPECT_EQ(fileText(handed.toStdString()), package_.bytes);
    // The folder must have exactly the owner's read, write and search rights, with none for group
    // or others. The mask leaves special bits such as setgid out of the comparison.
    EXPECT_EQ(std::filesystem::status(std::filesystem::path(handed.toStdString()).parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

// Dialling is not simulated here, so the connect really fails for want of the services, and that
// failure drives both halves: first the update page, then, once it is put off, the bar and its
// troubleshooting page.
TEST_F(ScreensRoadTest, AnOptionalUpdateCanBePutOffAndTheServicesTroubleshootingFollows) {
    startApp();
    auto* main = signedInWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_NO_FATAL_FAILURE(readySdk());
    // A version the store no longer requires past an older one: optional.
    UpdateAvailable record;
    record.availableVersion = "1.0.1";
    record.forcedTillVersion = "0.9";
    record.releaseNoteURL = "";
    // Stored only after the signed-in window is up, so it is the failed connect that brings the
    // page and not the start.
    AppPreferences::makeStandard().setUpdateAvailable(record);
    PreservedPreferences::makeStandard().setAutomaticallyCheckForUpdate(true);
    // Without the root services the connect fails, and the failure offers the pending update.
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_TRUE(poll([&] { return scene()->selectedTabViewItemIndex() == InitialViewController::update; }))
        << shownTexts();
    auto* page = findController<UpdateViewController>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->forceUpdate());
    auto* later = shown<QPushButton>("remindMeLater");
    ASSERT_NE(later, nullptr);
    picture("update-optional");
    QTest::mouseClick(later, Qt::LeftButton);
    // Putting the update off leads back to the signed-in page with the app still running, whereas
    // installing ends it.
    ASSERT_TRUE(poll([&] { return scene()->selectedTabViewItemIndex() == InitialViewController::signedIn; }));
    EXPECT_FALSE(application_->hasTerminated());

    // The red bar names what starts the services of this run (a build tree: the script).
    QPushButton* troubleshoot = nullptr;
    ASSERT_TRUE(poll([&] { return (troubleshoot = shown<QPushButton>("primaryButton")) != nullptr; })) << shownTexts();
    auto* bar = shown<appkit::AttributedLabel>("barText");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->text().contains("sudo scripts/install-services")) << bar->text().toStdString();
    picture("services-missing-bar");
    QTest::mouseClick(troubleshoot, Qt::LeftButton);
    // Both the page and its button must be visible before the texts are read, because the labels
    // below are used without a further wait.
    ASSERT_TRUE(poll([&] { return shown<QWidget>("troubleshootPage") && shown<QPushButton>("buttonPrimary"); }))
        << shownTexts();
    EXPECT_EQ(shown<QLabel>("userStatusTitle")->text(), appkit::Strings::localized("troubleshoot.services.title"));
    EXPECT_TRUE(shown<QLabel>("userStatusMessage")->text().contains("sudo scripts/install-services"));
    picture("services-missing-troubleshoot");
}

TEST_F(ScreensRoadTest, WhileConnectedCheckForUpdatesShowsTheUpdateAlert) {
    startApp();
    ASSERT_NE(signedInWindow(), nullptr);
    ASSERT_NO_FATAL_FAILURE(readySdk());
    // Switched on before the press, so the dial succeeds without the root services; the destructor
    // switches it off.
    kelvosdk::KelvoControl::simulateDials(true);
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    ASSERT_TRUE(poll([&] { return status() == 3; })) << "no connection";
    settle();
    // The connection's facts are shown; the picture's check finds none of them covered.
    ASSERT_TRUE(poll([&] { return shown<QLabel>("connectionProtocol") && !shown<QLabel>("connectionProtocol")->text().isEmpty(); }))
        << shownTexts();
    // EXPECT reports each missing fact by name instead of stopping at the first.
    for (const char* fact : {"connectionTimer", "locationName", "ip"}) EXPECT_NE(shown<QLabel>(fact), nullptr) << fact;
    picture("connected-facts");
    // The version is raised only once the connection stands. Offered before the start, it could
    // bring up the update page, as in the first test.
    backend_->setLatestVersion("1.0.1");
    auto* check = menuItem(MainMenu::checkForUpdate);
    ASSERT_NE(check, nullptr);
    check->trigger();
    ASSERT_TRUE(poll([&] {
        return sheetTexts().contains(appkit::Strings::localized("update.available.alert.title"));
    })) << sheetTexts().toStdString();
    EXPECT_TRUE(sheetTexts().contains(appkit::Strings::localized("update.available.alert.message")));
    picture("update-check-while-connected");
    // The alert is a sheet over the signed-in page; the window has not switched to the update
    // page.
    EXPECT_EQ(scene()->selectedTabViewItemIndex(), InitialViewController::signedIn);
}

TEST_F(ScreensRoadTest, TheMenuPageListsThePagesAndEachEntryOpensIt) {
    startApp();
    auto* main = signedInWindow();
    ASSERT_NE(main, nullptr);
    auto& tabs = *main->tabsController();
    QTest::mouseClick(tabs.button(Tab::Tabs), Qt::LeftButton);
    MenuPage* menu = nullptr;
    // isViewLoaded() is asked first, so view() is not called on a page that has not been loaded.
    ASSERT_TRUE(poll([&] { return (menu = findController<MenuPage>()) && menu->isViewLoaded() && menu->view()->isVisible(); }));
    picture("menu-page");
    // The tabs come from the menu page itself, so an entry added there is walked here too.
    for (const Tab tab : MenuPage::entries()) {
        const QString name = QString::fromUtf8(AppMainViewController::tabName(tab).data());
        SCOPED_TRACE(name.toStdString());
        // Each entry leaves the menu page, so every round goes back to it first.
        QTest::mouseClick(tabs.button(Tab::Tabs), Qt::LeftButton);
        ASSERT_TRUE(poll([&] { return menu->view()->isVisible(); }));
        auto* entry = menu->entry(tab);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->isVisible());
        QTest::mouseClick(entry, Qt::LeftButton);
        auto* pages = main->dashboardController();
        // The tab's enum value doubles as the page's index, here and in childViewControllers()
        // below, so the order of the enum and the order of the pages must agree.
        ASSERT_TRUE(poll([&] { return pages->selectedTabViewItemIndex() == static_cast<int>(tab); }));
        // Only the page shown is marked in the side bar.
        EXPECT_TRUE(tabs.button(tab)->isChecked());
        EXPECT_FALSE(tabs.button(Tab::Tabs)->isChecked());
        EXPECT_TRUE(pages->childViewControllers()[static_cast<int>(tab)]->view()->isVisible());
        picture("menu-entry-" + name);
    }
}

TEST_F(ScreensRoadTest, TheFaqOpensWhileTheWindowKeepsItsPlaceAndItsNativeWindow) {
    // The FAQ from the local backend, as the demo run shows it.
    writeSecrets({{std::string(WebLinkHosts::faqPageHostRole), backend_->host()},
                  {std::string(WebLinkHosts::appPageHostRole), backend_->host()}});
    // Both page hosts are pointed at the local backend before this, so the app has them from its
    // start.
    startApp();
    auto* main = signedInWindow();
    ASSERT_NE(main, nullptr);
    settle();
    // One real second lets the window come to rest before its place is recorded.
    poll([] { return false; }, 1s);
    // Adding the first web view to a window can make Qt create the native window again, which a
    // user sees as a flicker or a jump. The id shows a new window, the global position a move.
    const WId before = mainWindow()->winId();
    const QPoint at = mainWindow()->mapToGlobal(QPoint(0, 0));
    // The engine is loaded once per process, so no earlier test in the same process may have
    // opened a web view.
    ASSERT_FALSE(appkit::WebView::isEngineLoaded()) << "the road must meet the engine's first load";
    QTest::mouseClick(main->tabsController()->button(Tab::Support1), Qt::LeftButton);
    SupportViewController1* support = nullptr;
    ASSERT_TRUE(poll([&] { return (support = findController<SupportViewController1>()) && support->webView; }));
    auto* faq = support->webView->webView();
    // An error page also finishes loading, so the host and the title are needed to tell that the
    // FAQ itself arrived.
    ASSERT_TRUE(poll([&] {
        return appkit::WebView::isEngineLoaded() && faq->isVisible() && !faq->isLoading() &&
               faq->url().host() == "127.0.0.1" && faq->title() == "KorvexVPN FAQ";
    })) << faq->url().toString().toStdString() << " " << faq->title().toStdString();
    // Three more seconds give a late change of the window time to show before the comparison.
    poll([] { return false; }, 3s);
    EXPECT_EQ(mainWindow()->winId(), before) << "the native window was made anew";
    EXPECT_EQ(mainWindow()->mapToGlobal(QPoint(0, 0)), at) << "the window moved";
    picture("faq-window-kept");
    // Leaving Support leaves nothing of it marked.
    QTest::mouseClick(main->tabsController()->button(Tab::Locations), Qt::LeftButton);
    settle();
    EXPECT_FALSE(main->tabsController()->button(Tab::Support1)->isChecked());
    // The hover state is checked beside the checked state, as either could leave the button
    // looking marked.
    EXPECT_FALSE(main->tabsController()->button(Tab::Support1)->underMouse());
}

TEST_F(ScreensRoadTest, ALinkNoApplicationOpensShowsItsAddressToCopy) {
    startApp();
    ASSERT_NE(signedInWindow(), nullptr);
    auto* support = menuItem(MainMenu::contactSupport);
    ASSERT_NE(support, nullptr);
    support->trigger();
    QLineEdit* address = nullptr;
    // The sheet and its field are looked up anew each round, and address is valid only once the
    // whole condition holds.
    ASSERT_TRUE(poll([&] {
        auto* sheet = mainWindow()->attachedSheet();
        return sheet && (address = sheet->findChild<QLineEdit*>("linkAddress")) && address->isVisible();
    })) << sheetTexts().toStdString();
    EXPECT_TRUE(sheetTexts().contains(appkit::Strings::localized("link.not.opened.title")));
    EXPECT_TRUE(address->text().startsWith("https://")) << address->text().toStdString();
    EXPECT_TRUE(address->isReadOnly());
    picture("link-not-opened");
}

// The app installed as `cmake --install --component app` installs it, its resources read from
// the prefix: without the root services, what it names is a command this system has.
TEST_F(ScreensRoadTest, InAnInstallTheServicesMessageNamesACommandThatExists) {
    const auto prefix = home_.path() / "prefix";
    QProcess cmake;
    // Joins the error output to the normal output, so the failure message below shows why cmake
    // stopped.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(KORVEX_CMAKE_COMMAND,
                {"--install", KORVEX_BUILD_DIR, "--prefix", QString::fromStdString(prefix.string()), "--component", "app"});
    // The limit is 120000 milliseconds, two minutes; the result is also false if cmake could not
    // be started.
    ASSERT_TRUE(cmake.waitForFinished(120000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();
    // The main bundle is shared by the whole process and is set before startApp(), so the app
    // reads its resources from the prefix and not from the build tree.
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(prefix / "share" / "korvexvpn"));
    startApp();
    ASSERT_NE(signedInWindow(), nullptr);
    ASSERT_NO_FATAL_FAILURE(readySdk());
    ASSERT_NO_FATAL_FAILURE(pressConnect());
    appkit::AttributedLabel* bar = nullptr;
    // Dialling is not simulated, so the press fails and brings the bar; waiting for its text
    // avoids reading it while still empty.
    ASSERT_TRUE(poll([&] { return (bar = shown<appkit::AttributedLabel>("barText")) && !bar->text().isEmpty(); }))
        << shownTexts();
    const QString text = bar->text();
    EXPECT_FALSE(text.contains("scripts/install-services")) << text.toStdString();
    const auto quoted = text.indexOf("\"sudo ");
    ASSERT_GE(quoted, 0) << text.toStdString();
    // The 6 skips the opening quote and the word sudo with its space. In Run "sudo foo bar" the
    // opening quote is at 4 and the closing one at 17, so 7 characters from 10 are taken: foo bar.
    // The check above matters because indexOf() gives -1 when there is no such quote.
    const QString command = text.mid(quoted + 6, text.indexOf('"', quoted + 1) - quoted - 6);
    const QString program = command.section(' ', 0, 0);
    // A full path is taken as it stands and a bare name is searched along PATH, which gives an
    // empty string when nothing is found. A full path that does not exist gets past the first
    // check and fails at isExecutable().
    const QString found = program.startsWith('/') ? program : QStandardPaths::findExecutable(program);
    EXPECT_FALSE(found.isEmpty()) << "no " << program.toStdString() << " here";
    EXPECT_TRUE(QFileInfo(found).isExecutable()) << found.toStdString();
    // Either form is accepted: a command that names the helper's socket, or one that ends with the
    // installer program.
    EXPECT_TRUE(command.contains("KorvexHelperTool.socket") || command.endsWith("KorvexServicesInstaller"))
        << command.toStdString();
    picture("services-missing-installed");
    foundation::Bundle::setMain(nullptr);
}

}  // namespace
}  // namespace korvex::test
