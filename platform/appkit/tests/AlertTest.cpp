/*
 * Checks how an alert shown as a sheet answers: which code each button gives, what ending it from
 * outside gives, and where it appears without a window. Tests show an alert, press through the
 * sheet probes and compare the codes their handler collected. The fixture's manual loop delivers
 * whatever work remains after the sheet closes.
 */
#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/testing/QtTestCase.h"
#include "appkit/testing/SheetProbe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace appkit {
namespace {

class AlertTest : public testing::QtTestCase {
protected:
    std::shared_ptr<Alert> threeButtons() {
        auto alert = Alert::make();
        alert->setMessageText("Disconnect?");
        alert->setInformativeText("<b>not bold</b>");
        alert->addButtonWithTitle("Yes");
        alert->addButtonWithTitle("No");
        alert->addButtonWithTitle("Later");
        return alert;
    }
};

TEST_F(AlertTest, EachButtonAnswersItsCodeOnce) {
    for (int index : {0, 1, 2}) {
        Window window;
        window.show();
        std::vector<int> answers;
        // The returned pointer is a temporary that dies with this statement, so the shown alert
        // has to live on without it.
        threeButtons()->beginSheetModal(&window, [&](int code) { answers.push_back(code); });
        ASSERT_NE(window.attachedSheet(), nullptr);
        EXPECT_TRUE(window.attachedSheet()->isPanel());
        ASSERT_TRUE(testing::pressAlertButton(&window, index));
        // The probe refuses only when it finds no alert or the index is out of range. The index is
        // unchanged, so the first click must already have taken the alert off the window, before
        // the loop runs.
        EXPECT_FALSE(testing::pressAlertButton(&window, index));
        runUntilIdle();
        EXPECT_EQ(answers, std::vector<int>{1000 + index});
        EXPECT_EQ(window.attachedSheet(), nullptr);
    }
}

TEST_F(AlertTest, EndedFromOutsideAnswersStopAndReadsTheAccessory) {
    Window window;
    window.show();
    auto alert = threeButtons();
    auto* field = new QLineEdit;
    alert->setAccessoryView(field);
    std::vector<int> answers;
    QString typed;
    std::weak_ptr<Alert> weak = alert;
    // The field pointer is captured by value and read inside the handler, so the accessory view
    // must still exist when the answer arrives.
    alert->beginSheetModal(&window, [&, field](int code) {
        answers.push_back(code);
        typed = field->text();
    });
    alert.reset();
    ASSERT_FALSE(weak.expired()) << "a shown alert keeps itself alive";
    field->setText("my note");
    window.endSheet(window.attachedSheet());
    // Ending again must not add a second answer; the list below holds exactly one.
    window.endSheet(window.attachedSheet());
    runUntilIdle();
    EXPECT_EQ(answers, std::vector<int>{modalResponseStop});
    EXPECT_EQ(typed, "my note");
    EXPECT_TRUE(weak.expired());
}

TEST_F(AlertTest, TextsArePlainAndAnAlertWithoutButtonsGetsOK) {
    Window window;
    window.show();
    auto alert = Alert::make();
    alert->setMessageText("<i>Server says</i>");
    int answer = 0;
    alert->beginSheetModal(&window, [&](int code) { answer = code; });
    EXPECT_EQ(alert->messageText(), "<i>Server says</i>");
    for (auto* label : window.attachedSheet()->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    ASSERT_TRUE(testing::pressButton(&window, Alert::defaultButtonTitle));
    // No loop run comes between click and check, so the handler must run within the click.
    EXPECT_EQ(answer, alertFirstButtonReturn);
}

TEST_F(AlertTest, WithoutAnAppWindowTheAlertRunsApplicationModal) {
    // The fixture's ManualRunLoop already serves as the main queue, so the application must not
    // install a driver of its own.
    Application app(*qApp, {.installMainQueueDriver = false, .watchSleep = false});
    EXPECT_EQ(app.firstAppWindow(), nullptr);
    int answer = 0;
    auto alert = threeButtons();
    alert->beginSheetModal(app.firstAppWindow(), [&](int code) { answer = code; });
    EXPECT_EQ(app.firstAppWindow(), nullptr) << "an alert's panel is never the first app window";
    ASSERT_NE(Window::appModalWindow(), nullptr);
    // A null window makes sheetOn fall back to the application-modal window.
    ASSERT_TRUE(testing::pressButton(nullptr, "No"));
    EXPECT_EQ(answer, alertSecondButtonReturn);

    // Neither window is shown, so being first goes by creation here, not by visibility.
    Window main;
    Window second;
    EXPECT_EQ(app.firstAppWindow(), &main);
}

}  // namespace
}  // namespace appkit
