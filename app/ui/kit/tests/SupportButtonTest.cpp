/*
 * Checks how SupportButton paints itself, reading the result from the button's appkit::Layer. One
 * test moves the selection through a group with SupportButton::select, the other follows the
 * corner radius through changes of setRound and setRoundCorners.
 */
#include "kit/SupportButton.h"

#include "appkit/Layer.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

const QColor frame = QColor::fromRgbF(0.272F, 0.293F, 0.483F, 1.0F);

TEST(SupportButtonTest, SelectingOneOfAGroupPaintsItsColourAndDropsItsBorder) {
    SupportButton faq;
    SupportButton ticket;
    SupportButton bare;  // no colours: only the border tells the looks apart
    for (auto* button : {&faq, &ticket}) {
        button->setSelectedColor(QColor(Qt::blue));
        button->setDeselectedColor(QColor(Qt::gray));
    }
    const std::vector<SupportButton*> group = {&faq, &ticket, &bare};

    struct Case {
        const SupportButton* selected;
    };
    // The same three buttons go through all four steps, so each step must also undo the one
    // before. The null case selects none, which gives every button its border back.
    for (const auto& step : {Case{&ticket}, Case{&faq}, Case{&bare}, Case{nullptr}}) {
        SupportButton::select(group, step.selected);
        for (auto* button : group) {
            const bool chosen = button == step.selected;
            const auto& layer = appkit::Layer::of(*button);
            const QColor expected = button == &bare ? QColor(Qt::transparent)
                                    : chosen        ? QColor(Qt::blue)
                                                    : QColor(Qt::gray);
            EXPECT_EQ(layer.backgroundColor(), expected);
            EXPECT_EQ(button->currentColor(), expected);
            EXPECT_EQ(layer.borderWidth(), chosen ? 0.0 : 1.0);
            EXPECT_EQ(layer.borderColor(), chosen ? QColor(Qt::transparent) : frame);
        }
    }
}

TEST(SupportButtonTest, TurningRoundCornersOffKeepsTheRadiusApplied) {
    SupportButton button;
    button.setRound(8);
    button.setRoundCorners(true);
    // The radius of 8 was applied when corners were turned on. Neither the later 20 nor switching
    // corners off touches it, so the layer still reads 8 and not 20 or 0.
    button.setRound(20);
    button.setRoundCorners(false);
    EXPECT_EQ(appkit::Layer::of(button).cornerRadius(), 8.0);
    EXPECT_FALSE(button.roundCorners());
}

}  // namespace
}  // namespace korvex
