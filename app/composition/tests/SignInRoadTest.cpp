// The sign-in roads of the assembled app, driven as a user would: started signed out, the
// sign-in view after the splash, Login, the identity page, and the dashboard; the account
// picker over the signed-in window; and the road through the user's browser, whose
// redirect reaches the running app through the desktop and a second start of the app.

#include "AssembledAppFixture.h"

#include "account/LoginViewController.h"
#include "account/OAuthWebViewController.h"
#include "account/SwitchAccountViewController.h"
#include "api/AppManager.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/WebAuthenticationSession.h"
#include "appkit/WebView.h"
#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "appkit/testing/WebTesting.h"
#include "foundation/FileUtilities.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/PropertyList.h"
#include "foundation/User.h"
#include "shell/AppInstance.h"
#include "shell/InitialViewController.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;

class SignInRoadTest : public AssembledAppFixture {
protected:
    SignInRoadTest() {
        // The desktop folders below move the configuration home; the secrets stay in the test's.
        ::setenv("KORVEX_SECRETS_FILE", (home_.configHome() / "KorvexVPN" / "secrets.plist").c_str(), 1);
    }
    ~SignInRoadTest() override { ::unsetenv("KORVEX_SECRETS_FILE"); }

    // Polls too: the web page and the browser run on their own.
    bool poll(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            runUntilIdle();
            if (done()) return true;
        }
        return done();
    }
    void picture(const char* name) {
        const auto faults = appkit::testing::layoutFaults(*mainWindow());
        EXPECT_TRUE(faults.isEmpty()) << name << ":\n  " << faults.join("\n  ").toStdString();
        if (const char* folder = std::getenv("KORVEX_SIGNIN_PICTURES"))
            appkit::testing::windowPicture(*mainWindow()).save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
    InitialViewController* scene() { return qobject_cast<InitialViewController*>(mainWindow()->contentViewController()); }
    LoginViewController* signInView() {
        auto* root = scene();
        return root ? root->findChild<LoginViewController*>() : nullptr;
    }
    // Starts signed out and waits out the splash for the sign-in view.
    LoginViewController* startSignedOut() {
        startApp({.signedIn = false});
        advance(3.5);
        settle();
        EXPECT_NE(scene(), nullptr) << "the start-up scene follows the splash";
        auto* view = signInView();
        EXPECT_NE(view, nullptr);
        if (!view) return nullptr;
        EXPECT_EQ(scene()->selectedTabViewItemIndex(), InitialViewController::signIn);
        EXPECT_FALSE(view->isSplashShowing()) << "one splash per run";
        EXPECT_TRUE(view->loginView()->isVisible());
        return view;
    }
    void markSecretsAsDemo() {
        const auto file = home_.configHome() / "KorvexVPN" / "secrets.plist";
        const auto data = foundation::readFile(file);
        ASSERT_TRUE(data);
        auto values = foundation::PropertyList::decode(*data);
        ASSERT_TRUE(values);
        auto* dictionary = values->toDictionary();
        ASSERT_NE(dictionary, nullptr);
        dictionary->insert_or_assign("demo", std::string("true"));
        const auto bytes = foundation::PropertyList::encode(*dictionary, foundation::PropertyListFormat::XML);
        ASSERT_TRUE(bytes && foundation::writeFileAtomically(file, *bytes, 0600));
    }
    // Starts a program on the test's bus and display and waits for its end while this
    // process, the running app, answers it.
    std::optional<int> runBeside(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, arguments);
        if (!process.waitForStarted(10000)) return std::nullopt;
        if (!poll([&] { return process.state() == QProcess::NotRunning; }, 30s)) {
            process.kill();
            process.waitForFinished(5000);
            return std::nullopt;
        }
        return process.exitStatus() == QProcess::NormalExit ? std::optional(process.exitCode()) : std::nullopt;
    }
    // Types the demo account into the identity page and submits it, as the user would.
    void submitTheDemoAccount(OAuthWebViewController& page) {
        const auto& account = backend_->account();
        page.webView()->evaluateJavaScript(QString("document.querySelector('input[name=username]').value = '%1';"
                                                   "document.querySelector('input[name=password]').value = '%2';"
                                                   "document.querySelector('button[type=submit]').click();")
                                               .arg(QString::fromStdString(account.email),
                                                    QString::fromStdString(account.loginPassword)));
    }
    bool onDashboard() {
        auto* root = scene();
        return User::makeStandard().loggedIn() && root &&
               root->selectedTabViewItemIndex() == InitialViewController::signedIn;
    }
    // Neither the tokens nor the VPN password are in any defaults file.
    void expectSecretsOnlyInTheKeychain() {
        const auto user = User::makeStandard();
        ASSERT_TRUE(user.vpnPassword());
        EXPECT_EQ(*user.vpnPassword(), backend_->account().vpnPassword);
        const auto access = AppManager::shared().obn_accessToken();
        ASSERT_FALSE(access.empty());
        for (const auto& root : {QString::fromStdString(home_.path().string()), QString::fromUtf8(qgetenv("XDG_CONFIG_HOME"))}) {
            QDirIterator files(root, {"*.plist", "*.json"}, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                if (!file.open(QIODevice::ReadOnly)) continue;
                const QByteArray text = file.readAll();
                EXPECT_FALSE(text.contains(QByteArray::fromStdString(backend_->account().vpnPassword))) << file.fileName().toStdString();
                EXPECT_FALSE(text.contains(QByteArray::fromStdString(access))) << file.fileName().toStdString();
            }
        }
    }
};

