/*
 * Keeps two sets of title colour, background and icon, and copies one of them onto the button
 * whenever the selection is set. The count is drawn by a child badge that exists only while the
 * count is at least 1. The colour setters only store, so applySelection() has to run after them
 * before a new colour shows, while an image set for the state in force appears at once.
 */
#include "kit/TabButton.h"

#include "appkit/Layer.h"

#include <QFrame>
#include <QLabel>

namespace korvex {
namespace {
constexpr int badgeSide = 22;
constexpr int badgeTrailingInset = 10;
}  // namespace

TabButton::TabButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
}

void TabButton::setSelected(bool selected) {
    selected_ = selected;
    applySelection();
}

void TabButton::setLeadingImage(const QPixmap& image) {
    leadingImage_ = image;
    if (!selected_) {
        setImage(image);
    }
}

void TabButton::setSelectedLeadingImage(const QPixmap& image) {
    selectedLeadingImage_ = image;
    if (selected_) {
        setImage(image);
    }
}

void TabButton::setCount(int count) {
    count_ = count;
    updateCountBadge();
}

void TabButton::setImage(const QPixmap& image) {
    image_ = image;
    setIcon(image.isNull() ? QIcon() : QIcon(image));
    // The icon takes the logical size: a 32 by 32 pixmap with device ratio 2 gives a 16 by 16
    // icon.
    if (!image.isNull()) {
        setIconSize(image.deviceIndependentSize().toSize());
    }
}

QColor TabButton::appliedTitleColor() const {
    return palette().color(QPalette::ButtonText);
}

void TabButton::applySelection() {
    // AppKit's points are pixels at 1x, so the kit's font sizes are given in pixels.
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(selected_ ? QFont::Medium : QFont::Normal);
    setFont(font);
    applyTitleColor(selected_ ? selectedTitleColor_ : titleColor_);
    appkit::Layer::of(*this).setBackgroundColor(selected_ ? selectedBackgroundColor_ : backgroundColor_);
    setImage(selected_ ? selectedLeadingImage_ : leadingImage_);
}

void TabButton::applyTitleColor(const QColor& color) {
    auto palette = this->palette();
    for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
        palette.setColor(role, color);
    }
    setPalette(palette);
}

void TabButton::updateCountBadge() {
    if (count_ < 1) {
        delete boxCount_;
        // The label is the box's child, so it is already gone here and its QPointer is null; a raw
        // pointer would be deleted twice.
        delete labelCount_;
        return;
    }
    if (!boxCount_) {
        delete boxRedDot_;
        boxCount_ = new QFrame(this);
        boxCount_->setFrameShape(QFrame::NoFrame);
        // Clicks on the badge reach the button below it.
        boxCount_->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto& layer = appkit::Layer::of(*boxCount_);
        layer.setCornerRadius(badgeSide / 2.0);
        layer.setBackgroundColor(QColor(255, 59, 48));
        labelCount_ = new QLabel(boxCount_);
        labelCount_->setAlignment(Qt::AlignCenter);
        // Inside a button a label takes the button's text role, so every text role is white.
        auto palette = labelCount_->palette();
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
            palette.setColor(role, Qt::white);
        }
        labelCount_->setPalette(palette);
        QFont font = labelCount_->font();
        font.setPixelSize(15);
        labelCount_->setFont(font);
        // A child added to a parent already on screen stays hidden until shown; the label appears
        // with its box.
        boxCount_->show();
        placeBadge();
    }
    labelCount_->setText(QString::number(count_));
}

void TabButton::placeBadge() {
    if (!boxCount_) {
        return;
    }
    // In a 200 by 40 button the badge lands at x 168, y 9.
    boxCount_->setGeometry(width() - badgeTrailingInset - badgeSide, (height() - badgeSide) / 2, badgeSide,
                           badgeSide);
    labelCount_->setGeometry(0, 0, badgeSide, badgeSide);
    boxCount_->raise();
}

void TabButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeBadge();
}

}  // namespace korvex
