/*
 * Checks how a web sign-in is handed to the desktop's browser and which callback address may
 * complete it. DesktopFolders decides whether a browser and an entry for the app's scheme are
 * registered, and records the addresses that get opened. A session from makeSession writes its
 * result into an Outcome, while callbacks come in through the static handleCallbackURL, which has
 * to match them to the session open at that time. The browser is a separate process, so the tests
 * poll its record with waitUntil instead of reading it at once.
 */
#include "appkit/WebAuthenticationSession.h"
#include "appkit/WebView.h"
#include "appkit/Workspace.h"
#include "appkit/testing/WebTesting.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include <QTemporaryFile>

#include <memory>
#include <optional>

namespace {

using appkit::WebAuthenticationSession;
using appkit::Workspace;
using appkit::testing::DesktopFolders;
using appkit::testing::waitUntil;

// The redirect address is percent-encoded because it is itself a query value: %3A%2F%2F decodes to
// "://". The state is what a callback has to repeat to be accepted.
const QUrl authorizePage(
    "https://127.0.0.1:9/oauth2/authorize?client_id=----&response_type=code"
    "&redirect_uri=korvexvpn%3A%2F%2Fhome&state=the-state");

struct Outcome {
    // Kept apart from the two results, so a handler that has not run can be told from one that ran
    // with both of them empty.
    bool called = false;
    std::optional<QUrl> url;
    std::optional<foundation::Error> error;
};

// The handler keeps a reference to outcome, so the caller must declare the outcome before the
// session and keep it alive for as long as the session can complete.
std::unique_ptr<WebAuthenticationSession> makeSession(Outcome& outcome, const QUrl& page = authorizePage) {
    return std::make_unique<WebAuthenticationSession>(
        page, "korvexvpn", [&outcome](std::optional<QUrl> url, std::optional<foundation::Error> error) {
            outcome.called = true;
            outcome.url = std::move(url);
            outcome.error = std::move(error);
        });
}

// True only for a completion with no address and the session's own cancel code; an outcome that
// was never reported does not count as cancelled.
bool isCancelled(const Outcome& outcome) {
    return outcome.called && !outcome.url && outcome.error &&
           outcome.error->domain == WebAuthenticationSession::ErrorDomain &&
           outcome.error->code == WebAuthenticationSession::canceledLogin;
}

TEST(WorkspaceTest, KnowsWhetherABrowserIsRegisteredAndOpensThroughIt) {
    {
        // This setup is destroyed at the end of its scope, before the one with a browser is made,
        // so the two never overlap.
        DesktopFolders none(false);
        EXPECT_FALSE(Workspace::shared().hasDefaultBrowser());
    }
    DesktopFolders folders(true);
    EXPECT_TRUE(Workspace::shared().hasDefaultBrowser());
    // An escaped space, an ampersand and text that looks like a command option must all reach the
    // browser unchanged; the record is searched for the fully encoded form, where the space stays
    // %20.
    const QUrl page("https://example.test/a%20b?x=1&y=--help");
    ASSERT_TRUE(Workspace::shared().openURL(page));
    EXPECT_TRUE(waitUntil([&] { return folders.openedAddresses().contains(page.toString(QUrl::FullyEncoded)); }));
}

TEST(WorkspaceTest, OpensOnlyWebAndMailAddressesAndExistingFilesByPath) {
    QTemporaryFile file;
    // A QTemporaryFile has no real name until it is opened. The file then exists, so the file
    // address row is refused for its scheme and not for a missing target.
    ASSERT_TRUE(file.open());
    struct Row {
        const char* name;
        QUrl url;
        bool openable;
    };
    const Row rows[] = {
        {"https", QUrl("https://example.test/"), true},
        {"http", QUrl("http://example.test/"), true},
        {"mailto", QUrl("mailto:support@example.test"), true},
        {"file address", QUrl::fromLocalFile(file.fileName()), false},
        {"the app's own scheme", QUrl("korvexvpn://home?code=1"), false},
        {"script", QUrl("javascript:alert(1)"), false},
        {"web address without host", QUrl("https:///path"), false},
        {"empty", QUrl(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Workspace::isOpenableURL(row.url), row.openable);
    }
    EXPECT_FALSE(Workspace::shared().openURL(QUrl("korvexvpn://home")));
    // openFile takes a path and not an address, and refuses one that does not exist or is not
    // absolute.
    EXPECT_FALSE(Workspace::shared().openFile(file.fileName() + ".missing"));
    EXPECT_FALSE(Workspace::shared().openFile("relative/path"));
}

class BrowserRoad : public ::testing::Test {
protected:
    DesktopFolders folders_{true};
};

TEST_F(BrowserRoad, OpensTheBrowserAndCompletesOnlyWithItsSchemeAndState) {
    Outcome outcome;
    auto session = makeSession(outcome);
    EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(QUrl("korvexvpn://home?code=c&state=the-state")))
        << "no session is open yet";
    ASSERT_TRUE(session->start());
    EXPECT_TRUE(session->isOpen());
    // With a browser at hand the session goes there, so no sheet is made.
    EXPECT_EQ(session->sheet(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return folders_.openedAddresses().contains("state=the-state"); }));

