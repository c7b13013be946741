/*
 * Drives the FAQ page in a real web view against a local backend. The tests cover the choice of
 * page by appearance, the handing of links to the browser and the reload timer. Web work finishes
 * asynchronously, so the tests wait on conditions while both Qt's loop and the app's queue are
 * served. The fixture records opened links, tracked events and backend requests, and the
 * assertions compare these with the page's state.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrlQuery>

#include "SupportFixture.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/WebView.h"
#include "foundation/AppPreferences.h"
#include "support/FAQViewController.h"
#include "support/FaqWebView.h"

namespace korvex::test {
namespace {

class FaqWebViewTest : public SupportFixture {
protected:
    // The web view must accept the test authority before the first page loads. The setting is
    // static and would outlast the test, so the destructor clears it.
    FaqWebViewTest() { appkit::WebView::setExtraCaFile(testing::testPki().ca().certificate); }
    ~FaqWebViewTest() override { appkit::WebView::setExtraCaFile({}); }

    // The web engine runs on Qt's own loop; the app's main queue is pumped alongside.
    bool waitWeb(const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            runUntilIdle();
            if (done()) return true;
            // The 50 ms limit lets the loop return regularly to test the condition and the 30
            // second deadline.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // One last look, in case the final round of events met the condition just as the time ran
        // out.
        return done();
    }
    FAQViewController* showFaq() {
        auto* controller = new FAQViewController;
        controller->eventTracker = tracker();
        show(controller);
        finished_ = 0;
        QObject::connect(controller->webView->webView(), &appkit::WebView::didFinishNavigation,
                         [this](const QUrl&) { ++finished_; });
        return controller;
    }
    std::string pageText(appkit::WebView& view) {
        std::optional<QString> text;
        // The answer comes through a callback. The optional tells a reply that has not come from
        // an empty page, whose text is a valid empty string.
        view.evaluateJavaScript("document.body ? document.body.innerText : ''", [&](const QString& t) { text = t; });
        EXPECT_TRUE(waitWeb([&] { return text.has_value(); }));
        return text.value_or("").toStdString();
    }

    int finished_ = 0;
};

TEST_F(FaqWebViewTest, TheAppearanceChoosesTheLightOrTheDarkPage) {
    AppPreferences::makeStandard().setAppearance(1);
    auto* faq = showFaq();
    auto& page = *faq->webView->webView();
    ASSERT_TRUE(waitWeb([&] { return !page.isLoading() && page.url().path() == "/faq"; }));
    EXPECT_EQ(page.url().host(), "127.0.0.1");
    EXPECT_EQ(QUrlQuery(page.url()).queryItemValue("device_type"), "mac");
    EXPECT_EQ(QUrlQuery(page.url()).queryItemValue("theme"), "light");
    EXPECT_EQ(recorder_->names(), std::vector<std::string>{"app_view_faqs"});

    struct Case {
        std::int64_t appearance;
        const char* host;
        const char* path;
    };
    // The page starts light, so dark comes first and each step is a real change. The posted
    // notification makes the page read the new setting.
    for (const auto& c : {Case{2, "localhost", "/mac-faq"}, Case{1, "127.0.0.1", "/faq"}}) {
        SCOPED_TRACE(c.path);
        AppPreferences::makeStandard().setAppearance(c.appearance);
        center_->post("KorvexVPNPreferences");
        ASSERT_TRUE(waitWeb([&] { return !page.isLoading() && page.url().path() == c.path; }));
        EXPECT_EQ(page.url().host(), c.host);
    }
    EXPECT_EQ(backend_->received("/mac-faq").size(), 1u);
    // Two requests are expected: the first load and the return to light. The dark page was visited
    // once.
    EXPECT_EQ(backend_->received("/faq").size(), 2u);
}

TEST_F(FaqWebViewTest, LinksAndOtherSitesOpenInTheBrowserAndThePageStays) {
    auto* faq = showFaq();
    auto& page = *faq->webView->webView();
    // Waiting for a finished navigation as well matters because isLoading could be false before
    // the load has begun.
    ASSERT_TRUE(waitWeb([&] { return finished_ >= 1 && !page.isLoading(); }));
    const QUrl start = page.url();
    struct Case {
        const char* script;
        const char* opened;
    };
    const auto port = std::to_string(backend_->server().port());
    for (const auto& c : {Case{"document.getElementById('article').click()", "/faq/article"},
                          Case{"document.getElementById('outside').click()", "/help"},
                          Case{"window.location.href = 'https://www.korvexvpn.test/elsewhere'", "/elsewhere"}}) {
        SCOPED_TRACE(c.script);
        // Emptied for each case so that opened_[0] belongs to the script that runs next.
        opened_.clear();
        page.evaluateJavaScript(c.script);
        ASSERT_TRUE(waitWeb([&] { return !opened_.empty(); }));
        EXPECT_EQ(opened_[0].path(), c.opened);
        // Gives an unwanted navigation some rounds of events to show itself. Checking the address
        // at once could pass before the page had moved.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(page.url(), start) << "the FAQ stays on its page";
    }
    // The backend saw no request for the article, which shows that the page did not start loading
    // it before passing it on.
    EXPECT_TRUE(backend_->received("/faq/article").empty());
    EXPECT_NE(pageText(page).find("Frequently asked questions"), std::string::npos);
}

TEST_F(FaqWebViewTest, TheHourlyReloadRunsOnlyWhileTheViewIsShown) {
    auto* faq = showFaq();
    auto* view = faq->webView;
    EXPECT_TRUE(view->reloadTimer().isActive());
    // The interval is in milliseconds: 3600 * 1000 is 3,600,000, or one hour.
    EXPECT_EQ(view->reloadTimer().interval(), 3600 * 1000);
    faq->view()->hide();
    // Lets pending work from the hide run before the timer is read.
    runUntilIdle();
    EXPECT_FALSE(view->reloadTimer().isActive()) << "hidden with its tab";
    faq->view()->show();
    runUntilIdle();
    EXPECT_TRUE(view->reloadTimer().isActive());
}

}  // namespace
}  // namespace korvex::test
