#include "kit/SupportButton.h"

#include "appkit/Layer.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <cmath>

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

// The selected fill is a fixed lavender: its text stays dark in the dark appearance, and a
// deselected button's text follows the appearance again.
TEST(SupportButtonTest, TheSelectedFillKeepsItsTextReadableInTheDarkAppearance) {
    QWidget dark;
    QPalette palette = dark.palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    dark.setPalette(palette);
    auto* settings = new SupportButton("Settings", &dark);
    auto* support = new SupportButton("Support", &dark);
    for (auto* button : {settings, support}) {
        button->setSelectedColor(QColor(0xb9, 0xc0, 0xff));
        button->setDeselectedColor(std::nullopt);
    }
    SupportButton::select({settings, support}, settings);
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](QColor a, QColor b) {
        const double x = luminance(a), y = luminance(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    EXPECT_GE(contrast(settings->palette().color(QPalette::ButtonText), QColor(0xb9, 0xc0, 0xff)), 4.5);
    EXPECT_EQ(support->palette().color(QPalette::ButtonText), QColor(Qt::white));
    SupportButton::select({settings, support}, support);
    EXPECT_EQ(settings->palette().color(QPalette::ButtonText), QColor(Qt::white)) << "back to the appearance's text";
}

TEST(SupportButtonTest, TurningRoundCornersOffKeepsTheRadiusApplied) {
    SupportButton button;
    button.setRound(8);
    button.setRoundCorners(true);
    button.setRound(20);
    button.setRoundCorners(false);
    EXPECT_EQ(appkit::Layer::of(button).cornerRadius(), 8.0);
    EXPECT_FALSE(button.roundCorners());
}

}  // namespace
}  // namespace korvex
