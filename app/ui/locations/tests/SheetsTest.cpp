/*
 * Drives the sort and filter sheets much as a user would, and checks what reaches the model, the
 * app settings and the delegate. A small host controller presents each sheet and is the delegate
 * of both, so a choice travels from the sheet to it and on to the model or a recorded list.
 * Opening a sheet is followed by a run of the event loop until idle, because the checks look at
 * the settled state.
 */
#include "LocationsFixture.h"

#include "api/AppManager.h"
#include "foundation/PreservedPreferences.h"
#include "locations/CustomSearchField.h"
#include "locations/FilterViewController.h"
#include "locations/SortViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace korvex::test {
namespace {

// The countries screen's part in the sheets: it holds the model and hears the filter choice.
class Screen final : public appkit::ViewController, public SortViewControllerDelegate, public FilterViewControllerDelegate {
public:
    explicit Screen(CountriesModel* model) : model_(model) { setView(new QWidget); }
    CountriesModel* sortModel() override { return model_; }
    // Keeps each call, so a test can tell a choice of false, {false}, from no call at all, {}.
    void filterChanged(bool isFilterOn) override { choices.push_back(isFilterOn); }
    std::vector<bool> choices;

private:
    CountriesModel* model_;
};

class SheetsTest : public LocationsFixture {
protected:
    SheetsTest() {
        useStandardInventory();
        model_ = makeModel(false);
        screen_ = new Screen(model_.get());
        window_->setContentViewController(screen_);
        runUntilIdle();
    }

    SortViewController* openSort() {
        auto* sheet = new SortViewController;
        sheet->setDelegate(screen_);
        screen_->presentViewControllerAsSheet(sheet);
        runUntilIdle();
        return sheet;
    }

    static std::vector<bool> marks(SortViewController& sheet) {
        return {sheet.btnPopularity()->isChecked(), sheet.btnAlphabetically()->isChecked(), sheet.btnPing()->isChecked()};
    }

    // Sends a press and release pair, so the target's mouse handlers run and not just its clicked
    // signal. The widget is not touched after the second event, since that click may close the
    // sheet it belongs to.
    void click(QWidget* widget) {
        const QPoint at(2, 2);
        QMouseEvent down(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(widget, &down);
        QApplication::sendEvent(widget, &up);
        runUntilIdle();
    }

    std::unique_ptr<CountriesModel> model_;
    Screen* screen_ = nullptr;
};

TEST_F(SheetsTest, SortButtonsShowTheOrderInForceAndSetIt) {
    struct Row {
        const char* button;
        bool ping;
        std::vector<bool> marked;  // popularity, alphabetical, ping
        bool nameOrder;
    };
    // The rows share one model and build on each other. Name order comes first, so the popularity
    // row has a change to show. The last row clicks ping right after ping was in force, with the
    // display now off, and must end at {true, false, false}.
    const std::vector<Row> rows{
        {"btnAlphabetically", false, {false, true, false}, true},
        {"btnPopularity", false, {true, false, false}, false},
        {"btnPing", true, {false, false, true}, false},
        {"btnPing", false, {true, false, false}, false},  // no ping display: the popularity order is in force
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.button) + (row.ping ? " with ping" : ""));
        PreservedPreferences::makeStandard().setEnablePing(row.ping);
        auto* sheet = openSort();
        ASSERT_EQ(window_->attachedSheet(), sheet->view()->window());
        click(sheet->view()->findChild<QPushButton*>(row.button));
        EXPECT_EQ(window_->attachedSheet(), nullptr) << "a choice closes the sheet";
        // Only the name order is compared directly. Popularity and ping both give false here and
        // are told apart by the marks below.
        EXPECT_EQ(model_->sortDescriptors() == model_->nameSortDescriptor, row.nameOrder);
        // A newly opened sheet has to take its marks from the order kept, so this does not rest on
        // what the clicked button itself showed.
        auto* again = openSort();
        EXPECT_EQ(marks(*again), row.marked);
        EXPECT_EQ(again->btnPing()->icon().isNull(), false);
        closeSheets();
    }
}

TEST_F(SheetsTest, AClickOutsideTheButtonsClosesTheSortSheetWithoutAChange) {
    // Starts from the name order, so a click that fell back to popularity would fail the
    // descriptor check at the end.
    model_->applySortMode(CountriesModel::SortMode::Alphabetical);
    auto* sheet = openSort();
    EXPECT_TRUE(sheet->hasMonitor());
    click(sheet->view());
    EXPECT_EQ(window_->attachedSheet(), nullptr);
    EXPECT_EQ(model_->sortDescriptors(), model_->nameSortDescriptor);
    EXPECT_TRUE(AppManager::shared().isAlphabaticalSortingEnabled);
}

