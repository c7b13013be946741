#pragma once

#include "api/BarNotification.h"
#include "appkit/AttributedString.h"
#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"

#include <QColor>
#include <QPointer>

#include <any>
#include <memory>
#include <optional>
#include <string>

class QFrame;
class QPushButton;

namespace appkit {
class AttributedLabel;
class Storyboard;
}  // namespace appkit

namespace korvex {

enum class NotificationBarButton { Primary = 0, Secondary = 1, Close = 2 };

class NotificationBarDelegate;

// The coloured strip at the top of the main window. Any component shows it by posting
// "ShowNotification" with a Notification record and hides it with "HideNotification";
// button presses go to the record's delegate.
class NotificationBarController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* identifier = "NotificationBarController";
    static constexpr const char* showNotificationName = "ShowNotification";
    static constexpr const char* hideNotificationName = "HideNotification";

    using Color = BarNotification::Color;
    static QColor fillColor(Color color);

    // The record any component posts, with where the bar's buttons report.
    struct Notification : BarNotification {
        std::shared_ptr<NotificationBarDelegate> delegate;
        std::any info;
    };

    explicit NotificationBarController(QObject* parent = nullptr);
    ~NotificationBarController() override;

    static void registerIn(appkit::Storyboard& storyboard);
    // The sign-in flows post their own record; the bar shows it like its own, without a delegate.
    static Notification fromSignIn(const BarNotification& notification);

    bool hidden() const { return hidden_; }
    const std::optional<appkit::AttributedString>& message() const { return message_; }
    const std::optional<QString>& primaryButtonTitle() const { return primaryButtonTitle_; }
    const std::optional<QString>& secondaryButtonTitle() const { return secondaryButtonTitle_; }
    bool closeable() const { return closeable_; }
    bool isFromExpire() const { return isFromExpire_; }
    QColor boxColor() const;
    const std::optional<Notification>& notificationShowing() const { return notificationShowing_; }

    void apply(const Notification& notification);
    // Room kept free at the bar's leading edge for a control its page floats over it.
    void setLeadingInset(int points);
    static appkit::AttributedString makeMessage(const QString& title, const QString& message, bool isFromExpire);

    void primaryButtonClicked() { handleButton(NotificationBarButton::Primary); }
    void secondaryButtonClicked() { handleButton(NotificationBarButton::Secondary); }
    void closeButtonClicked() { handleButton(NotificationBarButton::Close); }

signals:
    void stateChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void showNotification(const foundation::Notification& notification);
    void hideNotification();
    void clear();
    void handleButton(NotificationBarButton button);
    void refreshView();

    bool hidden_ = true;
    std::optional<appkit::AttributedString> message_;
    std::optional<QString> primaryButtonTitle_;
    std::optional<QString> secondaryButtonTitle_;
    bool closeable_ = true;
    bool isFromExpire_ = false;
    std::optional<Notification> notificationShowing_;

    QPointer<QFrame> boxView_;
    appkit::AttributedLabel* text_ = nullptr;
    QWidget* buttonRow_ = nullptr;
    QLayout* column_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* secondary_ = nullptr;
    QPushButton* close_ = nullptr;
    foundation::ObserverToken showToken_;
    foundation::ObserverToken hideToken_;
};

class NotificationBarDelegate {
public:
    virtual ~NotificationBarDelegate() = default;
    virtual void notificationBarButtonClicked(NotificationBarButton button,
                                              const NotificationBarController::Notification& notification) = 0;
};

}  // namespace korvex
