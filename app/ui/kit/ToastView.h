#pragma once

#include <QWidget>

class QLabel;

namespace korvex {

// A dark rounded bubble with a white message, built in code; the caller sizes, places,
// animates and removes it.
class ToastView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToastView)

public:
    static constexpr int margin = 10;

    explicit ToastView(QWidget* parent = nullptr);

    QLabel& messageLabel() const { return *messageLabel_; }
    void setup(const QString& message);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeLabel();

    QLabel* messageLabel_;
};

}  // namespace korvex
