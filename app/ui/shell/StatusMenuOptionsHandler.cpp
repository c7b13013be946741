/*
 * Carries out the application menu's commands and runs the core set-up. The set-up works on a
 * serial queue while the caller waits for a limited time. An update check shows a sheet first and
 * gets its answer in handleUpdateCheckResult(); the other commands open a web page or hand over to
 * SessionLogout.
 */
#include "shell/StatusMenuOptionsHandler.h"

#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "foundation/EventTracker.h"
#include "foundation/User.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"
#include "kit/Appearance.h"
#include "kit/SupportLinks.h"
#include "shell/SessionLogout.h"
#include "shell/ShellLinks.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace korvex {

StatusMenuOptionsHandler::StatusMenuOptionsHandler(Core core, QObject* parent)
    : QObject(parent), core_(std::move(core)) {
    // The first set-up runs inside the constructor, so creating the handler can block for up to
    // setupWaitLimit, 10 seconds.
    setupCore();
    // The lambda holds a plain this, so the registration must not outlive the handler; its token
    // is therefore kept as a member.
    fetchObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "FetchNotifications", [this](const foundation::Notification&) { setupCore(); });
}

StatusMenuOptionsHandler::~StatusMenuOptionsHandler() = default;

// Must not be called from serialQueue_ itself: the job could not start while its own queue waits,
// so the call would use up the limit and return false.
bool StatusMenuOptionsHandler::setupCore() {
    struct Signal {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // Shared between the caller and the job, because after a timeout the caller leaves while the
    // job still needs the mutex and the flag.
    auto signal = std::make_shared<Signal>();
    // The job copies core_ and does not capture this, so it reads nothing from the handler while
    // it runs.
    serialQueue_.async([core = core_, signal] {
        if (core.startReachability) core.startReachability();
        if (core.initializeAnalytics) core.initializeAnalytics();
        if (core.initializeSDK) core.initializeSDK();
        // The flag is changed under the lock, so the waiting thread cannot miss the signal between
        // testing the flag and going to sleep.
        std::lock_guard lock(signal->mutex);
        signal->finished = true;
        signal->done.notify_all();
    });
    std::unique_lock lock(signal->mutex);
    // The predicate covers a job that finished before the wait began, which returns at once, and
    // wake-ups without a signal.
    if (!signal->done.wait_for(lock, setupWaitLimit, [&] { return signal->finished; })) {
        std::printf("core set-up still running after %lld s; going on without it\n",
                    static_cast<long long>(setupWaitLimit.count()));
        // Giving up does not cancel the job; it goes on, and a later set-up queues behind it.
        return false;
    }
    return true;
}

void StatusMenuOptionsHandler::checkForUpdate() {
    // Also while connected: a newer version then reaches the user as the "update.available"
    // alert (the start-up model's connected status), an up-to-date one as such.
    auto* view = new QLabel(appkit::Strings::localized("update.check.alert.message"));
    view->setObjectName("updateView");
    // Shown before the request is made, so that a failure has a sheet to end.
    Alert().showMessageWithAccessory(appkit::Strings::localized("update.check.alert.title"), view);
    NetworkingProtocol* networking = core_.networking ? core_.networking() : nullptr;
    if (!networking) {
        // A missing client is reported as a failed check, so both kinds of failure end the sheet
        // and show an error in the same way.
        handleUpdateCheckResult(foundation::fail(foundation::Error("KorvexVPNUpdate", 1, "No connection to the service.")));
        return;
    }
    // The answer may arrive after the handler is destroyed; it is then dropped.
    QPointer<StatusMenuOptionsHandler> self(this);
    VersionCheck::request(*networking, false, [self](foundation::Expected<CheckUpdateVersionModel> outcome) {
        if (self) self->handleUpdateCheckResult(outcome);
    });
}

void StatusMenuOptionsHandler::handleUpdateCheckResult(const foundation::Expected<CheckUpdateVersionModel>& outcome) {
    // Success changes nothing here, and the sheet opened by checkForUpdate() is left as it is.
    if (outcome) {
        return;
    }
    // A failed check must not claim the app is up to date.
    Alert::endAttachedSheet();
    Alert().showMessage(appkit::Strings::localized("alert.title.error"),
                        QString::fromStdString(outcome.error().localizedDescription()));
}

void StatusMenuOptionsHandler::contactSupport() {
    appkit::Workspace::shared().openURL(SupportLinks::liveChat());
}

void StatusMenuOptionsHandler::showFaq() {
    // faq() expects to be told whether the appearance is light, hence the negation: dark mode
    // passes false and opens "/mac-faq" with "mode=dark".
    appkit::Workspace::shared().openURL(ShellLinks::withAppParameters(ShellLinks::faq(!Appearance::isDark())));
}

void StatusMenuOptionsHandler::logout() {
    // A core without a manager function passes null, which SessionLogout treats as not connected,
    // so it signs out without asking.
    SessionLogout::logout(core_.kelvoManager ? core_.kelvoManager() : nullptr, User::makeStandard(),
                          EventTracker::makeDefault());
}

}  // namespace korvex
