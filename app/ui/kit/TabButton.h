/*
 * Holds the state behind a tab button with two looks: colours and pixmaps for each, the flag that
 * picks between them, and the count behind the badge. The plain getters return what was stored,
 * while image() and appliedTitleColor() tell what the button carries now.
 */
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

class QFrame;
class QLabel;

namespace korvex {

// A tab-bar button with selected and unselected looks and a red numeric badge.
class TabButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabButton)
    Q_PROPERTY(bool selected READ selected WRITE setSelected)
    Q_PROPERTY(QColor titleColor READ titleColor WRITE setTitleColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QPixmap leadingImage READ leadingImage WRITE setLeadingImage)
    Q_PROPERTY(QColor selectedTitleColor READ selectedTitleColor WRITE setSelectedTitleColor)
    Q_PROPERTY(QColor selectedBackgroundColor READ selectedBackgroundColor WRITE setSelectedBackgroundColor)
    Q_PROPERTY(QPixmap selectedLeadingImage READ selectedLeadingImage WRITE setSelectedLeadingImage)
    Q_PROPERTY(int count READ count WRITE setCount)

public:
    explicit TabButton(QWidget* parent = nullptr);

    bool selected() const { return selected_; }
    // Reapplies the whole look even when the value is unchanged, so a repeated call brings newly
    // stored colours onto the button.
    void setSelected(bool selected);
    QColor titleColor() const { return titleColor_; }
    // Stored only; the button keeps its present colour until applySelection() runs.
    void setTitleColor(const QColor& color) { titleColor_ = color; }
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }
    QPixmap leadingImage() const { return leadingImage_; }
    void setLeadingImage(const QPixmap& image);
    QColor selectedTitleColor() const { return selectedTitleColor_; }
    void setSelectedTitleColor(const QColor& color) { selectedTitleColor_ = color; }
    QColor selectedBackgroundColor() const { return selectedBackgroundColor_; }
    void setSelectedBackgroundColor(const QColor& color) { selectedBackgroundColor_ = color; }
    QPixmap selectedLeadingImage() const { return selectedLeadingImage_; }
    void setSelectedLeadingImage(const QPixmap& image);
    int count() const { return count_; }
    // For 0 or a negative number the badge is removed, though count() still returns the number
    // given.
    void setCount(int count);

    // Null while there is no badge; a later count makes a new box, so don't keep the pointer.
    QFrame* boxCount() const { return boxCount_; }
    QLabel* labelCount() const { return labelCount_; }
    QPixmap image() const { return image_; }
    QColor appliedTitleColor() const;

    void applySelection();
    void updateCountBadge();
    void applyTitleColor(const QColor& color);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setImage(const QPixmap& image);
    void placeBadge();

    // QPointers turn null when Qt deletes these children.
    QPointer<QFrame> boxCount_;
    QPointer<QFrame> boxRedDot_;
    QPointer<QLabel> labelCount_;
    bool selected_ = false;
    // Transparent until set: applying the selection before that makes the title invisible.
    QColor titleColor_ = Qt::transparent;
    QColor backgroundColor_ = Qt::transparent;
    QPixmap leadingImage_;
    QColor selectedTitleColor_ = Qt::transparent;
    QColor selectedBackgroundColor_ = Qt::transparent;
    QPixmap selectedLeadingImage_;
    int count_ = 0;
    QPixmap image_;
};

}  // namespace korvex
