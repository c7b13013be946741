// The Support tab and the troubleshooting screens inside the real main window.

#include <QCoreApplication>
#include <QLabel>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "WholeWindowLayoutFixture.h"
#include "dashboard/ConnectionStateViewController.h"
#include "kit/CustomView.h"
#include "kit/SupportButton.h"
#include "preferences/GeneralViewController.h"
#include "preferences/Preferences1ViewController.h"
#include "preferences/PreferencesScreens.h"
#include "support/SupportScreens.h"
#include "support/SupportViewController1.h"
#include "support/TroubleshootViewController.h"

namespace korvex::test {
namespace {

// The pages are registered before any window is built, as the composition root does. The
// web engine's set-up for the FAQ page comes from the layout tests' main and environment.
const bool registered = [] {
    // Runs during static initialisation, once for the whole process rather than for each test.
    registerSupportScreens();
    return true;
}();

// Reaches the Support tab through the tab bar and troubleshooting through a posted request, then
// checks each pane or screen in the main window. Both accessors look the controller up again on
// every call, so they follow whatever the window holds at that time.
class SupportLayoutTest : public WholeWindowLayoutFixture {
protected:
    SupportViewController1& supportTab() { return *appMain().findChild<SupportViewController1*>(); }
    // Searches only the direct child controllers of the connection page, so a troubleshooting
    // controller held elsewhere is not found. Null means that either the page or the child is
    // missing, and the caller has to test for it.
    TroubleshootViewController* troubleshooting() {
        auto* page = appMain().findChild<ConnectionStateViewController*>();
        if (!page) return nullptr;
        for (auto* child : page->childViewControllers())
            if (auto* controller = qobject_cast<TroubleshootViewController*>(child)) return controller;
        return nullptr;
    }
};

TEST_F(SupportLayoutTest, TheSupportTabFitsOnEveryPane) {
    ASSERT_TRUE(registered);
    select(Tab::Support1);
    check("support-faq");
    QTest::mouseClick(supportTab().btn_support, Qt::LeftButton);
    // Submitted with nothing typed in, which is what brings up the error label.
    QTest::mouseClick(supportTab().submitButton, Qt::LeftButton);
    runUntilIdle();
    ASSERT_TRUE(supportTab().errorLabel->isVisible());
    check("support-ticket-error");
    QTest::mouseClick(supportTab().liveChatLink, Qt::LeftButton);
    check("support-live-chat");
}

// The other appearance chosen on the Settings page while the ticket form is open: the form's
// texts follow it.
TEST_F(SupportLayoutTest, TheTicketFormFollowsAnAppearanceChosenWhileItIsOpen) {
    // Only this test in the file needs the Settings page, so it is registered here, before its tab
    // is selected.
    registerPreferencesScreens();
    select(Tab::Support1);
    QTest::mouseClick(supportTab().btn_support, Qt::LeftButton);
    runUntilIdle();
    select(Tab::Prefences);
    auto* page = appMain().findChild<Preferences1ViewController*>();
    ASSERT_NE(page, nullptr);
    auto* general = qobject_cast<GeneralViewController*>(page->detailViewController());
    ASSERT_NE(general, nullptr);
    const int other = dark() ? 1 : 2;
    general->appearancePopup()->setCurrentIndex(other);
    // setCurrentIndex() alone does not emit activated(), which Qt keeps for a user's choice. Index
    // 1 is light and 2 is dark, so a light run goes to 2.
    emit general->appearancePopup()->activated(other);
    settle();
    ASSERT_EQ(Appearance::isDark(), !dark());
    select(Tab::Support1);
    // The form must still be open on return; otherwise the picture would not show texts that lived
    // through the switch.
    ASSERT_TRUE(supportTab().supportTicketView->isVisible());
    check("support-ticket-switched");
    QTest::mouseClick(supportTab().liveChatLink, Qt::LeftButton);
    check("support-live-chat-switched");
}

TEST_F(SupportLayoutTest, EveryTroubleshootingScreenFits) {
    using Status = TroubleshootModel::UserStatus;
    // Status alone does not settle the screen: Valid comes twice below, told apart by
    // automaticProtocol.
    struct Scene {
        const char* name;
        Status status;
        bool automaticProtocol;
    };
    // Troubleshooting is opened once, from a failure, and the same controller then goes through
    // all the scenes.
    fail(failure("Contact Support"));
    center_->post("RequestTroubleshootForUTC", std::any{});
    settle();
    auto* controller = troubleshooting();
    ASSERT_NE(controller, nullptr);
    for (const auto& scene : {Scene{"troubleshoot-expired", Status::Expired, true},
                              Scene{"troubleshoot-disabled", Status::Disabled, true},
                              Scene{"troubleshoot-invalid", Status::Invalid, true},
                              Scene{"troubleshoot-account-active", Status::Valid, true},
                              Scene{"troubleshoot-switch-automatic", Status::Valid, false}}) {
        controller->loading = false;
        // Stored before showStatus(), so that the screen is chosen with this scene's value: Valid
        // with true is the active account, Valid with false the offer to switch to automatic.
        PreservedPreferences::makeStandard().setAutomaticProtocol(scene.automaticProtocol);
        controller->showStatus(scene.status);
        check(scene.name);
    }
}

}  // namespace
}  // namespace korvex::test
