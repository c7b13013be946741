/*
 * Runs the web view against a local HTTPS server with certificates made for the test, and checks
 * loading, redirects, timeouts, certificate decisions and the life of renderer processes. Page
 * wraps one view and turns its signals into plain fields; its load() waits until a navigation has
 * either finished or failed. A test scripts the server's routes, starts a load and reads those
 * fields, at times together with the server's request list to show what was never asked for. The
 * extra CA file is a static setting of WebView, so it is set before a page loads and cleared after
 * each test. Renderers are counted through /proc, which ties those checks to Linux.
 */
#include "appkit/CertificateTrust.h"
#include "appkit/WebView.h"
#include "appkit/testing/WebTesting.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTcpServer>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

using appkit::WebNavigationKind;
using appkit::WebView;
using appkit::testing::waitUntil;
using namespace std::chrono_literals;

// Returns the certificates of a PEM file in DER form. A file that is missing or holds none gives
// an empty list and no error, so callers that need a chain have to check.
QList<QByteArray> derChain(const std::filesystem::path& pem) {
    QList<QByteArray> chain;
    for (const auto& certificate : QSslCertificate::fromPath(QString::fromStdString(pem.string()))) {
        chain.append(certificate.toDer());
    }
    return chain;
}

support::ScriptedResponse html(std::string body) {
    return {.status = 200, .body = std::move(body), .contentType = "text/html"};
}

// One view and what it reported.
struct Page {
    WebView view;
    // Filled by the navigation policies some tests install, not by the constructor; without such a
    // policy it stays empty.
    std::vector<WebView::NavigationAction> navigations;
    // Set by the finish signal, as failed is by the failure signal; either one counts as the end
    // of a navigation.
    std::optional<QUrl> finished;
    std::optional<foundation::Error> failed;
    QString title;
    // A running total that reset() leaves alone, so a test compares it with a value it took
    // earlier.
    int starts = 0;

    Page() {
        view.resize(400, 300);
        view.show();
        QObject::connect(&view, &WebView::didFinishNavigation, &view, [this](const QUrl& url) { finished = url; });
        QObject::connect(&view, &WebView::didFailNavigation, &view,
                         [this](const foundation::Error& error) { failed = error; });
        QObject::connect(&view, &WebView::titleChanged, &view, [this](const QString& text) { title = text; });
        QObject::connect(&view, &WebView::didStartNavigation, &view, [this] { ++starts; });
    }

    void reset() {
        finished.reset();
        failed.reset();
    }
    bool ended() const { return finished || failed; }
    // The result says whether the load ended in time, not whether it succeeded: a refused page
    // also returns true, so callers look at finished or failed next. The reset comes first because
    // a result left from an earlier load would end the wait at once.
    bool load(const QUrl& url, std::chrono::milliseconds timeout = WebView::defaultTimeout) {
        reset();
        view.load(url, timeout);
        return waitUntil([this] { return ended(); });
    }
    bool sawNavigation(WebNavigationKind kind, const QUrl& url) const {
        for (const auto& action : navigations) {
            if (action.kind == kind && action.url == url) return true;
        }
        return false;
    }
};

