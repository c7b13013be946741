// The demo run's set-up in the assembled app: secrets that point the API, the identity
// page and the pages the app shows in its own views (the FAQ light and dark, the add-on
// details) at the local backend, while the links handed to the browser keep their public
// hosts; and a stored sign-in that the backend no longer knows, which ends with a message.

#include "AssembledAppFixture.h"

#include "account/ProfileViewController.h"
#include "addon/AddonDialog.h"
#include "api/AppManager.h"
#include "api/WebLink.h"
#include "appkit/WebView.h"
#include "appkit/Window.h"
#include "appkit/testing/LayoutCheck.h"
#include "appkit/testing/WebTesting.h"
#include "foundation/AppPreferences.h"
#include "foundation/FileUtilities.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/User.h"
#include "kit/Appearance.h"
#include "shell/AppMainViewController.h"
#include "shell/InitialViewController.h"
#include "shell/SplashViewController.h"
#include "shell/TabsViewController.h"
#include "support/FaqWebView.h"
#include "support/SupportViewController1.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <functional>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;
using Tab = AppMainViewController::Tab;

class DemoRoadTest : public AssembledAppFixture {
protected:
    DemoRoadTest() {
        // The desktop folders of a road move the configuration home; the secrets stay in the test's.
        ::setenv("KORVEX_SECRETS_FILE", (home_.configHome() / "KorvexVPN" / "secrets.plist").c_str(), 1);
        // As scripts/run writes them: the demo key, and the in-app pages on the backend.
        const auto file = home_.configHome() / "KorvexVPN" / "secrets.plist";
        auto values = foundation::PropertyList::decode(*foundation::readFile(file));
        auto* dictionary = values->toDictionary();
        dictionary->insert_or_assign("demo", std::string("true"));
        dictionary->insert_or_assign(std::string(WebLinkHosts::faqPageHostRole), backend_->host());
        dictionary->insert_or_assign(std::string(WebLinkHosts::appPageHostRole), backend_->host());
        const auto bytes = foundation::PropertyList::encode(*dictionary, foundation::PropertyListFormat::XML);
        if (!bytes || !foundation::writeFileAtomically(file, *bytes, 0600)) ADD_FAILURE() << "no secrets";
    }
    ~DemoRoadTest() override { ::unsetenv("KORVEX_SECRETS_FILE"); }

    // Polls too: the web pages load on their own.
    bool poll(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // The pages reveal themselves after a delay on the app's clock.
            advance(0.05);
            if (done()) return true;
        }
        return done();
    }
    void picture(const QString& name) {
        advance(1.0);
        settle();
        // The web engine paints a loaded page a moment later, on its own.
        poll([] { return false; }, 2s);
        const auto faults = appkit::testing::layoutFaults(*mainWindow());
        EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n  " << faults.join("\n  ").toStdString();
        if (const char* folder = std::getenv("KORVEX_WINDOW_PICTURES"))
            appkit::testing::windowPicture(*mainWindow()).save(QString::fromUtf8(folder) + "/" + name + ".png");
    }
    AppMainViewController* signedInWindow() {
        advance(SplashViewController::handOverDelay + 0.5);
        settle();
        EXPECT_TRUE(waitForTheStartsAccountChecks());
        AppMainViewController* main = nullptr;
        EXPECT_TRUE(waitFor([&] { return (main = findController<AppMainViewController>()) && main->tabsController(); }));
        return main;
    }
    bool shows(const appkit::WebView& page, const QString& path, const QString& title) const {
        return !page.isLoading() && page.url().host() == "127.0.0.1" &&
               page.url().port() == backend_->server().port() && page.url().path() == path && page.title() == title;
    }
};

