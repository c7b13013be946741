#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>

class QLineEdit;

namespace korvex {

// The look of a text field's content: placeholder colour and vertically centred text.
class KVTextFieldCell : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KVTextFieldCell)
    Q_PROPERTY(QColor placeholderTextColor READ placeholderTextColor WRITE setPlaceholderTextColor)

public:
    // The cell belongs to its field.
    explicit KVTextFieldCell(QLineEdit& field);

    QColor placeholderTextColor() const { return placeholderTextColor_; }
    // An invalid colour is only stored.
    void setPlaceholderTextColor(const QColor& color);
    void applyPlaceholderColor();

    // The base rectangle, narrowed to the content's height and centred when it is taller.
    static QRectF drawingRect(const QRectF& base, double contentHeight);

private:
    QLineEdit& field_;
    QColor placeholderTextColor_;
};

}  // namespace korvex
