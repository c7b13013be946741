// The refer-a-friend page against the local backend's referral route.

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QUrlQuery>

#include "AccountFixture.h"
#include "account/ReferFriendViewController.h"
#include "appkit/Animation.h"
#include "appkit/Strings.h"
#include "kit/ToastView.h"
#include "support/backend/AccountRoutes.h"

namespace korvex::testing {
namespace {

const QString link =
    QString::fromUtf8(support::demoReferralLink.data(), support::demoReferralLink.size());

class ReferFriendTest : public AccountFixture {
protected:
    // Returns without waiting for the referral reply; a test waits for the link or the error
    // itself.
    std::unique_ptr<ReferFriendViewController> appeared() {
        auto page = std::make_unique<ReferFriendViewController>();
        show(*page);
        return page;
    }
    // The page sits in window_, so hiding and showing the window is what makes it appear again.
    // The pump in between lets the hide be handled before the show.
    void reappear(ReferFriendViewController& page) {
        window_->hide();
        pump();
        window_->show();
        pump();
        (void)page;
    }
    QPushButton* button(const char* name) { return window_->findChild<QPushButton*>(name); }
    // Toasts disappear when their time is up, so the list is gathered anew on each call and its
    // pointers should not be kept across an advance of the loop.
    std::vector<ToastView*> toasts() {
        std::vector<ToastView*> out;
        for (auto* toast : window_->findChildren<ToastView*>()) out.push_back(toast);
        return out;
    }
};

TEST_F(ReferFriendTest, EveryAppearanceFetchesAndALaterSuccessClearsTheError) {
    startAnalytics();
    // One failing reply is scripted and the first appearance uses it up; the second request gets
    // the backend's normal answer with the link.
    backend_->script("/refer-a-friend/customer_id",
                     {support::LocalBackend::json(
                         500, support::LocalBackend::envelope(500, "Server unavailable"))});
    auto page = appeared();
    ASSERT_TRUE(waitFor([&] { return page->errorMessage().has_value(); }));
    EXPECT_FALSE(page->referralLink());
    for (const char* name : {"shareButton", "emailButton", "copyLinkButton"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;
    EXPECT_TRUE(window_->findChild<QLabel*>("errorMessage")->isVisible());
    // Disabled, and also refused when asked directly: nothing is copied, no toast, no mail.
    QGuiApplication::clipboard()->setText("before");
    page->copyLinkAction();
    page->inviteViaEmail();
    pump();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(toasts().empty());

    reappear(*page);
    ASSERT_TRUE(waitFor([&] { return page->referralLink().has_value(); }));
    EXPECT_EQ(*page->referralLink(), link);
    EXPECT_FALSE(page->errorMessage());
    EXPECT_FALSE(window_->findChild<QLabel*>("errorMessage")->isVisible());
    for (const char* name : {"shareButton", "emailButton", "copyLinkButton"})
        EXPECT_TRUE(button(name)->isEnabled()) << name;
    EXPECT_EQ(requests("/refer-a-friend/customer_id"), 2u);
    // The key starts with the username, so accounts on one machine do not share a stored link.
    EXPECT_EQ(defaults_->string(backend_->account().vpnUsername + ".referralLink"),
              link.toStdString());
    EXPECT_TRUE(window_->findChild<QLabel*>("lblLearn")->font().underline());
    click("shareButton");
    auto names = ingested();
    // Of the referral events one failure and one click remain: the failed first fetch and the
    // share button. The successful fetch adds none.
    std::erase_if(names, [](const std::string& name) {
        return name.find("refer_a_friend") == std::string::npos;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"app_fail_refer_a_friend_invite",
                                               "app_click_refer_a_friend"}));
}

TEST_F(ReferFriendTest, CopyShowsAToastForItsOwnTimeAndEmailCarriesAnEncodedInvitation) {
    auto page = appeared();
    ASSERT_TRUE(waitFor([&] { return page->hasLink(); }));
    click("copyLinkButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts().front()->messageLabel().text(), "Link Copied");
    // Centred, 20 points above the bottom edge of the window's content.
    const int contentHeight = toasts().front()->parentWidget()->height();
    // The content is 400 wide, so the toast starts at x = 100. Its top lies 60 above the bottom
    // edge, which for a height of 300 gives y = 240.
    EXPECT_EQ(toasts().front()->geometry(), QRect((400 - 200) / 2, contentHeight - 20 - 40, 200, 40));
    // The copies are made at 0 and 800 ms, and each toast has its own 1.6 s. At 1700 ms the first
    // is gone, while the second lasts until 2400 ms and is gone at the last check, at 2600 ms.
    loop_->advance(std::chrono::milliseconds(800));
    click("copyLinkButton");
    EXPECT_EQ(toasts().size(), 2u);
    // The first goes 1.6 s after its copy, the second lives on.
    loop_->advance(std::chrono::milliseconds(900));
    pump();
    EXPECT_EQ(toasts().size(), 1u);
    loop_->advance(std::chrono::milliseconds(900));
    pump();
    EXPECT_TRUE(toasts().empty());

    click("emailButton");
    ASSERT_TRUE(waitFor([&] { return opened().contains("mailto:"); }));
    // Strict mode rejects a badly encoded address instead of repairing it. The line break of the
    // record has to be trimmed off first.
    const QUrl mail(opened().trimmed(), QUrl::StrictMode);
    const QUrlQuery query(mail);
    // Asking for all values of the key also shows that there is exactly one subject.
    EXPECT_EQ(query.allQueryItemValues("subject", QUrl::FullyDecoded),
              QStringList{ReferFriendViewController::emailSubject});
    EXPECT_EQ(query.allQueryItemValues("body", QUrl::FullyDecoded),
              QStringList{QString(ReferFriendViewController::emailBody) + link});
}

TEST_F(ReferFriendTest, ALinkCannotAddMailFieldsAndTheShareMenuStartsWithCopyLink) {
    // Left unencoded, the & signs would start new cc and bcc fields and the # would cut off the
    // rest as a fragment. Encoded, the whole text stays inside body, so the query has two items.
    const QUrl mail = ReferFriendViewController::mailAddress(
        "Hi", "see https://x.test/?a=1&cc=evil@x.test&bcc=y#z");
    const QUrlQuery query(mail);
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_TRUE(query.allQueryItemValues("cc").isEmpty());
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
              "see https://x.test/?a=1&cc=evil@x.test&bcc=y#z");

    auto page = appeared();
    ASSERT_TRUE(waitFor([&] { return page->hasLink(); }));
    click("shareButton");
    ASSERT_NE(page->sharePicker(), nullptr);
    const auto services = page->sharePicker()->services();
    // Guards both front() and the services[1] used below.
    ASSERT_GE(services.size(), 2);
    EXPECT_EQ(services.front().title,
              appkit::Strings::localized("refer.a.friend.sharing.copylink"));
    // The menu as shown: each entry in the app's words, saying what it passes on.
    ASSERT_NE(page->sharePicker()->menu(), nullptr);
    QStringList shown;
    for (const auto* action : page->sharePicker()->menu()->actions()) shown << action->text();
    EXPECT_EQ(shown, (QStringList{"Copy Link", "Copy Invitation Message", "Email Invitation Message"}));
    const QString message = appkit::Strings::localizedFormat("refer.a.friend.sharing.message %@", {link});
    // This entry copies the text it is handed, whereas the first one, given an empty list below,
    // copies the page's own link.
    services[1].perform({message});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message) << "the copy entry copies the whole invitation";
    // Emptied so that the next check can pass only if the first entry really writes to the
    // clipboard.
    QGuiApplication::clipboard()->clear();
    services.front().perform({});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    // Copying from the menu shows no toast, unlike the page's own copy button.
    EXPECT_TRUE(toasts().empty());
}

}  // namespace
}  // namespace korvex::testing
