/*
 * Exercises the alert sheet in two ways: as a bare controller whose view is built without being
 * shown, and as a real sheet on a window that the fixture keeps open. The layout tests call
 * setConfig() before view(), because a config set after the view exists has no effect. The sheet
 * tests open a sheet, run the loop until idle, and look it up through the host's list of presented
 * controllers. That list tells them whether a sheet is open, both inside a button's action and
 * after the click.
 */
#include "preferences/ProtocolsAlertViewController.h"

#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "appkit/testing/SheetProbe.h"

#include <QLabel>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace korvex {
namespace {

class ProtocolsAlertViewControllerTest : public appkit::testing::QtTestCase {
protected:
    ProtocolsAlertViewControllerTest() {
        window_ = std::make_unique<appkit::Window>();
        window_->setContentSize({400, 300});
        host_ = new appkit::ViewController;
        window_->setContentViewController(host_);
        window_->show();
        runUntilIdle();
    }
    ~ProtocolsAlertViewControllerTest() override {
        // A test that stops at a failed ASSERT can leave its sheet open, so the sheet is ended and
        // the loop drained while the window still exists.
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
        runUntilIdle();
        window_.reset();
    }

    // Looks only at the first presented controller and gives null when there is none or when it is
    // of another type, since qobject_cast fails then.
    ProtocolsAlertViewController* presented() {
        auto list = host_->presentedViewControllers();
        return list.isEmpty() ? nullptr : qobject_cast<ProtocolsAlertViewController*>(list.first());
    }

    std::unique_ptr<appkit::Window> window_;
    appkit::ViewController* host_ = nullptr;
};

// Leaves both button actions unset; a test that needs one assigns it afterwards. Without a third
// argument the config has no secondary button.
ProtocolAlertConfig makeConfig(std::optional<std::string> title, std::string message,
                               std::optional<std::string> secondary = std::nullopt) {
    ProtocolAlertConfig config;
    config.alertTitle = std::move(title);
    config.alertMessage = std::move(message);
    config.primaryButtonCTA = "OK";
    config.secondaryButtonCTA = std::move(secondary);
    return config;
}

TEST_F(ProtocolsAlertViewControllerTest, ConfigDecidesTextsVisibilityAndMargin) {
    struct Case {
        const char* name;
        ProtocolAlertConfig config;
        bool titleShown;
        bool secondaryShown;
        // Expected margin handed to fittingHeight(): 70 with a title, 50 without one. The second
        // button does not change it.
        double margin;
    };
    const std::vector<Case> cases{
        {"title and one button", makeConfig("Approve the extension", "Allow it in the settings."), true, false, 70},
        {"no title", makeConfig(std::nullopt, "Allow it in the settings."), false, false, 50},
        {"two buttons", makeConfig("Title", "Message", "Later"), true, true, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolsAlertViewController controller;
        controller.setConfig(c.config);
        controller.view();
        // The view is never shown, so isVisible() would be false for every label and button;
        // isHidden() reports whether the widget itself was hidden.
        EXPECT_EQ(!controller.alertTitle()->isHidden(), c.titleShown);
        EXPECT_EQ(controller.alertTitle()->text().toStdString(), c.config.alertTitle.value_or(""));
        EXPECT_EQ(controller.alertMessage()->text().toStdString(), c.config.alertMessage);
        EXPECT_EQ(controller.primaryButton()->text(), "OK");
        EXPECT_EQ(!controller.secondaryButton()->isHidden(), c.secondaryShown);
        EXPECT_EQ(controller.secondaryButton()->text().toStdString(), c.config.secondaryButtonCTA.value_or(""));
        EXPECT_EQ(controller.preferredContentSize().height(), static_cast<int>(controller.fittingHeight(c.margin)));
        EXPECT_EQ(controller.preferredContentSize().width(), controller.view()->width());
    }
}

TEST_F(ProtocolsAlertViewControllerTest, LongMessageMakesTheSheetTallerAndLaterConfigChangesNothing) {
    ProtocolsAlertViewController shortOne;
    shortOne.setConfig(makeConfig("Title", "Short."));
    shortOne.view();
    ProtocolsAlertViewController longOne;
    std::string words;
    // Sixty times ten characters makes a 600-character message, which has to wrap over several
    // lines.
    for (int i = 0; i < 60; ++i) words += "extension ";
    longOne.setConfig(makeConfig("Title", words));
    longOne.view();
    EXPECT_GT(longOne.preferredContentSize().height(), shortOne.preferredContentSize().height() + 40);

    shortOne.setConfig(makeConfig(std::nullopt, "Changed", "Later"));
    EXPECT_EQ(shortOne.alertMessage()->text(), "Short.");
    EXPECT_TRUE(shortOne.secondaryButton()->isHidden());
}

TEST_F(ProtocolsAlertViewControllerTest, ButtonsCloseTheSheetFirstThenRunTheirActionOnce) {
    for (const bool primary : {true, false}) {
        SCOPED_TRACE(primary ? "primary" : "secondary");
        // Gets one entry per run of the action, so comparing it with {false} proves both that the
        // action ran once and that the sheet had already closed.
        std::vector<bool> sheetOpenWhenRun;
        auto config = makeConfig("Title", "Message", "Later");
        auto action = [&] { sheetOpenWhenRun.push_back(presented() != nullptr); };
        (primary ? config.primaryButtonAction : config.secondaryButtonAction) = action;
        ProtocolsAlertViewController::present(config);
        runUntilIdle();
        auto* sheet = presented();
        ASSERT_NE(sheet, nullptr);
        ASSERT_NE(window_->attachedSheet(), nullptr);
        (primary ? sheet->primaryButton() : sheet->secondaryButton())->click();
        runUntilIdle();
        EXPECT_EQ(sheetOpenWhenRun, std::vector<bool>{false});
        EXPECT_EQ(presented(), nullptr);
    }
}

TEST_F(ProtocolsAlertViewControllerTest, WithoutActionOrConfigTheButtonOnlyCloses) {
    ProtocolsAlertViewController::present(makeConfig("Title", "Message"));
    runUntilIdle();
    ASSERT_NE(presented(), nullptr);
    presented()->primaryButton()->click();
    runUntilIdle();
    EXPECT_EQ(presented(), nullptr);

    auto* bare = new ProtocolsAlertViewController;
    host_->presentViewControllerAsSheet(bare);
    runUntilIdle();
    ASSERT_EQ(presented(), bare);
    // click() also works on a hidden button, so the secondary button can be pressed although no
    // config was ever set.
    bare->secondaryButton()->click();
    runUntilIdle();
    EXPECT_EQ(presented(), nullptr);
}

}  // namespace
}  // namespace korvex
