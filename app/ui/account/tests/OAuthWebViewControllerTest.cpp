/*
 * Drives an OAuthWebViewController in a real window against a local HTTPS server and checks
 * redirects, start addresses, failures, page titles and closing. A test sets up its routes and the
 * controller first and shows the window last, because the load begins when the view appears. The
 * web view's signals and the intercept callback write into a per-window record, which the tests
 * poll instead of sleeping for a fixed time. The test CA is installed on the web view for as long
 * as the fixture lives.
 */
#include "account/OAuthWebViewController.h"
#include "appkit/WebView.h"
#include "appkit/Window.h"
#include "appkit/testing/WebTesting.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

using appkit::WebView;
using appkit::testing::waitUntil;
using korvex::OAuthWebViewController;

support::ScriptedResponse html(std::string body) {
    return {.status = 200, .body = std::move(body), .contentType = "text/html"};
}

// The body stays empty, since a 302 sends the engine straight on to the Location address.
support::ScriptedResponse redirect(std::string location) {
    return {.status = 302, .headers = {{"Location", std::move(location)}}, .contentType = "text/html"};
}

class OAuthWebViewTest : public ::testing::Test {
protected:
    OAuthWebViewTest() {
        WebView::setExtraCaFile(pki_.ca().certificate);
        server_.route("GET", "/cb", html("<title>callback page</title>"));
    }
    // The destructor body runs before the members are destroyed, so the static setting is cleared
    // while pki_ still exists.
    ~OAuthWebViewTest() override { WebView::setExtraCaFile({}); }

    // A controller in a window of its own, with its finished pages and caught addresses recorded.
    struct Shown {
        std::unique_ptr<appkit::Window> window = std::make_unique<appkit::Window>();
        OAuthWebViewController* controller = new OAuthWebViewController;
        std::vector<QUrl> finished;
        std::vector<QUrl> caught;
        bool interceptAnswer = true;
        int cancels = 0;
        int starts = 0;
        // Counts finished and failed loads alike, so a test can wait for a load to end whatever
        // its outcome.
        int ended = 0;

        // The connections are made before show(), so the load that starts on appearance is
        // recorded from its beginning. The lambdas capture this, so a Shown must stay where it was
        // built.
        explicit Shown(bool sheet = false) {
            controller->willBecomeSheet = sheet;
            window->setContentViewController(controller);
            controller->view();
            QObject::connect(controller->webView(), &WebView::didFinishNavigation, window.get(), [this](const QUrl& url) {
                finished.push_back(url);
                ++ended;
            });
            QObject::connect(controller->webView(), &WebView::didFailNavigation, window.get(),
                             [this](const foundation::Error&) { ++ended; });
            QObject::connect(controller->webView(), &WebView::didStartNavigation, window.get(), [this] { ++starts; });
        }
        // The callback reads interceptAnswer when it runs, so a test may still change the answer
        // after calling this.
        void catchWith(const QString& intercept) {
            controller->setInterceptURLString(intercept);
            controller->onIntercept = [this](const QUrl& url) {
                caught.push_back(url);
                return interceptAnswer;
            };
        }
        void show() { window->show(); }
        bool finishedAt(const QUrl& url) const { return std::find(finished.begin(), finished.end(), url) != finished.end(); }
        // The script's result arrives through a callback, so the method waits until the optional
        // is filled. A timeout gives an empty string, which looks the same as an empty page. The
        // script itself allows for a document that has no body yet.
        QString bodyText() {
            std::optional<QString> text;
            controller->webView()->evaluateJavaScript("document.body ? document.body.innerText : ''",
                                                      [&text](const QString& value) { text = value; });
            waitUntil([&] { return text.has_value(); });
            return text.value_or(QString());
        }
    };

    QUrl at(const std::string& path) const { return QUrl(QString::fromStdString(server_.url(path))); }
    std::string port() const { return std::to_string(server_.port()); }

    // Members are built in the order they are declared, and server_ takes its certificate from
    // pki_, so pki_ has to stay first.
    support::TestPki pki_;
    support::LocalHttpsServer server_{pki_.server()};
};

