/*
 * Tests the small text widgets of the kit: the field cell's geometry and placeholder colour, the
 * insertion point colour, the focus hooks, line spacing and the toast's label. Most checks read
 * accessors or palettes directly. The focus test needs a shown and active window with events
 * processed between steps, and it looks at rendered pixels to prove that the colour is really
 * drawn.
 */
#include "kit/CustomTextField.h"

#include "appkit/Window.h"
#include "kit/KVTextField.h"
#include "kit/KVTextFieldCell.h"
#include "kit/SpaceTextView.h"
#include "kit/ToastView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace korvex {
namespace {

TEST(KVTextFieldCellTest, DrawingRectCentresShorterText) {
    struct Case {
        QRectF base;
        double content;
        QRectF expected;
    };
    // Shorter text is centred: 10 + (40 - 16) / 2 = 22. Text as tall as the base or taller leaves
    // the rectangle alone, so the offset never turns negative. Half pixels are kept, as (17 - 16)
    // / 2 = 0.5 shows.
    const std::vector<Case> cases = {
        {{5, 10, 100, 40}, 16, {5, 22, 100, 16}},
        {{5, 10, 100, 40}, 40, {5, 10, 100, 40}},
        {{5, 10, 100, 40}, 55, {5, 10, 100, 40}},
        {{0, 0, 80, 17}, 16, {0, 0.5, 80, 16}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KVTextFieldCell::drawingRect(c.base, c.content), c.expected) << c.content;
    }
}

TEST(KVTextFieldCellTest, PlaceholderColourAppliesOnlyForAColour) {
    QLineEdit field;
    const QColor before = field.palette().color(QPalette::PlaceholderText);
    auto* cell = new KVTextFieldCell(field);
    // An invalid QColor means no colour and must leave the palette as it was.
    cell->setPlaceholderTextColor(QColor());
    EXPECT_EQ(field.palette().color(QPalette::PlaceholderText), before);
    cell->setProperty("placeholderTextColor", QColor(1, 200, 3));
    EXPECT_EQ(field.palette().color(QPalette::PlaceholderText), QColor(1, 200, 3));
    EXPECT_TRUE(field.placeholderText().isEmpty());
}

TEST(KVTextFieldTest, CursorColourNeedsAnAppWindow) {
    {
        // Without an appkit::Window around it the field does not take the colour, and the accessor
        // keeps returning an invalid one.
        KVTextField field;
        field.setCursorColor(QColor(255, 0, 0));
        EXPECT_FALSE(field.insertionPointColor().isValid());
    }
    appkit::Window window;
    KVTextField field(&window);
    field.setCursorColor(QColor());
    EXPECT_FALSE(field.insertionPointColor().isValid());
    field.setCursorColor(QColor(255, 0, 0));
    EXPECT_EQ(field.insertionPointColor(), QColor(255, 0, 0));
}

TEST(CustomTextFieldTest, FocusRunsHooksAndDrawsAWhiteInsertionPoint) {
    appkit::Window window;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* other = new QLineEdit;
    auto* field = new CustomTextField;
    layout->addWidget(other);
    layout->addWidget(field);
    window.setContentView(content);
    std::vector<std::string> heard;
    field->onFocus = [&] { heard.push_back("focus"); };
    field->onUnfocus = [&] { heard.push_back("unfocus"); };
    auto palette = field->palette();
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    field->setPalette(palette);
    window.show();
    // Qt hands keyboard focus only to widgets in the active window, so without this the hooks
    // would not run.
    QApplication::setActiveWindow(&window);

    field->setFocus();
    QApplication::processEvents();
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(heard, (std::vector<std::string>{"focus", "unfocus"}));
    EXPECT_EQ(field->insertionPointColor(), QColor(Qt::white));

    // Black on black: the only white is the insertion point.
    field->setFocus();
    QApplication::processEvents();
    const QImage image = field->grab().toImage();
    bool white = false;
    // The caret crosses the middle row, so one scan line is enough to find it.
    for (int x = 0; x < image.width() && !white; ++x) {
        white = QColor(image.pixel(x, image.height() / 2)) == QColor(Qt::white);
    }
    EXPECT_TRUE(white);
}

TEST(SpaceTextViewTest, SpacingAppliesOnlyWhenSet) {
    SpaceTextView view;
    view.setStringValue(QStringLiteral("one <two>\nthree"));
    // With no spacing set the text goes to the label untouched. Once spacing is set it becomes
    // HTML, so angle brackets must be escaped and newlines turned into breaks.
    EXPECT_FALSE(view.appliedLineSpacing());
    EXPECT_EQ(view.text(), QStringLiteral("one <two>\nthree"));

    view.setProperty("spaceBetweenLines", 22.0);
    EXPECT_EQ(view.appliedLineSpacing(), 22.0);
    EXPECT_TRUE(view.text().contains(QStringLiteral("line-height:22px")));
    EXPECT_TRUE(view.text().contains(QStringLiteral("one &lt;two&gt;<br>three")));
    view.setStringValue(QStringLiteral("four"));
    // stringValue gives back the raw text, not the HTML, and the spacing set earlier carries over
    // to new text.
    EXPECT_EQ(view.stringValue(), QStringLiteral("four"));
    EXPECT_TRUE(view.text().contains(QStringLiteral("line-height:22px")));
}

TEST(ToastViewTest, LongMessageKeepsItsMarginInsideTheBubble) {
    struct Case {
        QString message;
        QSize size;
    };
    // The second message, 200 letters at 14 pixels, is far wider than the 160 pixel toast, so the
    // label has to be held back by the margins.
    for (const auto& c : {Case{QStringLiteral("Copied"), {160, 40}},
                          Case{QString(200, QLatin1Char('w')), {160, 40}}}) {
        ToastView toast;
        toast.setup(c.message);
        toast.resize(c.size);
        toast.show();
        const QRect label = toast.messageLabel().geometry();
        EXPECT_GE(label.left(), ToastView::margin);
        // QRect::right() is left + width - 1, so 1 is added to get the true edge.
        EXPECT_LE(label.right() + 1, c.size.width() - ToastView::margin);
        // One pixel of difference is allowed, since an odd remainder cannot be split evenly.
        EXPECT_LE(std::abs(label.left() - (c.size.width() - 1 - label.right())), 1) << "centred";
        EXPECT_EQ(toast.messageLabel().text(), c.message);
        EXPECT_EQ(toast.messageLabel().font().pixelSize(), 14);
        EXPECT_EQ(toast.messageLabel().palette().color(QPalette::WindowText), QColor(Qt::white));
    }
}

}  // namespace
}  // namespace korvex
