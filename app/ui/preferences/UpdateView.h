#pragma once

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <optional>

namespace korvex {

// The accessory of the progress alert shown while the app looks for a newer version.
class UpdateView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateView)
public:
    explicit UpdateView(QWidget* parent = nullptr);
    const std::optional<QString>& message() const { return message_; }
    void setMessage(std::optional<QString> message);
    QLabel* messageLabel() const { return label_; }

private:
    std::optional<QString> message_;
    QPointer<QLabel> label_;
};

}  // namespace korvex