TEST_F(SheetsTest, WithoutItsDelegateTheSortSheetOnlyCloses) {
    auto* sheet = openSort();
    // Removed only after the sheet is open, so the action runs in a sheet that was set up
    // normally.
    sheet->setDelegate(nullptr);
    const auto before = model_->sortDescriptors();
    sheet->btnAlphabeticallyAction();
    runUntilIdle();
    EXPECT_EQ(model_->sortDescriptors(), before);
    EXPECT_FALSE(AppManager::shared().isAlphabaticalSortingEnabled);
    EXPECT_EQ(window_->attachedSheet(), nullptr);
}

TEST_F(SheetsTest, TheFilterSheetHandsOverOnlyAConfirmedChoice) {
    struct Row {
        bool initially;
        bool tick;
        const char* button;
        std::vector<bool> choices;
    };
    // A tick toggles the box, so true becomes {false}. Cancel yields {} even after a tick, and a
    // confirmation without a tick still reports the unchanged value once.
    const std::vector<Row> rows{
        {false, true, "btnProceed", {true}},
        {true, true, "btnProceed", {false}},
        {false, true, "btnCancel", {}},
        {true, false, "btnProceed", {true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.button) + (row.tick ? " after a tick" : ""));
        screen_->choices.clear();
        auto* sheet = new FilterViewController;
        sheet->isFilterOn = row.initially;
        sheet->setDelegate(screen_);
        screen_->presentViewControllerAsSheet(sheet);
        runUntilIdle();
        EXPECT_EQ(sheet->lblTitle()->text(), "Filter By");
        EXPECT_EQ(sheet->btnCancel()->text(), "CANCEL");
        EXPECT_EQ(sheet->btnProceed()->text(), "OKAY");
        EXPECT_EQ(sheet->btnP2P()->isChecked(), row.initially);
        if (row.tick) sheet->btnP2P()->click();
        sheet->view()->findChild<QPushButton*>(row.button)->click();
        runUntilIdle();
        EXPECT_EQ(screen_->choices, row.choices);
        EXPECT_EQ(window_->attachedSheet(), nullptr);
    }
}

// Every control lies inside its parent and is wide enough for its text.
std::vector<std::string> layoutFaults(QWidget* root) {
    std::vector<std::string> faults;
    // The search goes through all levels, and each control is measured against its own direct
    // parent, not against root.
    for (auto* child : root->findChildren<QWidget*>()) {
        // Visibility also depends on the ancestors, so the sheet has to be shown first; in a
        // hidden one nothing would be checked and the list would come back empty.
        if (!child->isVisible()) continue;
        const auto name = child->objectName().toStdString();
        // Both rectangles are in the parent's coordinates: in a parent 300 wide, a child at x 250
        // with width 60 ends at 310 and is reported.
        if (!child->parentWidget()->rect().contains(child->geometry())) faults.push_back(name + " leaves its parent");
        if (auto* button = qobject_cast<QAbstractButton*>(child);
            button && button->sizeHint().width() > button->width())
            faults.push_back(name + " cuts its title");
        if (auto* label = qobject_cast<QLabel*>(child); label && label->sizeHint().width() > label->width())
            faults.push_back(name + " cuts its text");
    }
    return faults;
}

TEST_F(SheetsTest, TheSheetsLayTheirControlsOutInside) {
    auto* sort = openSort();
    EXPECT_EQ(layoutFaults(sort->view()), std::vector<std::string>{});
    closeSheets();
    auto* filter = new FilterViewController;
    screen_->presentViewControllerAsSheet(filter);
    runUntilIdle();
    EXPECT_EQ(layoutFaults(filter->view()), std::vector<std::string>{});
}

TEST_F(SheetsTest, TheSearchFieldRunsItsFocusHooks) {
    auto* field = new CustomSearchField(screen_->view());
    auto* other = new QLineEdit(screen_->view());
    int focused = 0;
    int unfocused = 0;
    window_->activateWindow();
    other->setFocus();
    runUntilIdle();
    // Set after the focus has settled on the other field, so focus changes from the setup are not
    // counted.
    field->onFocus = [&] { ++focused; };
    field->onUnfocus = [&] { ++unfocused; };
    // Sent by hand, so the counts do not depend on the window system granting focus.
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &in);
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(field->insertionPointColor(), QColor(Qt::white));
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &out);
    EXPECT_EQ(unfocused, 1);
    // Unset hooks do nothing.
    CustomSearchField plain;
    QApplication::sendEvent(&plain, &in);
    QApplication::sendEvent(&plain, &out);
}

}  // namespace
}  // namespace korvex::test
