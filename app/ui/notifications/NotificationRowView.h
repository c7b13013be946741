#pragma once

#include "foundation/AppNotification.h"

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace korvex {

// One notification of the list: icon by category, title, message, its date, a close
// control and up to two call-to-action buttons. What shows is decided by the page's
// registered value transformers, as the list binds them.
class NotificationRowView final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationRowView)
public:
    struct Actions {
        std::function<void(const std::string& action, const std::string& value)> callToAction;
        std::function<void()> close;
    };

    NotificationRowView(const AppNotification& notification, Actions actions,
                        QWidget* parent = nullptr);

    const AppNotification& notification() const { return notification_; }
    QLabel* icon() const { return icon_; }
    QLabel* date() const { return date_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* secondaryButton() const { return secondary_; }

private:
    AppNotification notification_;
    QLabel* icon_ = nullptr;
    QLabel* date_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* secondary_ = nullptr;
};

// The transformer registered under that name applied to the value; nothing when none is.
QVariant transformed(const char* transformerName, const QVariant& value);

}  // namespace korvex
