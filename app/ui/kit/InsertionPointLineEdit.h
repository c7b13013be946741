#pragma once

#include <QColor>
#include <QLineEdit>

namespace korvex {

// A line edit whose insertion point may have its own colour; Qt draws it in the text colour.
class InsertionPointLineEdit : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InsertionPointLineEdit)

public:
    explicit InsertionPointLineEdit(QWidget* parent = nullptr);

    // An invalid colour draws the insertion point as Qt does.
    QColor insertionPointColor() const { return insertionPointColor_; }
    void setInsertionPointColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor insertionPointColor_;
};

}  // namespace korvex
