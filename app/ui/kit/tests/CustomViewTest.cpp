/*
 * Checks how the custom view classes turn their properties into layer state: rounded corners,
 * fills, borders, shadows and gradients. A parameter table runs the top and bottom corner flags
 * through several classes, whose rules differ, and separate tests cover properties that take
 * effect only later or not at all. Some results depend on the order of the setters, because a
 * class may apply a stored value only when another property changes.
 */
#include "kit/CustomView.h"

#include "appkit/Color.h"
#include "appkit/Layer.h"
#include "kit/CustomBoxView.h"
#include "kit/CustomBoxView2.h"
#include "kit/CustomGradientView.h"
#include "kit/CustomImageView.h"
#include "kit/CustomStackView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <functional>
#include <optional>

namespace korvex {
namespace {

// The corner state read from a layer. In the mask 12 stands for the two top corners, 3 for the two
// bottom ones and 15 for all four.
struct Corners {
    double radius;
    unsigned mask;
    bool operator==(const Corners&) const = default;
};

Corners corners(QWidget& view) {
    auto& layer = appkit::Layer::of(view);
    return {layer.cornerRadius(), layer.maskedCorners()};
}

struct CornerCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>(bool top, bool bottom)> make;
    bool top;
    bool bottom;
    Corners expected;
};

class CornerGroupTest : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerGroupTest, FlagsChooseTheRoundedCorners) {
    const auto& c = GetParam();
    auto view = c.make(c.top, c.bottom);
    EXPECT_EQ(corners(*view), c.expected) << c.name << " top " << c.top << " bottom " << c.bottom;
}

// Sets the flags through Qt's property system, which also proves that the names are declared: an
// undeclared name would only create a dynamic property with no effect. A false flag is never set,
// so those cases show the default.
template <class View>
std::unique_ptr<QWidget> makeRounded(bool top, bool bottom) {
    auto view = std::make_unique<View>();
    view->setProperty("cornerRadius", 8.0);
    if (top) {
        view->setProperty("topCorners", true);
    }
    if (bottom) {
        view->setProperty("bottomCorners", true);
    }
    return view;
}

// Calls both setters even for false, unlike makeRounded, because this class starts with all
// corners rounded and false has to be applied.
std::unique_ptr<QWidget> makeBox2(bool top, bool bottom) {
    auto view = std::make_unique<CustomBoxView2>();
    view->setTopCorners(top);
    view->setBottomCorners(bottom);
    return view;
}

std::unique_ptr<QWidget> makeBox2Untouched(bool, bool) {
    return std::make_unique<CustomBoxView2>();
}

// The image view rounds only inside its shadow routine.
std::unique_ptr<QWidget> makeImage(bool top, bool bottom) {
    auto view = std::make_unique<CustomImageView>();
    view->setTopCorners(top);
    view->setBottomCorners(bottom);
    // Comes last so that the corner flags are already in place when the shadow routine does the
    // rounding.
    view->setShouldAddShadow(true);
    return view;
}

// The classes disagree when both flags are on: the plain view rounds only the top (12), while the
// stack rounds all four (15). With neither flag, the view and the stack round all corners, and the
// image view keeps radius 0.
INSTANTIATE_TEST_SUITE_P(
    Views, CornerGroupTest,
    ::testing::Values(CornerCase{"view", makeRounded<CustomView>, true, false, {8, 12}},
                      CornerCase{"view", makeRounded<CustomView>, false, true, {8, 3}},
                      CornerCase{"view", makeRounded<CustomView>, true, true, {8, 12}},
                      CornerCase{"view", makeRounded<CustomView>, false, false, {8, 15}},
                      CornerCase{"stack", makeRounded<CustomStackView>, true, false, {8, 12}},
                      CornerCase{"stack", makeRounded<CustomStackView>, false, true, {8, 3}},
                      CornerCase{"stack", makeRounded<CustomStackView>, true, true, {8, 15}},
                      CornerCase{"stack", makeRounded<CustomStackView>, false, false, {8, 15}},
                      CornerCase{"box2 default", makeBox2Untouched, true, true, {12, 15}},
                      CornerCase{"box2", makeBox2, true, false, {12, 12}},
                      CornerCase{"box2", makeBox2, false, true, {12, 3}},
                      CornerCase{"box2", makeBox2, false, false, {12, 3}},
                      CornerCase{"image", makeImage, true, true, {30, 15}},
                      CornerCase{"image", makeImage, true, false, {30, 12}},
                      CornerCase{"image", makeImage, false, true, {30, 3}},
                      CornerCase{"image", makeImage, false, false, {0, 15}}));

// Clearing the top flag leaves only the bottom rounded, mask 3. Clearing the bottom flag then
// matches no rounding rule, so mask 3 remains.
TEST(CornerGroupTest, SquareBox2WithNeitherFlagFromTheStart) {
    CustomBoxView2 box;
    box.setTopCorners(false);
    box.setBottomCorners(false);
    EXPECT_EQ(corners(box), (Corners{12, 3})) << "the last rounding stays; nothing changes";
    CustomImageView image;
    EXPECT_EQ(corners(image), (Corners{0, 15})) << "no shadow, square corners";
}