TEST_F(SignInRoadTest, ANewUserSignsInOnTheIdentityPageAndLandsOnTheDashboard) {
    // The demo run: a browser is registered, but the page shows in the app's sheet.
    appkit::testing::DesktopFolders browser(true);
    markSecretsAsDemo();
    auto* view = startSignedOut();
    ASSERT_NE(view, nullptr);
    picture("signin-view");

    view->btnLogin()->click();
    auto* sheetWindow = mainWindow()->attachedSheet();
    ASSERT_NE(sheetWindow, nullptr) << "with no browser the identity page shows in a sheet";
    auto* page = qobject_cast<OAuthWebViewController*>(appkit::WebAuthenticationSession::current()->sheet());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(poll([&] { return page->isWebViewRevealed(); }));
    EXPECT_EQ(page->webView()->title(), "Sign in");
    EXPECT_LE(sheetWindow->width(), mainWindow()->width()) << "the identity page's sheet fits the window";
    EXPECT_GE(sheetWindow->x(), mainWindow()->x());
    picture("signin-identity-page");

    const auto& account = backend_->account();
    submitTheDemoAccount(*page);
    ASSERT_TRUE(poll([&] { return onDashboard(); }));
    ASSERT_TRUE(poll([&] { return mainWindow()->attachedSheet() == nullptr; })) << "the sheet goes";
    EXPECT_EQ(User::makeStandard().vpnUsername(), account.vpnUsername);
    expectSecretsOnlyInTheKeychain();
    EXPECT_TRUE(browser.openedAddresses().isEmpty());
    advance(1.0);
    settle();
    picture("signin-dashboard");
}

TEST_F(SignInRoadTest, ThePickerOverTheSignedInWindowSwitchesTheAccount) {
    startApp();
    advance(3.5);
    settle();
    ASSERT_TRUE(poll([&] { return onDashboard(); }));
    // The launch's profile answer stores the one account it names; on a slow machine it lands
    // after the dashboard shows and would replace the list the test sets.
    ASSERT_TRUE(poll([&] { return User::makeStandard().email() == std::optional(backend_->account().email); }));
    settle();
    const auto make = [](const std::string& name, const std::string& status) {
        return VPNAccount{.username = name, .status = status, .billingCycle = "monthly", .paymentGateway = "stripe",
                          .expiryDate = "2030-01-01", .expiryReason = ""};
    };
    PreservedPreferences::makeStandard().setVpnAccounts(std::vector<VPNAccount>{
        make(backend_->account().vpnUsername, "active"), make("second_vpn_user", "expired"),
        make("third_vpn_user", "active")});
    foundation::NotificationCenter::defaultCenter().post("ShowVPNAccountsNotification");
    ASSERT_TRUE(poll([&] { return mainWindow()->attachedSheet() != nullptr; }));
    auto* picker = scene()->findChild<SwitchAccountViewController*>();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->tableView()->count(), 3);
    picker->tableView()->setCurrentRow(2);
    settle();
    picture("signin-picker");
    ASSERT_TRUE(picker->switchButton()->isEnabled());
    picker->switchButton()->click();
    ASSERT_TRUE(poll([&] { return User::makeStandard().vpnUsername() == std::optional<std::string>("third_vpn_user"); }));
    EXPECT_TRUE(poll([&] { return mainWindow()->attachedSheet() == nullptr; }));
    EXPECT_TRUE(User::makeStandard().loggedIn());
}