// Linux lists children per thread: each children file names only those forked by that thread, so
// the whole task directory has to be walked. A process that has gone yields an empty list.
QStringList childProcesses(const QString& pid) {
    QStringList found;
    for (const auto& task : QDir("/proc/" + pid + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children("/proc/" + pid + "/task/" + task + "/children");
        if (children.open(QIODevice::ReadOnly)) found += QString::fromUtf8(children.readAll()).split(' ', Qt::SkipEmptyParts);
    }
    return found;
}

// The engine's renderers: what its zygotes (this process's children) forked and is still
// running. A forked renderer keeps its zygote's command line, so only the tree tells them apart.
QStringList rendererProcesses() {
    QStringList found;
    for (const auto& zygote : childProcesses(QString::number(QCoreApplication::applicationPid()))) {
        for (const auto& child : childProcesses(zygote)) {
            QFile stat("/proc/" + child + "/stat");
            // A process can end between being listed and being read; it is then no longer running
            // and is skipped.
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const auto text = stat.readAll();
            // The command name stands in parentheses and may contain spaces or a closing
            // parenthesis itself, so the search runs from the end. In "42 (a) b) S 1" the last one
            // is at index 8, and two further on is the state, S.
            const auto state = text.mid(text.lastIndexOf(')') + 2, 1);
            // Z is a zombie and X a dead process: both have ended and only wait to be reaped.
            // Counting them would keep the list from becoming empty.
            if (state != "Z" && state != "X") found.append(child);
        }
    }
    return found;
}

QUrl at(const support::LocalHttpsServer& server, const std::string& path) {
    return QUrl(QString::fromStdString(server.url(path)));
}

class WebViewTest : public ::testing::Test {
protected:
    // The setting belongs to the class and not to a view, so it would otherwise carry over into
    // the next test.
    void TearDown() override { WebView::setExtraCaFile({}); }
};

// A VPN client stays up all day: the page's renderer must not outlive the last view.
TEST_F(WebViewTest, ClosingTheLastPageEndsItsRenderer) {
    {
        Page first;
        Page second;
        first.view.loadHTMLString("<title>first</title>");
        second.view.loadHTMLString("<title>second</title>");
        ASSERT_TRUE(waitUntil([&] { return first.ended() && second.ended(); }));
        // Shows that the lookup does find renderers; without this, the empty list expected below
        // would prove nothing.
        EXPECT_FALSE(rendererProcesses().isEmpty());
    }
    // A renderer ends some time after its view is destroyed, so the list is polled for up to ten
    // seconds.
    EXPECT_TRUE(waitUntil([] { return rendererProcesses().isEmpty(); }, 10s)) << rendererProcesses().join(' ').toStdString();

    // The engine stays loaded, so a later page still shows.
    Page again;
    again.view.loadHTMLString("<title>again</title>");
    ASSERT_TRUE(waitUntil([&] { return again.ended(); }));
    EXPECT_TRUE(again.finished);
}

// Each row has its own authority and server, so the engine never reuses an earlier answer.
TEST_F(WebViewTest, TrustsTheConfiguredCaOnlyForAChainItSignedForTheHostRequested) {
    enum class Trust { ownCa, noCa, anotherCa };
    struct Row {
        const char* name;
        Trust trust;
        bool certificateForAnotherHost;
        bool loads;
    };
    const Row rows[] = {
        {"the configured CA signed it", Trust::ownCa, false, true},
        {"no CA configured", Trust::noCa, false, false},
        {"another CA configured", Trust::anotherCa, false, false},
        {"signed for another host", Trust::ownCa, true, false},
    };
    support::TestPki another("Another CA");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        support::TestPki pki;
        // The server is always reached at its own address, so a certificate issued for
        // "other.test" has the right signer and the wrong name.
        const auto certificate =
            row.certificateForAnotherHost ? pki.issueServer("other.test", {"other.test"}, {}) : pki.server();
        support::LocalHttpsServer server(certificate);
        server.route("GET", "/", html("<title>trusted</title>"));
        // Set before the page is created and loaded. An empty path stands for no extra CA.
        WebView::setExtraCaFile(row.trust == Trust::ownCa      ? pki.ca().certificate
                                : row.trust == Trust::anotherCa ? another.ca().certificate
                                                                : std::filesystem::path());
        Page page;
        // Holds for the refused rows too, since a failure also ends the load.
        ASSERT_TRUE(page.load(at(server, "/")));
        if (row.loads) {
            EXPECT_TRUE(page.finished);
            EXPECT_EQ(page.view.title(), "trusted");
        } else {
            ASSERT_TRUE(page.failed);
            EXPECT_EQ(page.failed->domain, WebView::ErrorDomain);
            EXPECT_TRUE(foundation::isURLError(*page.failed, foundation::URLError::serverCertificateUntrusted)) << page.failed->code;
            // No request arrived, so the connection was dropped during the TLS handshake, before
            // any HTTP was sent.
            EXPECT_EQ(server.requestCount(), 0u);
        }
    }
}

