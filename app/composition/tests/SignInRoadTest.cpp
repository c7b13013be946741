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
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdlib>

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
    page->webView()->evaluateJavaScript(QString("document.querySelector('input[name=username]').value = '%1';"
                                                "document.querySelector('input[name=password]').value = '%2';"
                                                "document.querySelector('button[type=submit]').click();")
                                            .arg(QString::fromStdString(account.email),
                                                 QString::fromStdString(account.loginPassword)));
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

}  // namespace
}  // namespace korvex::test
