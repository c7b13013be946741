/*
 * Checks the corner radius, background colour and gradient that CustomButton puts on its layer,
 * including what stays in place after a setting is turned off.
 */
#include "kit/CustomButton.h"

#include "appkit/Layer.h"

#include <gtest/gtest.h>

#include <QImage>

namespace korvex {
namespace {

// The radius is worked out once, when the flag is set: 40 / 10 = 4. Growing to 80 does not make it
// 8, and clearing the flag does not reset it.
TEST(CustomButtonTest, RoundCornersTakesATenthOfTheHeightAtThatMoment) {
    CustomButton button;
    button.resize(120, 40);
    button.setRoundCorners(false);
    EXPECT_EQ(appkit::Layer::of(button).cornerRadius(), 0.0);
    button.setProperty("roundCorners", true);
    EXPECT_DOUBLE_EQ(appkit::Layer::of(button).cornerRadius(), 4.0);
    button.resize(120, 80);
    EXPECT_DOUBLE_EQ(appkit::Layer::of(button).cornerRadius(), 4.0);
    button.setRoundCorners(false);
    EXPECT_DOUBLE_EQ(appkit::Layer::of(button).cornerRadius(), 4.0);
}

TEST(CustomButtonTest, BackgroundColourIsPaintedAndCleared) {
    CustomButton button;
    button.resize(60, 20);
    button.setBackgroundColor(QColor(0, 200, 0));
    EXPECT_EQ(QColor(button.grab().toImage().pixel(30, 2)), QColor(0, 200, 0));
    // An invalid QColor removes the layer's colour instead of painting one.
    button.setBackgroundColor(QColor());
    EXPECT_FALSE(appkit::Layer::of(button).backgroundColor());
}

// Enabling twice must leave one gradient, and disabling afterwards does not remove it. The colours
// are sampled 2 pixels from either side.
TEST(CustomButtonTest, GradientRunsBlueLeftToRightAndIsAddedOnce) {
    CustomButton button;
    button.resize(200, 40);
    button.setEnableGradient(true);
    button.setEnableGradient(true);
    button.setEnableGradient(false);

    // One gradient on the view itself; no extra child views pile up.
    ASSERT_TRUE(appkit::Layer::of(button).gradient());
    EXPECT_TRUE(button.findChildren<QWidget*>().isEmpty());

    const QImage image = button.grab().toImage();
    const QColor left(image.pixel(2, 3));
    const QColor right(image.pixel(197, 3));
    EXPECT_GT(left.blue(), 230);
    EXPECT_GT(right.green(), left.green()) << "greener towards the right";
}

}  // namespace
}  // namespace korvex