// The stand-in browser loads the identity page, submits the demo credentials and hands the
// redirect to the desktop, which starts the app's desktop entry with it.
void registerBrowserAndApp(const QTemporaryDir& root, const std::string& email, const std::string& password) {
    const QString data = root.filePath("data");
    const QString config = root.filePath("config");
    QDir().mkpath(data + "/applications");
    QDir().mkpath(config);
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_DATA_DIRS", data.toUtf8());
    const QString browser = root.filePath("stand-in-browser");
    const QString ca = QString::fromStdString(testing::testPki().ca().certificate.string());
    QFile script(browser);
    script.open(QIODevice::WriteOnly);
    script.write(QString("#!/bin/sh\n"
                         "printf '%s\\n' \"$1\" >> '%1/opened.log'\n"
                         "curl -sf --cacert '%2' \"$1\" > '%1/page.html' || exit 1\n"
                         "location=$(curl -s --cacert '%2' -o /dev/null -D - --data-urlencode 'username=%3' "
                         "--data-urlencode 'password=%4' \"$1\" | tr -d '\\r' | sed -n 's/^[Ll]ocation: //p')\n"
                         "printf '%s\\n' \"$location\" >> '%1/redirects.log'\n"
                         "gio open \"$location\" >> '%1/gio.log' 2>&1\n")
                     .arg(root.path(), ca, QString::fromStdString(email), QString::fromStdString(password))
                     .toUtf8());
    script.close();
    QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
    };
    write(data + "/applications/stand-in-browser.desktop",
          "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + browser.toUtf8() +
              " %u\nMimeType=x-scheme-handler/https;\n");
    // The app's own desktop entry, naming the program built beside the tests.
    QFile entry(QString::fromUtf8(qgetenv("KORVEX_APP_DESKTOP_ENTRY")));
    entry.open(QIODevice::ReadOnly);
    QByteArray text = entry.readAll();
    text.replace("Exec=KorvexVPN %u", "Exec=" + qgetenv("KORVEX_BIN_DIR") + "/KorvexVPN %u");
    write(data + "/applications/korvexvpn.desktop", text);
    write(config + "/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n"
          "x-scheme-handler/korvexvpn=korvexvpn.desktop\n");
}

TEST_F(SignInRoadTest, TheBrowsersRedirectReachesTheRunningAppThroughASecondStart) {
    QTemporaryDir root;
    registerBrowserAndApp(root, backend_->account().email, backend_->account().loginPassword);
    // This process is the running app on the test's private session bus.
    ASSERT_FALSE(AppInstance::claim({"KorvexVPN"}).has_value());
    ASSERT_NE(AppInstance::shared(), nullptr);
    auto* view = startSignedOut();
    ASSERT_NE(view, nullptr);
    view->btnLogin()->click();
    EXPECT_EQ(mainWindow()->attachedSheet(), nullptr) << "the page opens in the browser, not in the app";
    ASSERT_TRUE(poll([&] { return onDashboard(); }, 60s)) << [&] {
        std::string logs;
        for (const char* name : {"redirects.log", "gio.log"}) {
            QFile log(root.filePath(name));
            log.open(QIODevice::ReadOnly);
            logs += std::string(name) + ": " + log.readAll().toStdString() + "\n";
        }
        return logs;
    }();
    EXPECT_EQ(User::makeStandard().vpnUsername(), backend_->account().vpnUsername);
    expectSecretsOnlyInTheKeychain();
    QFile opened(root.filePath("opened.log"));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_TRUE(opened.readAll().contains("/realms/KorvexVPN/protocol/openid-connect/auth"));
}

