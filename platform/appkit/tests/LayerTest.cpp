/*
 * Paints small widgets through their Layer, grabs them into an image and judges the drawing by
 * single pixels. The parameterised test checks which corners a mask rounds, and the plain test
 * checks border and gradient. Both draw through widget.grab(), so no window has to be shown.
 */
#include "appkit/Layer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

namespace appkit {
namespace {

struct CornerCase {
    // Values 1 and 2 stand for the bottom corners, 4 and 8 for the top ones, so 12 rounds the top
    // pair and 3 the bottom pair.
    unsigned mask;
    bool topLeft, topRight, bottomLeft, bottomRight;  // rounded (transparent at the tip)
};

class LayerCornerTest : public ::testing::TestWithParam<CornerCase> {};

TEST_P(LayerCornerTest, RoundsExactlyTheMaskedCorners) {
    const auto c = GetParam();
    QWidget widget;
    widget.resize(80, 60);
    auto& layer = Layer::of(widget);
    layer.setBackgroundColor(QColor(200, 30, 30));
    layer.setCornerRadius(20);
    layer.setMaskedCorners(c.mask);
    const QImage image = widget.grab().toImage();

    // A pixel at the very tip of a rounded corner stays empty; the centre is always filled.
    const auto filled = [&](int x, int y) {
        // QColor drops the pixel's alpha here, so the fill 200, 30, 30 is recognised by high red
        // and low green.
        const QColor p(image.pixel(x, y));
        return p.red() > 150 && p.green() < 100;
    };
    EXPECT_TRUE(filled(40, 30));
    // With radius 20 the arc's centre is (20, 20); pixel (1, 1) lies about 26 from it and so falls
    // outside the arc.
    EXPECT_EQ(filled(1, 1), !c.topLeft);
    EXPECT_EQ(filled(78, 1), !c.topRight);
    EXPECT_EQ(filled(1, 58), !c.bottomLeft);
    EXPECT_EQ(filled(78, 58), !c.bottomRight);
}

INSTANTIATE_TEST_SUITE_P(Masks, LayerCornerTest,
                         ::testing::Values(CornerCase{12, true, true, false, false},
                                           CornerCase{3, false, false, true, true},
                                           CornerCase{15, true, true, true, true},
                                           CornerCase{0, false, false, false, false},
                                           CornerCase{minXMaxYCorner | maxXMinYCorner, true,
                                                      false, false, true}));

TEST(LayerTest, BorderIsDrawnInsideAndGradientFollowsUnitPoints) {
    QWidget widget;
    widget.resize(40, 100);
    auto& layer = Layer::of(widget);
    EXPECT_EQ(&layer, &Layer::of(widget));
    layer.setGradient(Gradient{{QColor(255, 0, 0), QColor(0, 0, 255)}, {0.0, 1.0}, {0.5, 1.0},
                               {0.5, 0.0}});
    layer.setBorderWidth(3);
    layer.setBorderColor(QColor(0, 255, 0));
    const QImage image = widget.grab().toImage();

    // A border of 3 covers x 0 to 2, so x 1 is pure green, while x 5 shows the gradient, which has
    // no green.
    EXPECT_EQ(QColor(image.pixel(1, 50)).green(), 255);
    EXPECT_EQ(QColor(image.pixel(5, 50)).green(), 0);
    // Start point (0.5, 1.0) is the top edge in AppKit's upward y.
    EXPECT_GT(QColor(image.pixel(20, 5)).red(), 200);
    EXPECT_GT(QColor(image.pixel(20, 94)).blue(), 200);
}

}  // namespace
}  // namespace appkit
