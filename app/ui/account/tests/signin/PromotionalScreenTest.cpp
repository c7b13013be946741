// The carousel in a real widget: arrows and dots per page, the 0.4 s scroll, the strip
// untouched by the wheel, and the return to the first page.

#include "account/CustomCollectionView.h"
#include "account/PromotionalScreen.h"
#include "appkit/testing/WebTesting.h"
#include "foundation/Bundle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

namespace korvex::test {
namespace {

using appkit::testing::waitUntil;

// The app's resources, before the carousel reads its texts and images.
struct AppBundle {
    // The bundle is set for the whole process, so the destructor clears it again and later tests
    // do not read these resources by accident.
    AppBundle() {
        foundation::Bundle::setMain(
            std::make_shared<foundation::Bundle>(KORVEX_RESOURCES_DIR, std::vector<std::string>{"en"}));
    }
    ~AppBundle() { foundation::Bundle::setMain(nullptr); }
};

// Shows the carousel at a fixed size and processes events once, so the layout is done and the
// viewport has its real width before a test measures pages by it.
class PromotionalScreenTest : public ::testing::Test {
protected:
    PromotionalScreenTest() {
        carousel_.resize(400, 460);
        carousel_.show();
        QApplication::processEvents();
    }
    int scroll() const { return carousel_.collectionView()->horizontalScrollBar()->value(); }
    int pageWidth() const { return carousel_.collectionView()->viewport()->width(); }
    // Compares what changes with the index: the arrows, of which the first page lacks the left and
    // the last page the right, and the dots. The strip's position is left out because it lags
    // behind during the scroll.
    void expectPage(int page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(carousel_.currentIndex(), page);
        EXPECT_EQ(carousel_.leftArrow()->isVisible(), page > 0);
        EXPECT_EQ(carousel_.rightArrow()->isVisible(), page < PromotionalScreen::pageCount - 1);
        for (int dot = 0; dot < PromotionalScreen::pageCount; ++dot)
            EXPECT_EQ(carousel_.dotColor(dot),
                      dot == page ? PromotionalScreen::currentDotColor() : PromotionalScreen::otherDotColor());
    }
    // A page begins at its index times the viewport's width: with a viewport 400 wide, page 2 is
    // at 800.
    bool scrolledTo(int page) {
        return waitUntil([&] { return scroll() == page * pageWidth(); }, std::chrono::seconds(3));
    }

    // Must stay before carousel_: members are built in this order, and the carousel reads its
    // texts from the bundle.
    AppBundle bundle_;
    PromotionalScreen carousel_;
};

TEST_F(PromotionalScreenTest, TheArrowsMoveOnePageAtATimeAndTheDotsFollow) {
    expectPage(0);
    EXPECT_EQ(carousel_.pageTitle(0)->text(), "Reclaim Your Privacy");
    const struct {
        // The repeated 2 and the repeated 0 press the arrow once more at either end, where the
        // page must not change.
        bool right;
        int page;
    } steps[] = {{true, 1}, {true, 2}, {true, 2}, {false, 1}, {false, 0}, {false, 0}};
    for (const auto& step : steps) {
        (step.right ? carousel_.rightArrow() : carousel_.leftArrow())->click();
        expectPage(step.page);
        EXPECT_TRUE(scrolledTo(step.page));
    }
}

TEST_F(PromotionalScreenTest, TheScrollTakesItsTimeAndTheWheelMovesNothing) {
    // Taken before the call, so the measured time covers the whole scroll. The bound of 300 ms
    // sits below the scroll's 0.4 s to leave room for timer inaccuracy.
    const auto started = std::chrono::steady_clock::now();
    carousel_.showNextPage();
    QApplication::processEvents();
    EXPECT_LT(scroll(), pageWidth()) << "not there at once";
    ASSERT_TRUE(scrolledTo(1));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

    auto* viewport = carousel_.collectionView()->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    // Two notches each way sideways, the direction the strip scrolls in, then a vertical turn,
    // which Qt views may also turn into horizontal scrolling.
    for (const QPoint delta : {QPoint(-240, 0), QPoint(240, 0), QPoint(0, -240)}) {
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QApplication::processEvents();
        EXPECT_EQ(scroll(), pageWidth());
        EXPECT_EQ(carousel_.currentIndex(), 1);
    }
}

TEST_F(PromotionalScreenTest, ReturningToTheFirstPageLeavesTheStripWhereItWas) {
    carousel_.showNextPage();
    // Called while the first scroll is still under way; the strip must nevertheless end on page 2.
    carousel_.showNextPage();
    ASSERT_TRUE(scrolledTo(2));
    carousel_.resetToFirstPage();
    expectPage(0);
    EXPECT_EQ(scroll(), 2 * pageWidth()) << "the strip stays";
    // The next step counts from the reset index, not from the strip: the page becomes 1, and the
    // strip runs back from page 2 to reach it.
    carousel_.rightArrow()->click();
    expectPage(1);
    EXPECT_TRUE(scrolledTo(1));
}

}  // namespace
}  // namespace korvex::test
