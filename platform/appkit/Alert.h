#pragma once

#include "appkit/Window.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace appkit {

// A message with buttons, shown as a sheet on a window. The first button added answers
// 1000, the second 1001, the third 1002; a sheet ended from outside answers -1000. Texts
// are always plain, never markup. The alert keeps itself alive while its sheet is shown.
class Alert final : public std::enable_shared_from_this<Alert> {
public:
    enum class Style { warning, informational, critical };
    using Completion = std::function<void(int)>;

    static std::shared_ptr<Alert> make();
    ~Alert();
    Alert(const Alert&) = delete;
    Alert& operator=(const Alert&) = delete;

    QString messageText() const;
    void setMessageText(const QString& text);
    QString informativeText() const;
    void setInformativeText(const QString& text);
    Style alertStyle() const { return style_; }
    void setAlertStyle(Style style);
    QPushButton* addButtonWithTitle(const QString& title);
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    void setAccessoryView(QWidget* view);
    QWidget* accessoryView() const { return accessory_; }
    Window& window() { return *window_; }

    // Shows the alert on the window's sheet queue; without a window, application-modal.
    void beginSheetModal(Window* window, Completion completion = {});
    // The alert whose panel is this window, if any.
    static Alert* forWindow(const Window* window);

    // Title of the button an alert gets when none was added.
    static constexpr const char* defaultButtonTitle = "OK";

private:
    Alert();
    void finish(int code);

    QPointer<Window> window_;
    QLabel* icon_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* informative_ = nullptr;
    QVBoxLayout* accessoryHolder_ = nullptr;
    QHBoxLayout* buttonRow_ = nullptr;
    QPointer<QWidget> accessory_;
    std::vector<QPushButton*> buttons_;
    Style style_ = Style::warning;
    Completion completion_;
    std::shared_ptr<Alert> keepAlive_;
    bool shown_ = false;
};

}  // namespace appkit