// The app installed as `cmake --install` installs it, into a prefix of the test's own, on a
// desktop with nothing of the machine's: HOME and every XDG folder in a temporary folder,
// the prefix's share folder the only system data folder. The user's one choice is a
// stand-in browser for https; what opens korvexvpn addresses is only what the install
// registered (its desktop entry and the MIME cache it remade).
class InstalledDesktop final {
public:
    // The browser runs browserBody with the address as $1 and the folder as $ROOT.
    explicit InstalledDesktop(const QString& browserBody) {
        const QString root = root_.path();
        for (const char* folder : {"home", "config", "data/applications", "cache", "state", "etc-xdg", "prefix"})
            QDir().mkpath(root + "/" + folder);
        QDir().mkpath(root + "/run");
        QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const auto& [name, value] : std::vector<std::pair<const char*, QString>>{
                 {"HOME", root + "/home"}, {"XDG_CONFIG_HOME", root + "/config"}, {"XDG_DATA_HOME", root + "/data"},
                 {"XDG_CACHE_HOME", root + "/cache"}, {"XDG_STATE_HOME", root + "/state"},
                 {"XDG_RUNTIME_DIR", root + "/run"}, {"XDG_CONFIG_DIRS", root + "/etc-xdg"},
                 {"XDG_DATA_DIRS", root + "/prefix/share"}}) {
            saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qputenv(name, value.toUtf8());
        }
        const QString browser = root + "/stand-in-browser";
        write(browser, ("#!/bin/sh\nROOT='" + root + "'\nprintf '%s\\n' \"$1\" >> \"$ROOT/opened.log\"\n" + browserBody)
                           .toUtf8());
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write(root + "/data/applications/stand-in-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + browser.toUtf8() +
                  " %u\nMimeType=x-scheme-handler/https;\n");
        write(root + "/config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n");
    }
    ~InstalledDesktop() {
        for (const auto& [name, value] : saved_) {
            if (value) qputenv(name, *value);
            else qunsetenv(name);
        }
    }
    InstalledDesktop(const InstalledDesktop&) = delete;
    InstalledDesktop& operator=(const InstalledDesktop&) = delete;

    QString prefix() const { return root_.filePath("prefix"); }
    QString path(const QString& name) const { return root_.filePath(name); }
    QString text(const QString& name) const {
        QFile file(root_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QStringList opened() const { return text("opened.log").split('\n', Qt::SkipEmptyParts); }
    // The app's own install, nothing written by hand; empty when it worked, else what it said.
    QString install() const {
        QProcess cmake;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DESTDIR");
        cmake.setProcessEnvironment(environment);
        cmake.setProcessChannelMode(QProcess::MergedChannels);
        cmake.start(KORVEX_CMAKE_COMMAND, {"--install", KORVEX_BUILD_DIR, "--prefix", prefix(), "--component", "app"});
        if (!cmake.waitForFinished(120000)) return "cmake --install did not finish";
        const QString output = QString::fromUtf8(cmake.readAll());
        return cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0 ? QString() : output;
    }

private:
    static void write(const QString& path, const QByteArray& text) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(text);
    }

    QTemporaryDir root_;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// What the stand-in browser does with the identity page: loads it, signs in as the user
// would, and hands the page's redirect to the desktop. $1 is the address.
QString signInOnThePage(const std::string& email, const std::string& password) {
    const QString ca = QString::fromStdString(testing::testPki().ca().certificate.string());
    return QString("curl -sf --cacert '%1' \"$1\" > \"$ROOT/page.html\" || exit 1\n"
                   "location=$(curl -s --cacert '%1' -o /dev/null -D - --data-urlencode 'username=%2' "
                   "--data-urlencode 'password=%3' \"$1\" | tr -d '\\r' | sed -n 's/^[Ll]ocation: //p')\n"
                   "printf '%s\\n' \"$location\" >> \"$ROOT/redirects.log\"\n")
        .arg(ca, QString::fromStdString(email), QString::fromStdString(password));
}

// Installs the app; the test fails, not skips, where the desktop tools are missing.
void install(const InstalledDesktop& desktop) {
    ASSERT_FALSE(QStandardPaths::findExecutable("update-desktop-database").isEmpty())
        << "update-desktop-database is missing: install desktop-file-utils (scripts/bootstrap)";
    ASSERT_FALSE(QStandardPaths::findExecutable("gio").isEmpty()) << "gio is missing (libglib2.0-bin)";
    const auto failed = desktop.install();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    const QString entry = desktop.text("prefix/share/applications/korvexvpn.desktop");
    EXPECT_TRUE(entry.contains("\nExec=" + desktop.prefix() + "/bin/KorvexVPN %u\n")) << entry.toStdString();
    EXPECT_TRUE(desktop.text("prefix/share/applications/mimeinfo.cache").contains("x-scheme-handler/korvexvpn=korvexvpn.desktop"));
    EXPECT_FALSE(desktop.text("config/mimeapps.list").contains("korvexvpn")) << "no user's association is written";
}

// The installed app's desktop, this process the running app on it, started signed out.
class InstalledSignInRoadTest : public SignInRoadTest {
protected:
    LoginViewController* startOn(const InstalledDesktop& desktop) {
        install(desktop);
        if (HasFailure()) return nullptr;
        EXPECT_FALSE(AppInstance::claim({"KorvexVPN"}).has_value());
        return startSignedOut();
    }
};

TEST_F(InstalledSignInRoadTest, AfterAnInstallTheDesktopHandsTheBrowsersRedirectToTheRunningApp) {
    InstalledDesktop desktop(signInOnThePage(backend_->account().email, backend_->account().loginPassword) +
                             "gio open \"$location\" >> \"$ROOT/gio.log\" 2>&1\n");
    auto* view = startOn(desktop);
    ASSERT_NE(view, nullptr);
    view->btnLogin()->click();
    EXPECT_EQ(mainWindow()->attachedSheet(), nullptr) << "the page opens in the browser, not in the app";
    ASSERT_TRUE(poll([&] { return desktop.opened().size() == 1; }));
    settle();
    picture("installed-browser-has-the-page");
    ASSERT_TRUE(poll([&] { return onDashboard(); }, 60s))
        << "redirects: " << desktop.text("redirects.log").toStdString() << "gio: " << desktop.text("gio.log").toStdString();
    EXPECT_TRUE(desktop.text("gio.log").isEmpty()) << desktop.text("gio.log").toStdString();
    EXPECT_TRUE(desktop.opened().front().contains("/realms/KorvexVPN/protocol/openid-connect/auth"));
    EXPECT_EQ(User::makeStandard().vpnUsername(), backend_->account().vpnUsername);
    expectSecretsOnlyInTheKeychain();
    advance(1.0);
    settle();
    picture("installed-browser-dashboard");
}

// A browser sign-in left open is ended with Cancel; a redirect that still comes for it is
// dropped, and the next Login starts a new attempt, which signs in.
TEST_F(InstalledSignInRoadTest, CancelOfABrowserSignInThenANewLoginStartsOver) {
    // The first visit stops at the redirect (the user left the page); the second hands it on.
    InstalledDesktop desktop(signInOnThePage(backend_->account().email, backend_->account().loginPassword) +
                             "if [ \"$(wc -l < \"$ROOT/opened.log\")\" -gt 1 ]; then\n"
                             "  gio open \"$location\" >> \"$ROOT/gio.log\" 2>&1\nfi\n");
    auto* view = startOn(desktop);
    ASSERT_NE(view, nullptr);
    view->btnLogin()->click();
    ASSERT_TRUE(poll([&] { return desktop.text("redirects.log").contains("code="); }));
    settle();
    ASSERT_TRUE(view->cancelSignInButton()->isVisible()) << "the screen offers Cancel while the browser has the page";
    EXPECT_TRUE(view->btnLogin()->isEnabled());
    picture("browser-signin-waiting");

    QTest::mouseClick(view->cancelSignInButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->cancelSignInButton()->isVisible());
    EXPECT_TRUE(view->btnLogin()->isEnabled());
    EXPECT_EQ(appkit::WebAuthenticationSession::current(), nullptr);
    picture("browser-signin-cancelled");
    // The cancelled attempt's redirect, handed over by a second start of the installed app.
    const QString late = desktop.text("redirects.log").trimmed();
    ASSERT_EQ(runBeside(desktop.prefix() + "/bin/KorvexVPN", {late}), std::optional(0));
    settle();
    EXPECT_FALSE(User::makeStandard().loggedIn()) << "a cancelled attempt's redirect signs nobody in";
    EXPECT_EQ(scene()->selectedTabViewItemIndex(), InitialViewController::signIn);

    QTest::mouseClick(view->btnLogin(), Qt::LeftButton);
    ASSERT_TRUE(poll([&] { return onDashboard(); }, 60s)) << "gio: " << desktop.text("gio.log").toStdString();
    const auto opened = desktop.opened();
    ASSERT_EQ(opened.size(), 2);
    const auto state = [](const QString& address) { return QUrlQuery(QUrl(address)).queryItemValue("state"); };
    EXPECT_NE(state(opened[0]), state(opened[1])) << "the new Login starts a new attempt";
    advance(1.0);
    settle();
    picture("browser-signin-after-cancel-dashboard");
}

// The X server's stacking, bottom first, of the windows this process shows on the root.
QStringList stackingOrder() {
    QProcess tree;
    tree.start("xwininfo", {"-root", "-children"});
    tree.waitForFinished(10000);
    QStringList order;
    static const QRegularExpression id("^\\s+(0x[0-9a-f]+) ");
    for (const auto& line : QString::fromUtf8(tree.readAllStandardOutput()).split('\n'))
        if (const auto match = id.match(line); match.hasMatch()) order << match.captured(1);
    return order;
}
QString xid(const QWidget& window) { return "0x" + QString::number(window.winId(), 16); }

// The demo run has no window manager: a second start raises the main window, and the
// identity sheet must stay above it and take the user's input while the window beneath
// takes no clicks.
TEST_F(SignInRoadTest, ASecondStartKeepsTheIdentitySheetOnTopAndItsWindowTakesNoClicks) {
    appkit::testing::DesktopFolders browser(true);
    markSecretsAsDemo();
    ASSERT_FALSE(AppInstance::claim({"KorvexVPN"}).has_value());
    auto* view = startSignedOut();
    ASSERT_NE(view, nullptr);
    auto* window = mainWindow()->windowHandle();
    ASSERT_NE(window, nullptr);
    const auto signUpAt = [&] { return view->signUpButton()->mapTo(mainWindow(), view->signUpButton()->rect().center()); };
    // A click that reaches the window opens the sign-up page in the browser.
    QTest::mouseClick(window, Qt::LeftButton, {}, signUpAt());
    settle();
    ASSERT_TRUE(poll([&] { return !browser.openedAddresses().isEmpty(); })) << "a click on the free window reaches it";
    const auto openedBefore = browser.openedAddresses();

    view->btnLogin()->click();
    auto* sheet = mainWindow()->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    auto* page = qobject_cast<OAuthWebViewController*>(appkit::WebAuthenticationSession::current()->sheet());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(poll([&] { return page->isWebViewRevealed(); }));

    ASSERT_EQ(runBeside(QString::fromUtf8(qgetenv("KORVEX_BIN_DIR")) + "/KorvexVPN", {}), std::optional(0))
        << "the second start hands over to this one and ends";
    settle();
    EXPECT_EQ(mainWindow()->attachedSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    const auto order = stackingOrder();
    ASSERT_TRUE(order.contains(xid(*sheet)) && order.contains(xid(*mainWindow()))) << order.join(' ').toStdString();
    // xwininfo lists the root's children top first.
    EXPECT_LT(order.indexOf(xid(*sheet)), order.indexOf(xid(*mainWindow()))) << "the sheet is above its window";
    picture("second-start-sheet-on-top");
    if (const char* folder = std::getenv("KORVEX_SIGNIN_PICTURES"))
        if (auto* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(QString::fromUtf8(folder) + "/second-start-screen.png");

    // The window beneath takes no clicks while its sheet is open.
    QTest::mouseClick(window, Qt::LeftButton, {}, signUpAt());
    settle();
    QTest::mouseClick(window, Qt::LeftButton, {}, view->btnLogin()->mapTo(mainWindow(), view->btnLogin()->rect().center()));
    settle();
    EXPECT_EQ(browser.openedAddresses(), openedBefore);
    EXPECT_EQ(appkit::WebAuthenticationSession::current()->sheet(), page) << "the same attempt goes on";

    // The sheet still takes the user's sign-in.
    submitTheDemoAccount(*page);
    ASSERT_TRUE(poll([&] { return onDashboard(); }));
    ASSERT_TRUE(poll([&] { return mainWindow()->attachedSheet() == nullptr; }));
}

}  // namespace
}  // namespace korvex::test