// Calls the chain check directly, with no server or engine, which allows inputs a server could not
// present, such as an empty chain.
TEST_F(WebViewTest, CertificateCheckTable) {
    support::TestPki pki;
    support::TestPki another("Another CA");
    const auto chain = derChain(pki.server().certificate);
    // With an empty chain the rows that expect a refusal would pass for the wrong reason.
    ASSERT_FALSE(chain.isEmpty());
    struct Row {
        const char* name;
        QList<QByteArray> chain;
        std::filesystem::path ca;
        QString host;
        bool verifies;
    };
    // Each later row changes one input of the first, be it the chain, the authority file or the
    // host, so a wrong result points to that input.
    const Row rows[] = {
        {"address in the certificate", chain, pki.ca().certificate, "127.0.0.1", true},
        {"name in the certificate", chain, pki.ca().certificate, "localhost", true},
        {"name not in the certificate", chain, pki.ca().certificate, "example.test", false},
        {"address not in the certificate", chain, pki.ca().certificate, "127.0.0.2", false},
        {"another authority", chain, another.ca().certificate, "127.0.0.1", false},
        {"no authority file", chain, pki.directory() / "missing.pem", "127.0.0.1", false},
        {"no authority configured", chain, {}, "127.0.0.1", false},
        {"empty chain", {}, pki.ca().certificate, "127.0.0.1", false},
        {"not a certificate", {QByteArray("garbage")}, pki.ca().certificate, "127.0.0.1", false},
        {"the authority itself as the leaf", derChain(pki.ca().certificate), pki.ca().certificate, "127.0.0.1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(appkit::chainVerifiesAgainstCa(row.chain, row.ca, row.host), row.verifies);
    }
}

class LoopbackPages : public WebViewTest {
protected:
    // Runs after the members are built, so the view already exists here, but it has not loaded
    // anything yet.
    void SetUp() override { WebView::setExtraCaFile(pki_.ca().certificate); }

    // Must stay above server_, whose initializer takes its certificate from here; members are
    // built in the order they are declared.
    support::TestPki pki_;
    support::LocalHttpsServer server_{pki_.server()};
    Page page_;
};

TEST_F(LoopbackPages, LinkClickIsSeenAndMayBeCancelled) {
    server_.route("GET", "/", html("<title>links</title><a id=\"next\" href=\"/next\">next</a>"));
    server_.route("GET", "/after", html("<title>after</title>"));
    // The action is recorded before the decision, so a navigation that is then cancelled can still
    // be found in the list. Returning false cancels it.
    page_.view.setNavigationPolicy([this](const WebView::NavigationAction& action) {
        page_.navigations.push_back(action);
        return action.kind != WebNavigationKind::linkActivated;
    });
    ASSERT_TRUE(page_.load(at(server_, "/")));
    ASSERT_TRUE(page_.finished);
    // A load started by the application may be reported under either kind, so both are accepted.
    EXPECT_TRUE(page_.sawNavigation(WebNavigationKind::typed, at(server_, "/")) ||
                page_.sawNavigation(WebNavigationKind::other, at(server_, "/")));

    page_.view.evaluateJavaScript("document.getElementById('next').click()");
    ASSERT_TRUE(waitUntil([&] { return page_.sawNavigation(WebNavigationKind::linkActivated, at(server_, "/next")); }));
    // Loading another page gives a request for /next, had the click caused one, time to reach the
    // server before its list is read.
    ASSERT_TRUE(page_.load(at(server_, "/after")));
    for (const auto& request : server_.requests()) EXPECT_NE(request.path, "/next");
}

TEST_F(LoopbackPages, RedirectToTheAppsOwnAddressReachesThePolicyAndIsCancelled) {
    const QUrl callback("korvexvpn://home/callback?code=the-code&state=the-state");
    server_.route("GET", "/authorize",
                  support::ScriptedResponse{.status = 302,
                                            .headers = {{"Location", callback.toString().toStdString()}},
                                            .contentType = "text/html"});
    page_.view.setNavigationPolicy([this](const WebView::NavigationAction& action) {
        page_.navigations.push_back(action);
        // Everything but the app's own scheme may proceed, so /authorize loads and its redirect
        // target is stopped.
        return action.url.scheme() != "korvexvpn";
    });
    ASSERT_TRUE(page_.load(at(server_, "/authorize")));
    EXPECT_TRUE(page_.sawNavigation(WebNavigationKind::redirect, callback));
    // Cancelling in the policy still ends the navigation, as a failure with the cancelled code;
    // without that report load() would wait in vain.
    ASSERT_TRUE(page_.failed);
    EXPECT_TRUE(foundation::isURLError(*page_.failed, foundation::URLError::cancelled)) << page_.failed->code;
}

TEST_F(LoopbackPages, RefusedPortIsReportedWithItsCode) {
    // Listening without a port number lets the system choose a free one. After close() nothing
    // listens there, so a connection to it is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    ASSERT_TRUE(page_.load(QUrl(QString("https://127.0.0.1:%1/").arg(port))));
    ASSERT_TRUE(page_.failed);
    EXPECT_EQ(page_.failed->domain, WebView::ErrorDomain);
    EXPECT_TRUE(foundation::isURLError(*page_.failed, foundation::URLError::cannotConnectToHost)) << page_.failed->code;
    // The error holds the engine's own code next to the general one in its code field. at() throws
    // if the entry is missing, which fails the test.
    const auto engineCode = page_.failed->userInfo.at(std::string(WebView::EngineErrorCodeKey)).toInteger();
    ASSERT_TRUE(engineCode);
    EXPECT_EQ(*engineCode, -102);
}

TEST_F(LoopbackPages, SlowPageTimesOutAndStopEndsALoad) {
    // The answer is held back for 60 seconds, far longer than the 500 ms allowed below, so the
    // timeout is what ends the load.
    server_.route("GET", "/slow", support::ScriptedResponse{.status = 200, .body = "late", .delay = 60s});
    ASSERT_TRUE(page_.load(at(server_, "/slow"), 500ms));
    ASSERT_TRUE(page_.failed);
    EXPECT_TRUE(foundation::isURLError(*page_.failed, foundation::URLError::timedOut)) << page_.failed->code;
    EXPECT_FALSE(page_.view.isLoading());

    page_.reset();
    // Taken before the new load because the first one has already counted: if this is 1, the wait
    // below ends at 2. It makes sure there is a navigation under way to stop.
    const int starts = page_.starts;
    page_.view.load(at(server_, "/slow"));
    ASSERT_TRUE(waitUntil([&] { return page_.starts > starts; }));
    page_.view.stopLoading();
    ASSERT_TRUE(waitUntil([&] { return page_.ended(); }));
    ASSERT_TRUE(page_.failed);
    EXPECT_TRUE(foundation::isURLError(*page_.failed, foundation::URLError::cancelled)) << page_.failed->code;
}

// A window kept for later (the main window in the tray) must not keep its page's renderer.
TEST_F(LoopbackPages, ClosingTheWindowEndsTheRendererAndShowingItLoadsThePageAgain) {
    server_.route("GET", "/faq", html("<title>questions</title>"));
    ASSERT_TRUE(page_.load(at(server_, "/faq")));
    ASSERT_TRUE(page_.finished);
    EXPECT_FALSE(rendererProcesses().isEmpty());

    // Clears the first load's result, so that ended() staying false after the close shows that
    // dropping the page reported nothing.
    page_.reset();
    page_.view.close();
    EXPECT_TRUE(waitUntil([] { return rendererProcesses().isEmpty(); }, 10s)) << rendererProcesses().join(' ').toStdString();
    EXPECT_FALSE(page_.ended()) << "the dropped page reports nothing";
    // The address has to survive the close, since show() alone must bring the page back.
    EXPECT_EQ(page_.view.url(), at(server_, "/faq"));

    page_.view.show();
    ASSERT_TRUE(waitUntil([&] { return page_.ended(); }));
    EXPECT_TRUE(page_.finished);
    // The title has its own signal and may come after the finish, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return page_.view.title() == "questions"; }));
    const auto requests = server_.requests();
    // One request from the first load and one from the reload; a single one would mean the page
    // had been kept or answered from a cache.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/faq"; }), 2);
}

TEST_F(LoopbackPages, HtmlTextLoadsWithItsTitle) {
    page_.view.loadHTMLString("<title>Hello &amp; welcome</title><p>text</p>");
    ASSERT_TRUE(waitUntil([&] { return page_.ended(); }));
    EXPECT_TRUE(page_.finished);
    // The entity &amp; must arrive decoded, both in the signal and from title().
    EXPECT_TRUE(waitUntil([&] { return page_.title == "Hello & welcome"; }));
    EXPECT_EQ(page_.view.title(), "Hello & welcome");
    // Text given directly is the first page of this view, so there is nothing to go back to.
    EXPECT_FALSE(page_.view.canGoBack());
}

}  // namespace
