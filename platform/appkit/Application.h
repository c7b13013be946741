#pragma once

#include "appkit/ApplicationDelegate.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QApplication;

namespace appkit {

class SleepMonitor;
class Window;

// The process's application object over QApplication: it pumps the main queue on Qt's
// event loop, lists windows, runs the terminate protocol with its delegate and turns
// logind's wake-up into the workspace's did-wake notification.
class Application final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)
public:
    enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };
    struct Options {
        bool installMainQueueDriver = true;
        bool watchSleep = true;
    };

    explicit Application(QApplication& application);
    Application(QApplication& application, Options options);
    ~Application() override;

    static Application* shared();

    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
    ApplicationDelegate* delegate() const { return delegate_; }

    // Tells the delegate the launch is done, then runs Qt's loop until termination.
    int run();
    void finishLaunching();

    std::vector<Window*> windows() const;
    // The first window in creation order that is neither a panel nor a sheet.
    Window* firstAppWindow() const;
    Window* mainWindow() const;

    void terminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isTerminationPending() const { return terminationPending_; }
    bool hasTerminated() const { return terminated_; }

    void activate();
    bool isActive() const;
    // An accessory app has no taskbar entry, but only while a tray item shows it: without
    // one the user could not reach the app at all.
    void setActivationPolicy(ActivationPolicy policy);
    ActivationPolicy activationPolicy() const { return policy_; }
    bool isWatchingSleep() const;

signals:
    void willTerminate();

private:
    void applicationStateChanged(Qt::ApplicationState state);
    void reallyTerminate();

    QApplication& qt_;
    ApplicationDelegate* delegate_ = nullptr;
    bool terminationPending_ = false;
    bool terminated_ = false;
    bool active_ = false;
    bool running_ = false;
    bool ownsMainDriver_ = false;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    SleepMonitor* sleepMonitor_ = nullptr;
};

}  // namespace appkit
