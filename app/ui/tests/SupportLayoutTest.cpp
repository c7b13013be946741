// The Support tab and the troubleshooting screens inside the real main window.

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "WholeWindowLayoutFixture.h"
#include "dashboard/ConnectionStateViewController.h"
#include "kit/SupportButton.h"
#include "support/SupportScreens.h"
#include "support/SupportViewController1.h"
#include "support/TroubleshootViewController.h"

namespace korvex::test {
namespace {

// The pages are registered before any window is built, as the composition root does. The
// web engine's set-up for the FAQ page comes from the layout tests' main and environment.
const bool registered = [] {
    registerSupportScreens();
    return true;
}();

class SupportLayoutTest : public WholeWindowLayoutFixture {
protected:
    SupportViewController1& supportTab() { return *appMain().findChild<SupportViewController1*>(); }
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
    QTest::mouseClick(supportTab().submitButton, Qt::LeftButton);
    runUntilIdle();
    ASSERT_TRUE(supportTab().errorLabel->isVisible());
    check("support-ticket-error");
    QTest::mouseClick(supportTab().liveChatLink, Qt::LeftButton);
    check("support-live-chat");
}

TEST_F(SupportLayoutTest, EveryTroubleshootingScreenFits) {
    using Status = TroubleshootModel::UserStatus;
    struct Scene {
        const char* name;
        Status status;
        bool automaticProtocol;
    };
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
        PreservedPreferences::makeStandard().setAutomaticProtocol(scene.automaticProtocol);
        controller->showStatus(scene.status);
        check(scene.name);
    }
}

}  // namespace
}  // namespace korvex::test
