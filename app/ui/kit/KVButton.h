#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>

namespace korvex {

// A flat button with hover images, an optional pointing-hand cursor, a coloured title and
// rounded corners. Values given at construction are stored; setters carry the effects.
class KVButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KVButton)
    Q_PROPERTY(bool hoverable READ hoverable WRITE setHoverable)
    Q_PROPERTY(bool revertOnClick READ revertOnClick WRITE setRevertOnClick)
    Q_PROPERTY(QPixmap normalImage READ normalImage WRITE setNormalImage)
    Q_PROPERTY(QPixmap hoverImage READ hoverImage WRITE setHoverImage)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(QColor titleColor READ titleColor WRITE setTitleColor)
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(bool pointingHandCursor READ pointingHandCursor WRITE setPointingHandCursor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)

public:
    explicit KVButton(QWidget* parent = nullptr);

    bool hoverable() const { return hoverable_; }
    void setHoverable(bool hoverable);
    bool revertOnClick() const { return revertOnClick_; }
    void setRevertOnClick(bool revert) { revertOnClick_ = revert; }
    QPixmap normalImage() const { return normalImage_; }
    void setNormalImage(const QPixmap& image) { normalImage_ = image; }
    QPixmap hoverImage() const { return hoverImage_; }
    void setHoverImage(const QPixmap& image) { hoverImage_ = image; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    // An invalid colour is none.
    QColor titleColor() const { return titleColor_; }
    void setTitleColor(const QColor& color);
    QString title() const { return text(); }
    void setTitle(const QString& title);
    bool pointingHandCursor() const { return pointingHandCursor_; }
    void setPointingHandCursor(bool pointingHand);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);

    // The image the button shows; a null pixmap is none.
    QPixmap image() const { return image_; }
    void setImage(const QPixmap& image);

    // At most one tracking area of its own: added while hoverable, removed when not.
    void updateTrackingArea();
    int trackingAreaCount() const;

protected:
    void nextCheckState() override;

private:
    void styleTitle();

    bool hoverable_ = true;
    bool revertOnClick_ = false;
    QPixmap normalImage_;
    QPixmap hoverImage_;
    double cornerRadius_ = 0;
    QColor titleColor_;
    bool pointingHandCursor_ = false;
    QColor backgroundColor_;
    QPixmap image_;
};

}  // namespace korvex
