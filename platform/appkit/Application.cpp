/*
 * Gives the Qt application a delegate-driven life cycle: launch, activation changes and
 * termination are passed to the delegate if one is set. Construction registers the shared instance
 * and sets up the main queue driver, the style and wake watching, two of them optional. Closing
 * the last window does not quit; terminate() asks the delegate, which can agree, refuse or
 * postpone, and a postponed request waits for replyToApplicationShouldTerminate().
 */
#include "appkit/Application.h"

#include "appkit/StatusItem.h"
#include "appkit/TaskbarEntry.h"

#include "appkit/NoFocusRingStyle.h"
#include "appkit/QtMainQueueDriver.h"
#include "appkit/SleepMonitor.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/DispatchQueue.h"

#include <QApplication>
#include <QDBusConnection>

namespace appkit {

namespace {

// Not an owner. The latest instance constructed takes the place, and a destructor clears it only
// if it still points to itself.
Application* sharedApplication = nullptr;

}  // namespace

Application::Application(QApplication& application) : Application(application, Options{}) {}

Application::Application(QApplication& application, Options options)
    : QObject(&application), qt_(application) {
    sharedApplication = this;
    if (options.installMainQueueDriver) {
        foundation::DispatchQueue::installMainDriver(
            std::make_shared<QtMainQueueDriver>(application));
        ownsMainDriver_ = true;
    }
    application.setStyle(new NoFocusRingStyle);
    application.setQuitOnLastWindowClosed(false);
    connect(&application, &QGuiApplication::applicationStateChanged, this,
            &Application::applicationStateChanged);
    if (options.watchSleep) {
        sleepMonitor_ = new SleepMonitor(QDBusConnection::systemBus(), [] {
            Workspace::shared().notificationCenter().post(Workspace::didWakeNotification);
        }, this);
    }
}

Application::~Application() {
    if (sharedApplication == this) {
        sharedApplication = nullptr;
    }
    // A driver installed by someone else is left in place.
    if (ownsMainDriver_) {
        foundation::DispatchQueue::installMainDriver(nullptr);
    }
}

Application* Application::shared() {
    return sharedApplication;
}

void Application::finishLaunching() {
    if (delegate_) {
        delegate_->applicationDidFinishLaunching();
    }
}

int Application::run() {
    finishLaunching();
    // The delegate may terminate during launch, before there is a loop to leave. Entering exec()
    // then would start a loop that the earlier request could no longer stop.
    if (terminated_) {
        return 0;
    }
    running_ = true;
    const int status = qt_.exec();
    running_ = false;
    return status;
}

std::vector<Window*> Application::windows() const {
    return Window::windows();
}

// Hidden windows count here, unlike in mainWindow(), so activate() has something to bring up when
// nothing is visible.
Window* Application::firstAppWindow() const {
    for (auto* window : Window::windows()) {
        if (!window->isPanel() && !window->isSheet()) {
            return window;
        }
    }
    return nullptr;
}

Window* Application::mainWindow() const {
    // The active Qt window may be a panel, a sheet or no Window at all; then the first visible
    // ordinary window stands in.
    if (auto* active = qobject_cast<Window*>(QApplication::activeWindow());
        active && !active->isPanel() && !active->isSheet()) {
        return active;
    }
    for (auto* window : Window::windows()) {
        if (!window->isPanel() && !window->isSheet() && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

void Application::terminate() {
    // While an answer is pending, repeated requests do not ask the delegate again. After a refusal
    // neither flag is set, so the next request asks anew.
    if (terminationPending_ || terminated_) {
        return;
    }
    const auto reply = delegate_ ? delegate_->applicationShouldTerminate()
                                 : TerminateReply::terminateNow;
    switch (reply) {
    case TerminateReply::terminateNow:
        reallyTerminate();
        break;
    case TerminateReply::terminateLater:
        // Set only once the delegate has returned, so a reply sent from inside
        // applicationShouldTerminate() finds nothing pending and is ignored.
        terminationPending_ = true;
        break;
    case TerminateReply::terminateCancel:
        break;
    }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!terminationPending_) {
        return;
    }
    terminationPending_ = false;
    if (shouldTerminate) {
        reallyTerminate();
    }
}

void Application::reallyTerminate() {
    // Set first, so that terminate() called from the delegate or a willTerminate handler returns
    // at once.
    terminated_ = true;
    if (delegate_) {
        delegate_->applicationWillTerminate();
    }
    emit willTerminate();
    // Outside run() there is no loop to leave; exiting anyway would stop every later loop.
    if (running_) {
        qt_.exit(0);
    }
}

void Application::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    // Windows leave the taskbar only while a tray icon is visible; otherwise the user would have
    // no way back to them. This reaches only windows that exist at the time of the call.
    const bool skip = policy == ActivationPolicy::accessory && StatusItem::anyVisibleInTray();
    for (auto* window : windows())
        if (!window->isPanel() && !window->isSheet()) TaskbarEntry::setSkipped(*window, skip);
}

void Application::activate() {
    if (auto* window = mainWindow() ? mainWindow() : firstAppWindow()) {
        window->makeKeyAndOrderFront();
    }
    // Reports activation without waiting for Qt; if Qt's own signal follows, it finds the state
    // unchanged and is dropped.
    applicationStateChanged(Qt::ApplicationActive);
}

bool Application::isActive() const {
    return active_;
}

bool Application::isWatchingSleep() const {
    return sleepMonitor_ && sleepMonitor_->isWatching();
}

// Every state but active counts as inactive, so a move from inactive to hidden tells the delegate
// nothing. The flag is updated before the delegate is called, so isActive() already gives the new
// answer there.
void Application::applicationStateChanged(Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
    if (active == active_) {
        return;
    }
    active_ = active;
    if (!delegate_) {
        return;
    }
    if (active) {
        delegate_->applicationWillBecomeActive();
    } else {
        delegate_->applicationDidResignActive();
    }
}

}  // namespace appkit
