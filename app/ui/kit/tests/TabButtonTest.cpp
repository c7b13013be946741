/*
 * Drives TabButton, CustomTabView and the view tag helpers without an application window, and
 * reads the outcome from widget state and appkit::Layer. For TabButton the tests follow the count
 * badge and the two looks, selected and not, whose colours are stored first and applied when the
 * selection is set. CustomTabView finds its title and marker by tag, so the search order of
 * viewWithTag, tested last, matters to it.
 */
#include "kit/TabButton.h"

#include "appkit/Layer.h"
#include "kit/CustomTabView.h"
#include "kit/ViewTag.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

namespace korvex {
namespace {

QPixmap tabSolid(Qt::GlobalColor color) {
    QPixmap pixmap(8, 8);
    pixmap.fill(color);
    return pixmap;
}

TEST(TabButtonTest, BadgeFollowsTheCount) {
    struct Step {
        int count;
        bool badge;
        const char* text;
    };
    // Zero and negative counts both mean no badge. The steps run on one button, so they also cover
    // the badge going away and coming back.
    const std::vector<Step> steps = {{0, false, ""}, {-2, false, ""}, {3, true, "3"},
                                     {12, true, "12"}, {0, false, ""}, {1, true, "1"}};
    TabButton button;
    button.resize(120, 40);
    QFrame* first = nullptr;
    for (const auto& step : steps) {
        // Goes through the Qt property by name, so this also fails if the property is renamed or
        // loses its setter.
        button.setProperty("count", step.count);
        ASSERT_EQ(button.boxCount() != nullptr, step.badge) << "count " << step.count;
        if (!step.badge) {
            EXPECT_EQ(button.labelCount(), nullptr);
            // Once the count drops to zero the frame is gone, and a later badge may be a new
            // object. Reuse is checked only between neighbouring steps with a badge, here 3 and
            // 12.
            first = nullptr;
            continue;
        }
        EXPECT_EQ(button.labelCount()->text(), QString::fromUtf8(step.text));
        // The badge is 22 square, 10 from the right edge and centred vertically: x is 120 - 10 -
        // 22 = 88 and y is (40 - 22) / 2 = 9. A radius of 11, half the side, makes it a circle.
        EXPECT_EQ(button.boxCount()->geometry(), QRect(120 - 10 - 22, 9, 22, 22));
        EXPECT_EQ(appkit::Layer::of(*button.boxCount()).cornerRadius(), 11.0);
        EXPECT_EQ(button.labelCount()->palette().color(button.labelCount()->foregroundRole()), QColor(Qt::white));
        if (first) {
            EXPECT_EQ(button.boxCount(), first) << "the badge is reused";
        }
        first = button.boxCount();
    }
}

TEST(TabButtonTest, BadgeStaysAtTheTrailingEdgeWhenResized) {
    TabButton button;
    button.resize(120, 40);
    // Qt holds back resize events for hidden widgets, so the button is shown first and the resize
    // below reaches it at once. The badge then moves to x 168 and y (60 - 22) / 2 = 19.
    button.show();
    button.setCount(5);
    button.resize(200, 60);
    EXPECT_EQ(button.boxCount()->geometry(), QRect(200 - 32, 19, 22, 22));
}

TEST(TabButtonTest, SelectionAppliesFontColourBackgroundAndImage) {
    const QPixmap plain = tabSolid(Qt::gray);
    const QPixmap chosen = tabSolid(Qt::red);
    struct Case {
        bool selected;
        bool withSelectedImage;
        QFont::Weight weight;
        QColor title;
        QColor background;
        bool image;
    };
    // The third case has no selected image: the button then shows none at all and does not fall
    // back to the plain one.
    const std::vector<Case> cases = {
        {true, true, QFont::Medium, QColor(1, 2, 3), QColor(40, 50, 60), true},
        {false, true, QFont::Normal, QColor(7, 8, 9), QColor(70, 80, 90), true},
        {true, false, QFont::Medium, QColor(1, 2, 3), QColor(40, 50, 60), false},
    };
    for (const auto& c : cases) {
        TabButton button;
        button.setTitleColor(QColor(7, 8, 9));
        button.setBackgroundColor(QColor(70, 80, 90));
        button.setSelectedTitleColor(QColor(1, 2, 3));
        button.setSelectedBackgroundColor(QColor(40, 50, 60));
        button.setLeadingImage(plain);
        if (c.withSelectedImage) {
            button.setSelectedLeadingImage(chosen);
        }
        // Set last, because the colour setters only store their values and the selection applies
        // them.
        button.setProperty("selected", c.selected);
        EXPECT_EQ(button.font().weight(), c.weight);
        EXPECT_EQ(button.font().pixelSize(), 12);
        EXPECT_EQ(button.appliedTitleColor(), c.title);
        EXPECT_EQ(appkit::Layer::of(button).backgroundColor(), c.background);
        EXPECT_EQ(!button.image().isNull(), c.image) << "selected " << c.selected;
    }
}

TEST(TabButtonTest, ColoursAreStoredUntilSelectionIsSetAgain) {
    TabButton button;
    button.setSelectedTitleColor(QColor(1, 2, 3));
    button.setSelected(true);
    // Changing a colour on a button that is already selected shows nothing until setSelected runs
    // again, and that call must work even though the value is still true.
    button.setSelectedTitleColor(QColor(9, 9, 9));
    button.setSelectedBackgroundColor(QColor(5, 5, 5));
    EXPECT_EQ(button.appliedTitleColor(), QColor(1, 2, 3));
    button.setSelected(true);
    EXPECT_EQ(button.appliedTitleColor(), QColor(9, 9, 9));
    EXPECT_EQ(appkit::Layer::of(button).backgroundColor(), QColor(5, 5, 5));
}

TEST(TabButtonTest, LeadingImagesShowOnlyInTheirOwnState) {
    TabButton button;
    const QPixmap plain = tabSolid(Qt::gray);
    const QPixmap chosen = tabSolid(Qt::red);
    button.setSelectedLeadingImage(chosen);
    EXPECT_TRUE(button.image().isNull());
    button.setLeadingImage(plain);
    // Copies of a QPixmap share their cache key, so equal keys prove that it is the same image and
    // not merely one that looks alike.
    EXPECT_EQ(button.image().cacheKey(), plain.cacheKey());
    button.setSelected(true);
    EXPECT_EQ(button.image().cacheKey(), chosen.cacheKey());
    button.setLeadingImage(tabSolid(Qt::blue));
    EXPECT_EQ(button.image().cacheKey(), chosen.cacheKey());
}

TEST(CustomTabViewTest, SelectionStylesTitleAndShowsMarker) {
    CustomTabView tab;
    auto* layout = new QHBoxLayout(&tab);
    auto* title = new QLabel(QStringLiteral("Favourites"));
    auto* marker = new QFrame;
    setTag(*title, 2);
    setTag(*marker, 1);
    // The title sits one level down inside inner, so the tab has to search below its direct
    // children to find it.
    auto* inner = new QWidget;
    auto* innerLayout = new QHBoxLayout(inner);
    innerLayout->addWidget(title);
    layout->addWidget(inner);
    layout->addWidget(marker);

    struct Case {
        bool selected;
        QColor colour;
        bool markerHidden;
    };
    for (const auto& c : {Case{true, QColor::fromRgbF(0.918, 0.129, 0.176), false},
                          Case{false, QColor::fromRgbF(0.522, 0.573, 0.694), true}}) {
        tab.setIsSelected(c.selected);
        EXPECT_EQ(title->palette().color(QPalette::WindowText), c.colour);
        EXPECT_EQ(title->font().weight(), QFont::Bold);
        EXPECT_EQ(title->font().pixelSize(), 12);
        // isHidden reads the marker's own state, so the tab does not have to be on screen for this
        // check.
        EXPECT_EQ(marker->isHidden(), c.markerHidden);
    }
    EXPECT_NE(appkit::Layer::existing(tab), nullptr);
}

TEST(ViewTagTest, FindsTheFirstTaggedDescendantDepthFirst) {
    QWidget root;
    auto* a = new QWidget(&root);
    auto* deep = new QWidget(a);
    auto* b = new QWidget(&root);
    setTag(*deep, 4);
    setTag(*b, 4);
    // Both deep and b carry tag 4. The search goes down through a before it turns to b, so deep
    // wins although b is nearer to the root.
    EXPECT_EQ(viewWithTag(root, 4), deep);
    EXPECT_EQ(viewWithTag(root, 9), nullptr);
    setTag(root, 9);
    // The root counts as a candidate too, not just its descendants.
    EXPECT_EQ(viewWithTag(root, 9), &root);
}

}  // namespace
}  // namespace korvex