// The left flag can be set on each of these classes, but neither radius nor mask may move.
TEST(CornerGroupTest, LeftCornersNeverChangeCorners) {
    CustomStackView stack;
    stack.setCornerRadius(5);
    stack.setTopCorners(true);
    const Corners before = corners(stack);
    stack.setLeftCorners(true);
    EXPECT_EQ(corners(stack), before);
    CustomBoxView2 box;
    box.setLeftCorners(true);
    EXPECT_EQ(corners(box), (Corners{12, 15}));
    CustomImageView image;
    image.setShouldAddShadow(true);
    image.setLeftCorners(true);
    EXPECT_EQ(corners(image), (Corners{30, 15}));
}

TEST(CustomViewTest, BackgroundAndBorderReachTheLayer) {
    CustomView view;
    view.resize(50, 50);
    view.setBackgroundColor(QColor(20, 40, 60));
    view.setBorderWidth(2);
    view.setBorderColor(QColor(250, 0, 0));
    const QImage image = view.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(25, 25)), QColor(20, 40, 60));
    // The point at x = 0 lies inside the 2-wide border, whereas the centre pixel above shows the
    // fill.
    EXPECT_EQ(QColor(image.pixel(0, 25)).red(), 250);
    view.setBackgroundColor(QColor());
    EXPECT_FALSE(appkit::Layer::of(view).backgroundColor());
}

// The colour passed in is ignored; each call looks up "BottomColor" afresh, so a catalogue without
// it clears the fill. The catalogue is process-wide, which is why the last line puts the real one
// back.
TEST(CustomBoxView2Test, PaintsTheNamedColourWhateverItsOwnBackground) {
    appkit::Color::setCatalogFile(KORVEX_RESOURCES_DIR "/colors.json");
    CustomBoxView2 box;
    box.setBackgroundColor(QColor(255, 0, 0));
    EXPECT_EQ(appkit::Layer::of(box).backgroundColor(), appkit::Color::named("BottomColor"));
    // Rules out that the comparison above passed only because both sides were empty.
    ASSERT_TRUE(appkit::Layer::of(box).backgroundColor());

    appkit::Color::setCatalogFile("/nonexistent/colors.json");
    box.setBackgroundColor(QColor(255, 0, 0));
    EXPECT_FALSE(appkit::Layer::of(box).backgroundColor()) << "no such colour clears it";
    appkit::Color::setCatalogFile(KORVEX_RESOURCES_DIR "/colors.json");
}

TEST(CustomBoxView2Test, ShadowsArePreset) {
    CustomBoxView2 box;
    box.setIsAddShadow(false);
    EXPECT_FALSE(appkit::Layer::of(box).shadow());
    box.setIsAddShadow(true);
    const auto shadow = appkit::Layer::of(box).shadow();
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->radius, 20);
    EXPECT_EQ(shadow->offset, QSizeF(0, 0));
    EXPECT_NEAR(shadow->color.alphaF(), 0.08, 0.01);

    CustomBoxView plain;
    plain.setIsAddShadow(true);
    EXPECT_TRUE(appkit::Layer::of(plain).shadow());
    EXPECT_EQ(appkit::Layer::of(plain).borderWidth(), 0.5);
}

// The first shadow rounds with the default radius of 30. Setting 20 only stores the value; it
// reaches the layer when setShadowRadius runs the shadow routine again. Border width, in contrast,
// is applied at once, even without a shadow.
TEST(CustomImageViewTest, CornersKeepTheRadiusOfTheLastShadow) {
    CustomImageView view;
    view.setShouldAddShadow(true);
    view.setCornerRadius(20);
    EXPECT_EQ(corners(view).radius, 30.0);
    view.setShadowRadius(7);
    EXPECT_EQ(corners(view).radius, 20.0);
    EXPECT_EQ(appkit::Layer::of(view).shadow()->radius, 7.0);

    CustomImageView quiet;
    quiet.setShadowRadius(9);
    EXPECT_FALSE(appkit::Layer::of(quiet).shadow()) << "shadow properties wait for shouldAddShadow";
    quiet.setBorderWidth(3);
    EXPECT_EQ(appkit::Layer::of(quiet).borderWidth(), 3.0);
}

TEST(CustomGradientViewTest, KeepsOneGradientOverManyDraws) {
    CustomGradientView bare;
    bare.resize(40, 40);
    (void)bare.grab();
    // Uses existing() because of() would create the very layer whose absence is being checked.
    EXPECT_EQ(appkit::Layer::existing(bare), nullptr) << "without a layer drawing adds nothing";

    CustomGradientView view;
    view.resize(40, 100);
    view.setCornerRadius(6);
    // Gives the view a layer before the draws; the repeated grabs must then leave one gradient of
    // two colours instead of adding more each time.
    auto& layer = appkit::Layer::of(view);
    for (int i = 0; i < 5; ++i) {
        (void)view.grab();
    }
    ASSERT_TRUE(layer.gradient());
    EXPECT_EQ(layer.gradient()->colors.size(), 2);
    EXPECT_EQ(layer.cornerRadius(), 6.0);
    EXPECT_TRUE(layer.masksToBounds());

    // Sampled close to both ends of the 100-pixel height, where red should have fallen from about
    // 0.27 to 0.22; the tolerance allows for not being exactly at the edge.
    const QImage image = view.grab().toImage();
    const QColor top(image.pixel(20, 2));
    const QColor bottom(image.pixel(20, 97));
    EXPECT_NEAR(top.redF(), 0.27, 0.03) << "the first colour is at the top";
    EXPECT_NEAR(bottom.redF(), 0.22, 0.03);
}

}  // namespace
}  // namespace korvex