TEST_F(DemoRoadTest, TheFaqAndTheAddonSheetShowTheLocalBackendsPages) {
    appkit::testing::DesktopFolders browser(true);
    AppPreferences::makeStandard().setAppearance(1);
    startApp();
    auto* main = signedInWindow();
    ASSERT_NE(main, nullptr);

    QTest::mouseClick(main->tabsController()->button(Tab::Support1), Qt::LeftButton);
    SupportViewController1* support = nullptr;
    ASSERT_TRUE(poll([&] { return (support = findController<SupportViewController1>()) && support->webView; }));
    auto* faq = support->webView->webView();
    ASSERT_TRUE(poll([&] { return shows(*faq, "/faq", "KorvexVPN FAQ") && faq->isVisible(); }))
        << faq->url().toString().toStdString() << " " << faq->title().toStdString();
    picture("demo-faq-light");

    // The General pane's change of appearance: stored, applied, announced.
    AppPreferences::makeStandard().setAppearance(2);
    Appearance::applyStored();
    foundation::NotificationCenter::defaultCenter().post("KorvexVPNPreferences");
    ASSERT_TRUE(poll([&] { return shows(*faq, "/mac-faq", "KorvexVPN FAQ (dark)"); }))
        << faq->url().toString().toStdString();
    picture("demo-faq-dark");
    AppPreferences::makeStandard().setAppearance(1);
    Appearance::applyStored();

    QTest::mouseClick(main->tabsController()->button(Tab::Profile), Qt::LeftButton);
    ProfileViewController* profile = nullptr;
    QPushButton* buy = nullptr;
    ASSERT_TRUE(poll([&] {
        profile = findController<ProfileViewController>();
        buy = profile && profile->isViewLoaded() ? profile->view()->findChild<QPushButton*>("buyDedicatedIPButton")
                                                 : nullptr;
        return buy && buy->isVisible();
    }));
    QTest::mouseClick(buy, Qt::LeftButton);
    appkit::Window* sheet = nullptr;
    ASSERT_TRUE(poll([&] { return (sheet = mainWindow()->attachedSheet()) != nullptr; }));
    auto* addon = sheet->findChild<appkit::WebView*>("addonPage");
    ASSERT_NE(addon, nullptr);
    ASSERT_TRUE(poll([&] { return shows(*addon, "/applinks/addon-details", "Dedicated IP"); }))
        << addon->url().toString().toStdString() << " " << addon->title().toStdString();
    EXPECT_FALSE(sheet->findChild<QLabel*>("addonLoading")->isVisible());
    picture("demo-addon-sheet");

    // Get hands the member area to the browser, on its public host.
    const auto before = browser.openedAddresses();
    QTest::mouseClick(sheet->findChild<QPushButton*>("getButton"), Qt::LeftButton);
    ASSERT_TRUE(poll([&] { return browser.openedAddresses() != before; }));
    const auto opened = browser.openedAddresses().mid(before.size()).trimmed();
    EXPECT_FALSE(opened.contains("127.0.0.1")) << opened.toStdString();
    EXPECT_TRUE(opened.startsWith("https://")) << opened.toStdString();
}

// The backend of a new demo run that kept nothing: the stored sign-in cannot be refreshed.
// The app signs the user out and says why, instead of a profile of "---".
TEST_F(DemoRoadTest, ASignInTheBackendNoLongerKnowsEndsWithAMessage) {
    startApp();
    auto* main = signedInWindow();
    ASSERT_NE(main, nullptr);
    backend_->issueTokens();  // the stored access and refresh tokens are now unknown
    QTest::mouseClick(main->tabsController()->button(Tab::Profile), Qt::LeftButton);
    ASSERT_TRUE(poll([] { return !User::makeStandard().loggedIn(); }));
    appkit::Window* alert = nullptr;
    ASSERT_TRUE(poll([&] { return (alert = mainWindow()->attachedSheet()) != nullptr; }));
    const auto texts = [&] {
        QString all;
        for (auto* label : alert->findChildren<QLabel*>())
            if (label->isVisible()) all += label->text() + "\n";
        return all;
    };
    EXPECT_TRUE(texts().contains("Please sign in again")) << texts().toStdString();
    EXPECT_TRUE(texts().contains("no longer valid")) << texts().toStdString();
    auto* scene = qobject_cast<InitialViewController*>(mainWindow()->contentViewController());
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(poll([&] { return scene->selectedTabViewItemIndex() == InitialViewController::signIn; }));
    EXPECT_TRUE(AppManager::shared().obn_accessToken().empty());
    picture("demo-session-ended");
    EXPECT_GE(backend_->received("/refresh/token").size(), 1u);
}

}  // namespace
}  // namespace korvex::test