TEST_F(OAuthWebViewTest, InterceptTable) {
    struct Row {
        const char* name;
        std::string intercept;
        std::string location;
        // What onIntercept returns: true stops the navigation, false lets it go on, so an address
        // can be caught and still load.
        bool answer;
        bool caught;
        bool loadsCallbackPage;
    };
    const std::string https = "https://127.0.0.1:" + port() + "/cb";
    const std::vector<Row> rows = {
        {"a trailing slash on the redirect", "korvexvpn://home", "korvexvpn://home/?code=1", true, true, false},
        {"a trailing slash on the intercept address", "korvexvpn://home/", "korvexvpn://home?code=1", true, true, false},
        {"the same path", "korvexvpn://home/callback", "korvexvpn://home/callback?code=1", true, true, false},
        {"another path", "korvexvpn://home/callback", "korvexvpn://home/other?code=1", true, false, false},
        {"another scheme is not caught and loads", "http://127.0.0.1:" + port() + "/cb", https, true, false, true},
        {"another host is not caught and loads", "https://localhost:" + port() + "/cb", https, true, false, true},
        {"an answer of false lets it load", https, https, false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Routed anew for each row, so that the one start address leads to that row's location.
        server_.route("GET", "/start", redirect(row.location));
        Shown shown;
        shown.catchWith(QString::fromStdString(row.intercept));
        shown.interceptAnswer = row.answer;
        shown.controller->setStartURL(at("/start"));
        shown.show();
        if (row.caught) {
            ASSERT_TRUE(waitUntil([&] { return !shown.caught.empty(); }));
            // The engine gives a host-only address its root path.
            const QUrl expected(QString::fromStdString(row.location));
            EXPECT_EQ(shown.caught.front().scheme(), expected.scheme());
            EXPECT_EQ(shown.caught.front().host(), expected.host());
            EXPECT_EQ(shown.caught.front().query(), expected.query());
        }
        if (row.loadsCallbackPage) {
            ASSERT_TRUE(waitUntil([&] { return shown.finishedAt(at("/cb")); }));
            EXPECT_TRUE(shown.controller->isWebViewRevealed());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !shown.controller->webView()->isLoading(); }));
        }
        if (!row.caught) {
            // A wrong catch would happen during the redirect, so its absence means something only
            // after the waits above.
            EXPECT_TRUE(shown.caught.empty());
        }
        if (row.caught && row.answer) {
            EXPECT_TRUE(shown.controller->isSpinnerShown()) << "a caught redirect leaves the spinner up";
        }
    }
}

TEST_F(OAuthWebViewTest, ASecondStartURLLoadsOnlyWhenTheViewAppearsAgain) {
    server_.route("GET", "/first", html("<title>first</title>"));
    server_.route("GET", "/second", html("<title>second</title>"));
    Shown shown;
    shown.controller->setStartURL(at("/first"));
    shown.show();
    ASSERT_TRUE(waitUntil([&] { return shown.finishedAt(at("/first")); }));

    // With the view already on screen this only stores the address; the hide and show below bring
    // on the load.
    shown.controller->setStartURL(at("/second"));
    // Taken here to leave the load of /first out of the count.
    const auto startsBefore = shown.starts;
    shown.window->hide();
    shown.window->show();
    ASSERT_TRUE(waitUntil([&] { return shown.finishedAt(at("/second")); }));
    // Had the new address loaded at once, the page would have started twice and the server
    // heard it twice by the time the reappearance's load finished.
    EXPECT_EQ(shown.starts - startsBefore, 1);
    EXPECT_EQ(std::ranges::count(server_.requests(), std::string("/second"), &support::RecordedRequest::path), 1);
}

TEST_F(OAuthWebViewTest, WithoutAStartURLTheViewSaysSo) {
    Shown shown;
    shown.show();
    // The built-in text is itself loaded as a page, so it too reports through didFinishNavigation.
    ASSERT_TRUE(waitUntil([&] { return !shown.finished.empty(); }));
    EXPECT_EQ(shown.bodyText(), OAuthWebViewController::noStartURLText);
    EXPECT_TRUE(shown.controller->isWebViewRevealed());
}

