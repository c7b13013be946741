// A user's road through the Support tab and the troubleshooting page in the real main
// window, against the local backend: the FAQ, a ticket, a refused blank ticket, and the
// check after a failed connection. Under Xvfb it leaves pictures of the whole window.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdlib>

#include "WholeWindowLayoutFixture.h"
#include "api/DomainFronting.h"
#include "api/Networking.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/WebView.h"
#include "appkit/Workspace.h"
#include "appkit/testing/SheetProbe.h"
#include "dashboard/ConnectionStateViewController.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "kit/SupportButton.h"
#include "panels/DashboardTopBar.h"
#include "support/FaqWebView.h"
#include "support/PlaceholderTextView.h"
#include "support/TempHome.h"
#include "support/SupportScreens.h"
#include "support/SupportViewController1.h"
#include "support/TroubleshootViewController.h"

namespace korvex::test {
namespace {

// The lambda runs during static initialization, before gtest constructs any fixture, so the
// support screens are already registered when the first test builds its main window. The constant
// exists to trigger that call; its value is always true.
const bool registered = [] {
    registerSupportScreens();
    return true;
}();

// The backend client is installed before the main window is built, as the app does it. A home
// of its own, so that the secrets a demo run left in the real one never name the pages' hosts.
struct LocalBackendFirst {
    // The members are built before this body runs, so home_ is already in place when the client is
    // made. The same keys go to the backend and to the client's configuration, because the two
    // ends have to match for requests to be understood.
    LocalBackendFirst() {
        const auto keys = testing::makeBackendKeys();
        backend_ = std::make_unique<support::LocalBackend>(testing::testPki().server(), keys);
        auto made = Networking::make({.configuration = testing::localBackendConfiguration(*backend_, keys),
                                      .environment = testing::testDeviceEnvironment(),
                                      .downloadDirectory = std::filesystem::temp_directory_path()});
        if (!made) throw std::runtime_error("no backend client");
        networking_ = *made;
        Networking::setShared(networking_);
        // The domain data sits in a shared object outside this fixture, so it is emptied here for
        // each test instead of being assumed empty.
        DomainFronting::shared().setDomainData(std::nullopt);
    }
    // The client goes before the server it talks to: first the shared slot, then this fixture's
    // own reference, then the backend. Destroying the members would not empty the shared slot, so
    // that step has to be explicit.
    ~LocalBackendFirst() {
        Networking::setShared(nullptr);
        networking_.reset();
        backend_.reset();
    }
    // Declared first so that it is constructed before the backend and the client and destroyed
    // after them.
    support::TempHome home_;
    std::unique_ptr<support::LocalBackend> backend_;
    std::shared_ptr<Networking> networking_;
};

// The order of the bases matters. LocalBackendFirst is constructed before WholeWindowLayoutFixture
// and destroyed after it, so the shared client is there for the whole life of the window. Swapping
// the two would build the window without a client.
class RoadSupportTest : public LocalBackendFirst, public WholeWindowLayoutFixture {
protected:
    // Both bases are complete here, so the backend and the defaults can be used to store a
    // signed-in user before a test touches the window.
    RoadSupportTest() {
        testing::storeSignIn(*backend_, *defaults_);
        const auto port = std::to_string(backend_->server().port());
        // The bundle is made anew for each test because the two hosts contain the port of the
        // server started for that test. The other entries are fixed values, some of which the
        // tests compare with later, such as the host of the chat address.
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
            KORVEX_RESOURCES_DIR,
            foundation::Dictionary{{"Application Bundle identifier", "com.korvexvpn.test"},
                                   {"Live Chat URL", "https://support.korvexvpn.test/chat"},
                                   {"Support Site URL", "https://www.korvexvpn.test"},
                                   {"Data Store Version", 3},
                                   {"FAQ Host", foundation::Value("127.0.0.1:" + port)},
                                   {"App Link Host", foundation::Value("localhost:" + port)},
                                   {"CFBundleShortVersionString", "3.1.0"},
                                   {"CFBundleVersion", "42"}},
            std::vector<std::string>{"en"}));
        // The backend presents a certificate issued by the test authority, so the web view needs
        // that authority as an extra one before it can load the FAQ page.
        appkit::WebView::setExtraCaFile(testing::testPki().ca().certificate);
        // Links are recorded instead of reaching a browser, and true reports them as opened. The
        // lambda captures this fixture, which is why the destructor has to remove it.
        appkit::Workspace::shared().setURLOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
    }
    // This body runs before the base destructors, so sheets are ended while the window still
    // exists. The opener and the extra authority are set on the shared workspace and on the web
    // view class, and would otherwise outlast the test.
    ~RoadSupportTest() override {
        endSheets();
        appkit::Workspace::shared().setURLOpener({});
        appkit::WebView::setExtraCaFile({});
    }

    // The web engine and the backend answer on their own threads; the main queue is pumped alongside.
    bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        // Gives up after 30 seconds of real time, separate from the time that advance() moves.
        // Each round drains the main queue, tests the condition and then lets Qt handle events for
        // up to 50 ms.
        while (clock.elapsed() < 30000) {
            runUntilIdle();
            if (done()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // One last look, so a condition that became true during the final round of events still
        // counts. A timeout returns false without failing the test, so callers wrap the call in an
        // assertion.
        return done();
    }
    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test
    // carries on with its next line.
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        runUntilIdle();
    }
    // The layout is checked on every run, while the image is saved only when the environment
    // variable names a folder.
    void picture(const QString& scene) {
        const auto faults = appkit::testing::layoutFaults(window());
        EXPECT_TRUE(faults.isEmpty()) << scene.toStdString() << ":\n  " << faults.join("\n  ").toStdString();
        if (const char* folder = std::getenv("KORVEX_SUPPORT_PICTURES"))
            appkit::testing::windowPicture(window()).save(QString::fromUtf8(folder) + "/" + scene + ".png");
    }
    // Gives an empty string when no sheet is attached, so a contains() check then fails instead of
    // crashing.
    QString sheetLabels() {
        QString text;
        if (auto* sheet = window().attachedSheet())
            for (auto* label : sheet->findChildren<QLabel*>()) text += label->text() + "\n";
        return text;
    }
    // Call this only when the main window already holds the page, since the result of the search
    // is dereferenced directly.
    SupportViewController1& supportTab() { return *appMain().findChild<SupportViewController1*>(); }

