#include "appkit/WebAuthenticationSession.h"
#include "appkit/WebView.h"
#include "appkit/testing/WebTesting.h"

#include <gtest/gtest.h>

#include <optional>

// A program of its own: whether the engine is loaded is a fact of the process, so
// no test before this one may have shown a page, in any order.

namespace {

using appkit::WebAuthenticationSession;
using appkit::WebView;
using appkit::testing::DesktopFolders;
using appkit::testing::waitUntil;

TEST(WebEngineLoadTest, LoadsWithTheFirstPageNeitherWithTheViewNorForTheBrowserRoad) {
    ASSERT_FALSE(WebView::isEngineLoaded()) << "the program's start loaded the engine";
    {
        // The app handles its own scheme, so the page goes to the browser.
        DesktopFolders folders(true);
        std::optional<QUrl> redirected;
        WebAuthenticationSession session(
            QUrl("https://127.0.0.1:9/oauth2/authorize?response_type=code&redirect_uri=korvexvpn%3A%2F%2Fhome"
                 "&state=the-state"),
            "korvexvpn", [&](std::optional<QUrl> url, std::optional<foundation::Error>) { redirected = url; });
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(waitUntil([&] { return folders.openedAddresses().contains("state=the-state"); }));
        ASSERT_TRUE(WebAuthenticationSession::handleCallbackURL(QUrl("korvexvpn://home?code=c&state=the-state")));
        EXPECT_TRUE(redirected);
        EXPECT_FALSE(WebView::isEngineLoaded()) << "the browser road loaded the engine";
    }
    {
        WebView view;
        view.show();
        EXPECT_FALSE(WebView::isEngineLoaded()) << "an empty view loaded the engine";
    }
    WebView view;
    std::optional<QUrl> finished;
    QObject::connect(&view, &WebView::didFinishNavigation, &view, [&](const QUrl& url) { finished = url; });
    view.resize(400, 300);
    view.show();
    view.loadHTMLString("<title>first</title>");
    EXPECT_TRUE(WebView::isEngineLoaded());
    EXPECT_TRUE(waitUntil([&] { return finished.has_value(); }));
}

}  // namespace
