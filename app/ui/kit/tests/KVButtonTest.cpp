/*
 * Checks how the button reacts to hovering, clicking and restyling. Synthetic enter and leave
 * events go straight to a button inside a visible window, and the tests then look at its current
 * image, tracking area count, palette, cursor and layer. Hover handling works only while the
 * button has a tracking area, so the hover tests first create one through setHoverable or
 * updateTrackingArea.
 */
#include "kit/KVButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QPixmap>
#include <QWidget>

#include "appkit/Layer.h"

namespace korvex {
namespace {

// The tests tell images apart by cache key. Copies of a pixmap share the key, so an equal key
// means the button shows this very pixmap and not merely one of the same colour.
QPixmap solid(Qt::GlobalColor color) {
    QPixmap pixmap(8, 8);
    pixmap.fill(color);
    return pixmap;
}

// A shown, active window holding the button, so key-window tracking areas fire.
class KVButtonTest : public ::testing::Test {
protected:
    KVButtonTest() {
        window_.resize(200, 100);
        // The window is the parent and deletes the button, so the raw pointer needs no cleanup and
        // stays valid for the whole test.
        button_ = new KVButton(&window_);
        button_->setGeometry(10, 10, 80, 30);
        window_.show();
        QApplication::setActiveWindow(&window_);
    }

    // Delivered synchronously, so the result can be checked at once. The button sits at (10, 10),
    // so the local point (5, 5) is (15, 15) in the window.
    void hover() {
        QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
        QApplication::sendEvent(button_, &enter);
    }
    void leave() {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button_, &leave);
    }

    QWidget window_;
    KVButton* button_;
    QPixmap normal_ = solid(Qt::gray);
    QPixmap hovered_ = solid(Qt::blue);
};

// The count never exceeds one in these cases: enabling twice does not add a second area, and
// disabling with none present stays at zero.
TEST_F(KVButtonTest, TrackingAreaFollowsHoverableSettings) {
    struct Case {
        const char* name;
        std::vector<bool> settings;
        int areas;
    };
    const std::vector<Case> cases = {
        {"never set", {}, 0},
        {"true once", {true}, 1},
        {"true twice", {true, true}, 1},
        {"true then false", {true, false}, 0},
        {"false while none", {false}, 0},
        {"true, false, true", {true, false, true}, 1},
    };
    for (const auto& c : cases) {
        KVButton button;
        for (bool setting : c.settings) {
            button.setHoverable(setting);
        }
        EXPECT_EQ(button.trackingAreaCount(), c.areas) << c.name;
    }
}

TEST_F(KVButtonTest, FreshButtonIgnoresHoverUntilItHasATrackingArea) {
    button_->setNormalImage(normal_);
    button_->setHoverImage(hovered_);
    hover();
    EXPECT_TRUE(button_->image().isNull());

    button_->updateTrackingArea();
    // Pairs off the enter sent earlier, so the next hover starts from outside the button.
    leave();
    hover();
    EXPECT_EQ(button_->image().cacheKey(), hovered_.cacheKey());
    leave();
    EXPECT_EQ(button_->image().cacheKey(), normal_.cacheKey());
}

// The normal image is put up first, so a null image afterwards shows that hovering replaced it
// with the unset hover image and did not fall back to the normal one.
TEST_F(KVButtonTest, HoverWithoutHoverImageClearsTheImage) {
    button_->setNormalImage(normal_);
    button_->setImage(normal_);
    button_->setHoverable(true);
    hover();
    EXPECT_TRUE(button_->image().isNull());
}

TEST_F(KVButtonTest, RevertingClickShowsNormalImageBeforeTheAction) {
    button_->setNormalImage(normal_);
    button_->setHoverImage(hovered_);
    button_->setHoverable(true);
    hover();
    qint64 seenByAction = 0;
    // Reads the image while the click is being handled. The order matters here: checking after
    // click() returns could not tell whether the image changed before or after the action ran.
    QObject::connect(button_, &QPushButton::clicked, [&] { seenByAction = button_->image().cacheKey(); });

    button_->click();
    EXPECT_EQ(seenByAction, hovered_.cacheKey()) << "without revertOnClick the hover image stays";

    // The pointer has not left, so the hover image is still up when the second click starts and
    // the change to the normal image can only come from the click.
    button_->setRevertOnClick(true);
    button_->click();
    EXPECT_EQ(seenByAction, normal_.cacheKey());
}

TEST_F(KVButtonTest, TitleColourSurvivesTitleChanges) {
    button_->setTitle(QStringLiteral("Add"));
    button_->setTitleColor(QColor(200, 20, 20));
    button_->setTitle(QStringLiteral("Remove"));
    EXPECT_EQ(button_->title(), QStringLiteral("Remove"));
    EXPECT_EQ(button_->palette().color(QPalette::ButtonText), QColor(200, 20, 20));

    // Set through the property system, as interface files do.
    button_->setProperty("title", QStringLiteral("Again"));
    EXPECT_EQ(button_->text(), QStringLiteral("Again"));
    EXPECT_EQ(button_->palette().color(QPalette::ButtonText), QColor(200, 20, 20));
}

TEST_F(KVButtonTest, CornerRadiusCursorAndBackgroundTakeEffectWhenSet) {
    // A plain button has no layer; setting the radius creates it. Later lines dereference the
    // layer without checking, which relies on it staying in place.
    EXPECT_EQ(appkit::Layer::existing(*button_), nullptr);
    button_->setProperty("cornerRadius", 6.0);
    ASSERT_NE(appkit::Layer::existing(*button_), nullptr);
    EXPECT_EQ(appkit::Layer::existing(*button_)->cornerRadius(), 6.0);

    button_->setPointingHandCursor(true);
    EXPECT_EQ(button_->cursor().shape(), Qt::PointingHandCursor);
    button_->setPointingHandCursor(false);
    EXPECT_EQ(button_->cursor().shape(), Qt::ArrowCursor);

    button_->setBackgroundColor(QColor(10, 20, 30));
    EXPECT_EQ(appkit::Layer::existing(*button_)->backgroundColor(), QColor(10, 20, 30));
    // An invalid colour removes the background, leaving the layer with no colour at all.
    button_->setBackgroundColor(QColor());
    EXPECT_FALSE(appkit::Layer::existing(*button_)->backgroundColor());
}

}  // namespace
}  // namespace korvex
