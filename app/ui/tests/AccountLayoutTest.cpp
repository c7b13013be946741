// The account pages inside the real main window, clicked through as a user would, against
// the local backend: the demo account's profile, an expired one, the add-on sheet with its
// page, the referral page with its toast, and the devices page.

#include <QCoreApplication>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "WholeWindowLayoutFixture.h"
#include "account/AccountPages.h"
#include "addon/AddonDialog.h"
#include "account/ProfileViewController.h"
#include "account/ReferFriendViewController.h"
#include "api/Networking.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/WebView.h"
#include "kit/ToastView.h"

namespace korvex::test {
namespace {

// Made before the main window, whose pages take the shared client when they are built.
struct AccountBackend {
    // The members are already built here: the client's configuration is read from the running
    // backend_ and from keys_. A gtest ASSERT cannot be used in a constructor, so the result of
    // make is unwrapped directly.
    AccountBackend() {
        networking_ =
            Networking::make({.configuration = testing::localBackendConfiguration(backend_, keys_),
                              .environment = testing::testDeviceEnvironment()})
                .value();
        Networking::setShared(networking_);
        registerAccountPages();
    }
    // Bases are destroyed in reverse order, so this runs after the fixture's own teardown, and the
    // shared client stays set for as long as the fixture exists.
    ~AccountBackend() { Networking::setShared(nullptr); }

    // Declaration order matters: backend_ is initialised from keys_, and the client in turn is
    // configured from both. Destruction goes the other way, so this reference to the client is
    // dropped before the backend it talks to.
    support::BackendKeys keys_ = testing::makeBackendKeys();
    support::LocalBackend backend_{testing::testPki().server(), keys_};
    std::shared_ptr<Networking> networking_;
};

// AccountBackend has to stay the first base. Bases are constructed in the order listed, so the
// shared client and the page registration are in place when WholeWindowLayoutFixture is
// constructed.
class AccountLayoutTest : protected AccountBackend, public WholeWindowLayoutFixture {
protected:
    AccountLayoutTest() {
        testing::storeSignIn(backend_, *defaults_);
        auto user = User::makeStandard();
        user.setIsUserNotMigratedToFA(false);
        user.setVpnUsername(backend_.account().vpnUsername);
        // The web view needs the test CA to accept the local backend's certificate. The setting is
        // static, not tied to one view, so the destructor puts it back to empty for later tests in
        // the same process.
        appkit::WebView::setExtraCaFile(testing::testPki().ca().certificate);
    }
    ~AccountLayoutTest() override {
        endSheets();
        appkit::WebView::setExtraCaFile({});
    }

    // Polls until done() holds or the bound runs out, and reports the outcome instead of failing,
    // so callers wrap it in ASSERT_TRUE. Replies arrive in real time, hence the steady clock.
    bool waitFor(const std::function<bool()>& done,
                 std::chrono::seconds bound = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            // Sleeping alone would deliver nothing on this thread, so each round handles Qt's
            // pending events and the fixture's own work before asking again.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A last look, for a condition that came true in the final round; with a bound of zero it
        // is the only one.
        return done();
    }
    // Finds the first descendant of that type, or null when the page has not been built, so
    // callers check the result before use.
    template <class T>
    T* page() {
        return window().findChild<T*>();
    }
    // A failed ASSERT returns from this helper only: the test is marked failed but carries on
    // after the call.
    void click(const char* name) {
        auto* button = window().findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
        runUntilIdle();
    }
};

TEST_F(AccountLayoutTest, TheAccountPagesFitTheWindow) {
    select(Tab::Profile);
    auto* profile = page<ProfileViewController>();
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(waitFor(
        [&] { return profile->email() == QString::fromStdString(backend_.account().email); }));
    check("account-profile-demo");

    auto expired = backend_.demoProfile();
    expired["status"] = "expired";
    // The reply is scripted before the notification goes out, so the profile fetched because of it
    // is the expired one. The page shows "Expired" where the backend sends "expired".
    backend_.script("/user/profile", {support::LocalBackend::json(200, {{"body", expired}})});
    center_->post(std::string(ProfileUpdateNotification));
    ASSERT_TRUE(waitFor([&] { return profile->subscriptionStatus() == "Expired"; }));
    check("account-profile-expired");

    const QUrl addonPage(QString::fromStdString("https://" + backend_.host() +
                                                "/applinks/addon-details?addon=dedicated-ip"));
    AddonDialog::present(&window(), addonPage, {});
    runUntilIdle();
    auto* sheet = window().attachedSheet();
    ASSERT_NE(sheet, nullptr);
    auto* dialog = qobject_cast<AddonDialog*>(sheet->contentViewController());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitFor([&] { return !dialog->loading(); }, std::chrono::seconds(60)));
    check("account-addon-dialog");
    sheet->findChild<QPushButton*>("cancelButton")->click();
    runUntilIdle();
    EXPECT_EQ(window().attachedSheet(), nullptr);

    select(Tab::ReferFriend);
    auto* refer = page<ReferFriendViewController>();
    ASSERT_NE(refer, nullptr);
    ASSERT_TRUE(waitFor([&] { return refer->hasLink(); }));
    click("copyLinkButton");
    ASSERT_EQ(window().findChildren<ToastView*>().size(), 1);
    {
        // Near the bottom edge, clear of the page's back button and title.
        auto* toast = window().findChildren<ToastView*>().front();
        QWidget* content = toast->parentWidget();
        // QRect::bottom() is the last row inside the toast, hence the extra 1: in a content 600
        // high, a toast whose bottom() is 579 leaves 600 - 579 - 1 = 20.
        EXPECT_EQ(content->height() - toast->geometry().bottom() - 1, 20);
        for (const char* name : {"backButton", "referTitle"})
            if (auto* above = content->findChild<QWidget*>(name); above && above->isVisible())
                EXPECT_FALSE(QRect(above->mapTo(content, QPoint()), above->size()).intersects(toast->geometry())) << name;
    }
    check("account-refer-toast");

    select(Tab::SetupOtherDevices);
    check("account-devices");
}

}  // namespace
}  // namespace korvex::test
