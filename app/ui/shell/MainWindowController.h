#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include "appkit/Window.h"

namespace appkit {
class ViewController;
}  // namespace appkit

namespace korvex {

// The main window: fixed title, saved frame. Closing hides it while a tray item can bring it
// back, and otherwise asks the app to quit.
class MainWindowController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindowController)
public:
    static constexpr QSize contentSize{400, 600};
    static constexpr const char* title = "KorvexVPN";
    static constexpr const char* frameAutosaveName = "KorvexVPNMainWindow";

    explicit MainWindowController(QObject* parent = nullptr);
    ~MainWindowController() override;

    appkit::Window* window() const { return window_; }
    void setContentViewController(appkit::ViewController* controller);
    void showWindow();

    // Gives the application's first window the app's fixed content size.
    static void sizeFirstWindow();

private:
    bool windowShouldClose();

    QPointer<appkit::Window> window_;
};

}  // namespace korvex