    std::vector<QUrl> opened_;
};

TEST_F(RoadSupportTest, ReadTheFaqThenSendATicket) {
    ASSERT_TRUE(registered);
    click(appMain().tabsController()->button(Tab::Support1));
    auto& tab = supportTab();
    auto& page = *tab.webView->webView();
    // Both conditions are needed: a view that has not started loading is also not loading, and the
    // path alone can be set while the page is still on its way.
    ASSERT_TRUE(waitFor([&] { return !page.isLoading() && page.url().path() == "/faq"; }));
    // The tab keeps a loaded page hidden until its reveal delay has passed, so the clock is moved
    // by exactly that amount.
    advance(SupportViewController1::revealDelay);
    ASSERT_TRUE(waitFor([&] { return page.isVisible(); }));
    std::optional<QString> text;
    // The script's result arrives later through the callback, so the optional stays empty until
    // then and the next line waits for it.
    page.evaluateJavaScript("document.body.innerText", [&](const QString& t) { text = t; });
    ASSERT_TRUE(waitFor([&] { return text.has_value(); }));
    EXPECT_TRUE(text->contains("Frequently asked questions")) << text->toStdString();
    // The engine draws in a surface of its own, which a picture of the widgets leaves white.
    picture("road-support-faq");

    click(tab.btn_support);
    // The message is still empty here. The count of received tickets further down also proves that
    // this click sent nothing.
    click(tab.submitButton);
    EXPECT_EQ(tab.errorLabel->text(), "Message can not be empty.");
    picture("road-support-ticket-error");

    tab.textViewMessage->setFocus();
    QTest::keyClicks(tab.textViewMessage, "The VPN drops every few minutes on Wi-Fi.");
    click(tab.submitButton);
    ASSERT_TRUE(waitFor([&] { return window().attachedSheet() != nullptr; }));
    // The number is read from the stored user data and then looked for in the sheet, which shows
    // that both come from the same reply.
    const auto number = User::makeStandard().supportTicketNo();
    ASSERT_TRUE(number.has_value());
    EXPECT_TRUE(sheetLabels().contains(QString::fromStdString(*number))) << sheetLabels().toStdString();
    advance(1.0);
    picture("road-support-ticket-sent");
    ASSERT_TRUE(appkit::testing::pressButton(&window(), "OK"));
    runUntilIdle();
    EXPECT_TRUE(tab.textViewMessage->toPlainText().isEmpty());
    const auto sent = backend_->received("/ticket/create");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["message"], "The VPN drops every few minutes on Wi-Fi.");

    click(tab.memberAreaButton);
    // The list has not been cleared since the test began, so a size of one also shows that nothing
    // earlier in the road opened a link.
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].path(), "/applinks/tickets");
}

TEST_F(RoadSupportTest, AFailedConnectionLeadsToTheFittingFix) {
    // The backend's own account is stored as the user's VPN credentials, so the login check that
    // follows is made with a name and password the backend knows.
    const auto& account = backend_->account();
    (void)defaults_->set("UserPreferences.vpnUsername", account.vpnUsername);
    User::makeStandard().setVpnPassword(account.vpnPassword);
    // The check belongs to a connection attempt, and without a stored id the page would not send
    // one.
    AppPreferences::makeStandard().setOnGoingConnectionId("road-attempt-1");
    // For a valid account this setting picks the screen: with the automatic protocol on,
    // accountActive is shown instead of the advice to switch protocol.
    PreservedPreferences::makeStandard().setAutomaticProtocol(true);
    fail(failure("Contact Support"));
    center_->post("RequestTroubleshootForUTC",
                  TroubleshootRequest{{{"protocol", foundation::Value("UDP")}}, failure("Contact Support")});
    auto* state = appMain().findChild<ConnectionStateViewController*>();
    ASSERT_NE(state, nullptr);
    // Index 1 is the troubleshooting page and index 0 the dashboard content, to which the test
    // returns at the end.
    ASSERT_TRUE(waitFor([&] { return state->selectedTabViewItemIndex() == 1; }));
    TroubleshootViewController* page = nullptr;
    for (auto* child : state->childViewControllers())
        if (auto* found = qobject_cast<TroubleshootViewController*>(child)) page = found;
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return !page->loading && page->buttonPrimary->isVisible(); }));
    EXPECT_EQ(backend_->received("/user/login/v3").size(), 1u);
    EXPECT_EQ(page->screen(), TroubleshootViewController::Screen::accountActive);
    advance(1.0);
    picture("road-troubleshoot-account-active");

    click(page->buttonPrimary);
    ASSERT_EQ(opened_.size(), 1u);
    // This is the host of the Live Chat URL in the bundle above, so the button led to the chat and
    // not to the local backend.
    EXPECT_EQ(opened_[0].host(), "support.korvexvpn.test");
    ASSERT_TRUE(waitFor([&] { return state->selectedTabViewItemIndex() == 0; })) << "back to the dashboard";
}

}  // namespace
}  // namespace korvex::test