    // Each address departs from an acceptable callback in one point: a wrong state, no state, the
    // right state followed by a second one, or another scheme.
    const char* dropped[] = {
        "korvexvpn://home?code=c&state=another-state",
        "korvexvpn://home?code=c",
        "korvexvpn://home?code=c&state=the-state&state=another-state",
        "https://home?code=c&state=the-state",
        "otherapp://home?code=c&state=the-state",
    };
    for (const char* address : dropped) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(QUrl(address)));
    }
    // A dropped address must leave the session open and unreported, or the genuine callback below
    // could no longer complete it.
    EXPECT_FALSE(outcome.called);

    // Schemes are case-insensitive and QUrl stores them in lower case, so this one still matches
    // the session's scheme.
    const QUrl callback("KORVEXVPN://home?code=the-code&state=the-state");
    EXPECT_TRUE(WebAuthenticationSession::handleCallbackURL(callback));
    ASSERT_TRUE(outcome.called);
    EXPECT_EQ(outcome.url, callback);
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(session->isOpen());
    EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(callback)) << "a session completes once";
}

TEST_F(BrowserRoad, CancelAndANewerSessionEndTheOpenOneAsCancelled) {
    Outcome first, second;
    auto one = makeSession(first);
    ASSERT_TRUE(one->start());
    // Gives the second session a state of its own, so a callback can be told to belong to one or
    // the other.
    const QUrl newer(QString(authorizePage.toString()).replace("the-state", "newer-state"));
    auto two = makeSession(second, newer);
    ASSERT_TRUE(two->start());
    // Starting the second session has to report the first as cancelled. Its callback is refused
    // afterwards even though the scheme is right, because the open session now expects
    // "newer-state".
    EXPECT_TRUE(isCancelled(first));
    EXPECT_EQ(WebAuthenticationSession::current(), two.get());
    EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(QUrl("korvexvpn://home?code=c&state=the-state")));

    two->cancel();
    EXPECT_TRUE(isCancelled(second));
    EXPECT_EQ(WebAuthenticationSession::current(), nullptr);
    EXPECT_FALSE(WebAuthenticationSession::handleCallbackURL(QUrl("korvexvpn://home?code=c&state=newer-state")));
}

TEST_F(BrowserRoad, RefusesToStartWithoutAStateToCheck) {
    Outcome outcome;
    // The same page without a state parameter: a callback could not be tied to this session, so
    // start() must refuse.
    auto session = makeSession(outcome, QUrl("https://127.0.0.1:9/oauth2/authorize?redirect_uri=korvexvpn%3A%2F%2Fhome"));
    EXPECT_FALSE(session->start());
    EXPECT_FALSE(session->isOpen());
    // An address opened after the refused page serves as a marker. Once its line is complete, the
    // record must hold that line alone; a sign-in page sent earlier would stand in front of it.
    ASSERT_TRUE(Workspace::shared().openURL(QUrl("https://sentinel.invalid/")));
    ASSERT_TRUE(waitUntil([&] { return folders_.openedAddresses().endsWith("\n"); }));
    EXPECT_EQ(folders_.openedAddresses(), "https://sentinel.invalid/\n") << "the page went to the browser";
}

// The redirect could not come back: the desktop opens the app's scheme with another entry,
// or with none, so the page never goes to the browser.
TEST(NoBrowser, WhenTheAppDoesNotHandleItsSchemeThePageStaysOutOfTheBrowser) {
    struct Row {
        const char* name;
        bool appEntry;
        const char* desktopFileName;
    };
    // The browser is present in each row; what varies is the entry for the scheme and the name the
    // application goes by.
    const Row rows[] = {{"no entry for the scheme", false, "korvexvpn"},
                        {"another program's entry", true, "otherapp"},
                        {"no name of its own", true, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DesktopFolders folders(true, row.appEntry);
        // This name is application-wide, so each row sets it anew before its session starts.
        QGuiApplication::setDesktopFileName(QString::fromUtf8(row.desktopFileName));
        Outcome outcome;
        auto session = makeSession(outcome);
        EXPECT_FALSE(session->start()) << "no sheet either: nothing can catch the redirect";
        // A refused start is told by the return value alone; the completion handler is not called.
        EXPECT_FALSE(outcome.called);
        // The browser is a program of its own: an address handed to it before this one has arrived with it.
        ASSERT_TRUE(Workspace::shared().openURL(QUrl("https://sentinel.invalid/")));
        ASSERT_TRUE(waitUntil([&] { return folders.openedAddresses().endsWith("\n"); }));
        EXPECT_EQ(folders.openedAddresses(), "https://sentinel.invalid/\n");
    }
}

TEST(NoBrowser, WithoutASheetOrAWindowTheSessionDoesNotStart) {
    // No browser is registered here and the session is given no window, so neither way of showing
    // the page is open to it.
    DesktopFolders folders(false);
    Outcome outcome;
    auto session = makeSession(outcome);
    EXPECT_FALSE(session->start());
    EXPECT_FALSE(outcome.called);
}

}  // namespace
