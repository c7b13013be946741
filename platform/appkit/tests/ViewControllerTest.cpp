/*
 * Checks the order in which view controllers load, appear, present one another and leave, by
 * having them write each lifecycle call to one shared log that is compared with an expected list.
 * Recording appends its name and the hook; Source adds an entry when a segue is prepared and hands
 * the destination a payload, which shows up again in that controller's appear entry. The tests
 * place controllers in a window, in a storyboard or under a presenter with no window, and let the
 * event loop drain with runUntilIdle before they compare the log. The last test leaves the log
 * aside and covers the child list and the queue of window sheets.
 */
#include "appkit/Storyboard.h"
#include "appkit/StoryboardSegue.h"
#include "appkit/ViewController.h"
#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "appkit/testing/SheetProbe.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <memory>

namespace appkit {
namespace {

using Log = std::vector<std::string>;

class Recording : public ViewController {
public:
    Recording(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
    QString payload;

protected:
    // The entry is written before the base call, so it stays ahead of anything logged while the
    // base class creates the view.
    void loadView() override {
        log_->push_back(name_ + ".loadView");
        ViewController::loadView();
    }
    void viewDidLoad() override { log_->push_back(name_ + ".viewDidLoad"); }
    void viewWillAppear() override { log_->push_back(name_ + ".viewWillAppear"); }
    // The payload is read at the moment the view appears, so the entry shows whether it was set in
    // time: "detail.viewDidAppear:prepared" after a segue, and nothing after the colon when no one
    // set it.
    void viewDidAppear() override { log_->push_back(name_ + ".viewDidAppear:" + payload.toStdString()); }
    void viewWillDisappear() override { log_->push_back(name_ + ".viewWillDisappear"); }
    void viewDidDisappear() override { log_->push_back(name_ + ".viewDidDisappear"); }

    std::string name_;
    // Shared ownership keeps the list alive while any controller can still write to it, whichever
    // of fixture and controller is destroyed first.
    std::shared_ptr<Log> log_;
};

class Source final : public Recording {
public:
    using Recording::Recording;
    void prepareForSegue(StoryboardSegue& segue, QObject*) override {
        log_->push_back("source.prepare:" + segue.identifier().toStdString());
        // A destination that is not a Recording gives null here and gets no payload; the entry
        // above is logged either way.
        if (auto* destination = dynamic_cast<Recording*>(segue.destinationController())) {
            destination->payload = "prepared";
        }
    }
};

class ViewControllerTest : public testing::QtTestCase {
protected:
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

TEST_F(ViewControllerTest, LoadsOnceAndAppearsOnEveryShow) {
    Window window;
    auto* controller = new Recording("vc", log);
    window.setContentViewController(controller);
    window.show();
    window.hide();
    window.show();
    runUntilIdle();
    // Two shows and one hide give eight entries: the load pair once, the appear pair twice, and
    // the disappear pair once between them. A second loadView would mean that hiding had dropped
    // the view.
    EXPECT_EQ(*log, (Log{"vc.loadView", "vc.viewDidLoad", "vc.viewWillAppear", "vc.viewDidAppear:",
                         "vc.viewWillDisappear", "vc.viewDidDisappear", "vc.viewWillAppear",
                         "vc.viewDidAppear:"}));
    EXPECT_EQ(controller->window(), &window);
}

TEST_F(ViewControllerTest, SeguePreparesBeforeTheDestinationShowsAndDismissEndsTheSheet) {
    Storyboard board("Test");
    // "Source" and "Detail" are the names registerSegue joins; the lower-case names only prefix
    // log entries. The factories reach the log through the fixture, so they must not run after it
    // is gone.
    board.registerController("Source", [this] { return new Source("source", log); });
    board.registerController("Detail", [this] { return new Recording("detail", log); });
    board.registerSegue("Source", "showDetail", "Detail");

    Window window;
    window.resize(400, 300);
    auto* source = board.instantiateController("Source");
    ASSERT_NE(source, nullptr);
    window.setContentViewController(source);
    window.show();
    // Drops the entries from the source's own loading and appearing, so the list below holds the
    // segue alone.
    log->clear();

    // An unknown identifier must be refused before prepareForSegue runs: the expected log has no
    // "source.prepare:noSuchSegue".
    EXPECT_FALSE(source->performSegue("noSuchSegue"));
    ASSERT_TRUE(source->performSegue("showDetail"));
    runUntilIdle();
    EXPECT_EQ(*log, (Log{"source.prepare:showDetail", "detail.loadView", "detail.viewDidLoad",
                         "detail.viewWillAppear", "detail.viewDidAppear:prepared"}));
    ASSERT_NE(window.attachedSheet(), nullptr);
    // front() on an empty list is undefined, so the size check has to stop the test here.
    ASSERT_EQ(source->presentedViewControllers().size(), 1);
    auto* detail = source->presentedViewControllers().front();
    EXPECT_EQ(detail->presentingViewController(), source);

    detail->dismiss();
    runUntilIdle();
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_TRUE(source->presentedViewControllers().isEmpty());
    EXPECT_EQ(log->back(), "detail.viewDidDisappear");
}

TEST_F(ViewControllerTest, SheetWithoutAWindowIsShownApplicationModal) {
    // The presenter is never put in a window, so there is none to attach the sheet to and it must
    // come up as the application-modal window.
    Recording presenter("presenter", log);
    auto* sheet = new Recording("sheet", log);
    presenter.presentViewControllerAsSheet(sheet);
    runUntilIdle();
    Window* modal = Window::appModalWindow();
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(modal->isVisible());
    EXPECT_EQ(modal->windowModality(), Qt::ApplicationModal);
    sheet->dismiss();
    // Nothing drains the event loop after dismiss, so the modal window has to be cleared by the
    // time that call returns.
    EXPECT_EQ(Window::appModalWindow(), nullptr);
}

TEST_F(ViewControllerTest, ChildrenAndWindowSheetsQueueInOrder) {
    Recording parent("parent", log);
    auto* child = new Recording("child", log);
    parent.addChildViewController(child);
    // Adding the same child again must leave one entry, not two.
    parent.addChildViewController(child);
    EXPECT_EQ(parent.childViewControllers().size(), 1);
    child->removeFromParentViewController();
    EXPECT_TRUE(parent.childViewControllers().isEmpty());
    // Once taken out of its parent, the child is the test's to delete.
    delete child;

    Window window;
    window.show();
    std::vector<int> answers;
    auto* first = new Window;
    auto* second = new Window;
    new QPushButton("Done", first);
    new QPushButton("Done", second);
    // The second handler adds one to its code, so the answers tell which handler ran: with a
    // response of 1 the first pushes 1 and the second pushes 2.
    window.beginSheet(first, [&](int code) { answers.push_back(code); });
    window.beginSheet(second, [&](int code) { answers.push_back(code + 1); });
    // The second sheet has to wait until the first one ends, and then attaches without another
    // beginSheet call.
    EXPECT_EQ(window.attachedSheet(), first);
    window.endSheet(first, modalResponseOK);
    EXPECT_EQ(window.attachedSheet(), second);
    window.endSheet(second, modalResponseOK);
    // Ending a sheet that has already ended must not call its handler again; the answers would
    // then be 1, 2, 2.
    window.endSheet(second, modalResponseOK);
    EXPECT_EQ(answers, (std::vector<int>{1, 2}));
    delete first;
    delete second;
}

}  // namespace
}  // namespace appkit