TEST_F(OAuthWebViewTest, FailuresShowAnEscapedRedParagraph) {
    // Listening and closing again yields a port that refuses connections. The number must be read
    // before close(), because serverPort() gives 0 once the server has stopped listening.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const auto refused = QUrl(QString("https://127.0.0.1:%1/").arg(probe.serverPort()));
    probe.close();
    Shown shown;
    shown.controller->setStartURL(refused);
    shown.show();
    // The wait is on finished, not ended, because the failed load already raises ended while the
    // error page is still to come.
    ASSERT_TRUE(waitUntil([&] { return !shown.finished.empty(); }));
    EXPECT_TRUE(shown.controller->isWebViewRevealed());
    EXPECT_FALSE(shown.controller->isSpinnerShown());
    EXPECT_EQ(shown.bodyText(), "Could not connect to the server.");

    const QString hostile = "<b>bold</b> & <img src=x onerror=\"document.title='owned'\">";
    // Without this the entry left by the first error page would satisfy the next wait at once.
    shown.finished.clear();
    shown.controller->showErrorPage(hostile);
    ASSERT_TRUE(waitUntil([&] { return !shown.finished.empty(); }));
    // Unescaped, the tags would vanish from the visible text and the image's onerror handler could
    // change the title, so the text and the title are both checked.
    EXPECT_EQ(shown.bodyText(), hostile);
    EXPECT_NE(shown.controller->webView()->title(), "owned");
}

TEST_F(OAuthWebViewTest, OutOfBandSuccessTitleIsBelievedOnlyOnTheIdentityHost) {
    server_.route("GET", "/done", html("<title>Success code=abc&amp;state=s</title>"));
    server_.route("GET", "/elsewhere", redirect("https://localhost:" + port() + "/done"));
    {
        Shown shown;
        shown.catchWith("urn:ietf:wg:oauth:2.0:oob");
        shown.controller->setStartURL(at("/done"));
        shown.show();
        ASSERT_TRUE(waitUntil([&] { return !shown.caught.empty(); }));
        EXPECT_EQ(shown.caught.front(), QUrl("http://localhost/?code=abc&state=s"));
        EXPECT_TRUE(shown.controller->isSpinnerShown());
    }
    {
        Shown shown;
        shown.catchWith("urn:ietf:wg:oauth:2.0:oob");
        shown.controller->setStartURL(at("/elsewhere"));
        shown.show();
        ASSERT_TRUE(waitUntil([&] { return !shown.finished.empty(); }));
        EXPECT_TRUE(shown.caught.empty()) << "another host's title is not a sign-in result";
        EXPECT_TRUE(shown.controller->isWebViewRevealed());
    }
}

// Once onWillCancel is set, close() returns false, the window stays visible and the handler is
// told instead. The sheet's Cancel button reaches the same handler and also stops the running
// load.
TEST_F(OAuthWebViewTest, ClosingAndCancelling) {
    {
        Shown shown;
        shown.show();
        EXPECT_TRUE(shown.window->close()) << "a window without onWillCancel closes";
        EXPECT_FALSE(shown.window->isVisible());
    }
    {
        Shown shown;
        shown.controller->onWillCancel = [&shown] { ++shown.cancels; };
        shown.show();
        EXPECT_FALSE(shown.window->close());
        EXPECT_TRUE(shown.window->isVisible());
        EXPECT_EQ(shown.cancels, 1);
    }
    {
        // The long delay keeps the load under way, so that Cancel has something to stop.
        server_.route("GET", "/slow", support::ScriptedResponse{.status = 200, .body = "late", .delay = std::chrono::seconds(60)});
        Shown shown(true);
        shown.controller->onWillCancel = [&shown] { ++shown.cancels; };
        shown.controller->setStartURL(at("/slow"));
        shown.show();
        ASSERT_NE(shown.controller->cancelButton(), nullptr);
        EXPECT_EQ(shown.controller->cancelButton()->text(), "Cancel");
        // Cancelled while the server holds the page back.
        ASSERT_TRUE(waitUntil([&] {
            const auto requests = server_.requests();
            return std::ranges::any_of(requests, [](const auto& request) { return request.path == "/slow"; });
        }));
        // Read before the click, so a failure reported during the click itself is counted too.
        const auto endedBefore = shown.ended;
        shown.controller->cancelButton()->click();
        EXPECT_EQ(shown.cancels, 1);
        // The stopped load ends as a failure, which the page hears before anything else.
        ASSERT_TRUE(waitUntil([&] { return shown.ended > endedBefore; }));
        EXPECT_TRUE(shown.controller->isSpinnerShown()) << "a stopped load shows no error";
    }
}

}  // namespace
