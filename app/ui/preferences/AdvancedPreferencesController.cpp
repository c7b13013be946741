/*
 * Runs the Advanced page: it builds the switches, stores what the user picks and carries out the
 * longer work behind the kill switch. Turning that on goes from toggleKillSwitch to
 * applyKillSwitch, which asks whether the helper is ready; continueEnable then either finishes or
 * installs the helper on its own queue, and finishInstall records the result. Helper answers hop
 * to the main queue before they touch the page, and a QPointer tells there whether it still
 * exists. Two messages share one status line, a brief installer result and a lasting kill switch
 * failure, kept apart by a generation counter and a flag.
 */
#include "preferences/AdvancedPreferencesController.h"

#include "appkit/Storyboard.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "engine/StateListener.h"
#include "kelvosdk/FirewallManager.h"
#include "kit/Alert.h"
#include "kit/Appearance.h"
#include "kit/SwitchBox.h"
#include "preferences/ClearPreferences.h"
#include "shell/OnMainQueue.h"
#include "shell/PageRegistry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstdio>

namespace korvex {

namespace {

using appkit::Strings;

// The title and its switch at the row's end, as the General pane lays its settings out; the
// title wraps, so a narrow page never cuts it.
QCheckBox* switchRow(const char* name, const char* titleKey, QWidget* parent, QVBoxLayout* column) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new SwitchBox(row);
    box->setObjectName(name);
    auto* title = new QLabel(Strings::localized(titleKey), row);
    title->setWordWrap(true);
    title->setBuddy(box);
    // The stretch of 1 gives the title all spare width, which pushes the switch to the row's end;
    // top alignment keeps it level with the first line when the title wraps.
    layout->addWidget(title, 1);
    layout->addWidget(box, 0, Qt::AlignTop);
    column->addWidget(row);
    return box;
}

QString colour(double r, double g, double b) {
    // Gives the "#rrggbb" form that a style sheet takes: 0.4, 0.82, 0.6 becomes "#66d199".
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)).name();
}

}  // namespace

AdvancedPreferencesController::AdvancedPreferencesController(AdvancedPreferencesModel model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {}

AdvancedPreferencesController::~AdvancedPreferencesController() = default;

void AdvancedPreferencesController::registerScene() {
    // The factory makes a new controller with its own default model each time it runs, not at
    // registration.
    appkit::Storyboard::named(PageRegistry::storyboardName).registerController(sceneIdentifier, [] {
        return new AdvancedPreferencesController(AdvancedPreferencesModel::makeDefault());
    });
}

bool AdvancedPreferencesController::enablePing() const { return model_.preservedPreferences.enablePing(); }

// Stores the value and moves the switch if the view is loaded. It does not post
// EnablePingChangedNotification; only a click does.
void AdvancedPreferencesController::setEnablePing(bool value) {
    model_.preservedPreferences.setEnablePing(value);
    if (pingSwitch_) pingSwitch_->setChecked(value);
}

bool AdvancedPreferencesController::enableIKS() const { return model_.preservedPreferences.enableIKS(); }

// Changes the stored choice and the switch alone. Firewall rules, the installer and analytics are
// reached through iKSValueChanged instead.
void AdvancedPreferencesController::setEnableIKS(bool value) {
    model_.preservedPreferences.setEnableIKS(value);
    if (killSwitch_) killSwitch_->setChecked(value);
}

bool AdvancedPreferencesController::personaliseServer() const {
    return model_.preservedPreferences.enablePersonaliseServer();
}

void AdvancedPreferencesController::setPersonaliseServer(bool value) {
    model_.preservedPreferences.setEnablePersonaliseServer(value);
    if (personaliseSwitch_) personaliseSwitch_->setChecked(value);
}

int AdvancedPreferencesController::helperToolHeight() const {
    // isHidden is true only after an explicit hide, whereas isVisible would also be false while
    // the parent window is not shown. The result is 14 with the line in use and 0 otherwise, also
    // before the view is loaded.
    return labelHelpertoolStatus_ && !labelHelpertoolStatus_->isHidden() ? helperStatusHeight : 0;
}

void AdvancedPreferencesController::loadView() {
    auto* view = new QWidget;
    view->setObjectName(sceneIdentifier);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    pingSwitch_ = switchRow("enablePing", "advanced.ping.title", view, column);
    killSwitch_ = switchRow("enableIKS", "advanced.iks.title", view, column);
    helperReadiness_ = new QLabel(view);
    helperReadiness_->setObjectName("helperReadiness");
    helperReadiness_->setContentsMargins(0, 0, 0, 0);
    helperReadiness_->setWordWrap(true);
    column->addWidget(helperReadiness_);
    labelHelpertoolStatus_ = new QLabel(view);
    labelHelpertoolStatus_->setObjectName("labelHelpertoolStatus");
    labelHelpertoolStatus_->setContentsMargins(24, 0, 0, 0);
    labelHelpertoolStatus_->setWordWrap(true);
    // Takes no room in the column until there is a result or a failure to show.
    labelHelpertoolStatus_->hide();
    column->addWidget(labelHelpertoolStatus_);
    personaliseSwitch_ = switchRow("personaliseServer", "advanced.personalise.title", view, column);
    runtimeSupportButton_ = new QPushButton(Strings::localized("advanced.runtime.title"), view);
    runtimeSupportButton_->setObjectName("runtimeSupportButton");
    runtimeSupportButton_->setVisible(!runtimeSupportInstalled());
    column->addWidget(runtimeSupportButton_, 0, Qt::AlignLeft);
    column->addStretch(1);
    clearButton_ = new QPushButton(Strings::localized("advanced.clear.title"), view);
    clearButton_->setObjectName("clearAllPreferences");
    column->addWidget(clearButton_, 0, Qt::AlignLeft);

    pingSwitch_->setChecked(enablePing());
    killSwitch_->setChecked(enableIKS());
    personaliseSwitch_->setChecked(personaliseServer());
    // clicked fires for the user's action but not for setChecked, so the setters can move a switch
    // without running these handlers again. With toggled, reverting the kill switch would call
    // back into toggleKillSwitch.
    connect(pingSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        // Stored before the notification goes out, so an observer that reads the preference sees
        // the new value.
        model_.preservedPreferences.setEnablePing(on);
        enablePingValueChanged(on);
    });
    connect(killSwitch_, &QAbstractButton::clicked, this, [this](bool on) { iKSValueChanged(on); });
    connect(personaliseSwitch_, &QAbstractButton::clicked, this,
            [this](bool on) { model_.preservedPreferences.setEnablePersonaliseServer(on); });
    connect(clearButton_, &QPushButton::clicked, this, [this] { clearAllPreferences(); });
    view->resize(designedWidth, designedHeight);
    setView(view);
}

void AdvancedPreferencesController::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    // The page may be open while the preferences are reset elsewhere, so it listens and rereads
    // them on the main queue.
    refreshedObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(PreservedPreferences::PreferencesRefreshed), [this](const foundation::Notification&) {
            onMainQueue(this, [](AdvancedPreferencesController& self) { self.preferencesCleared(); });
        });
    killSwitchObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KillSwitchStateChanged), [this](const foundation::Notification& n) {
            // A post with a payload of another type is ignored. The state is copied out here
            // because the notification need not outlive this handler.
            const auto* state = std::any_cast<KillSwitchState>(&n.object);
            if (!state) return;
            onMainQueue(this, [state = *state](AdvancedPreferencesController& self) { self.showKillSwitchState(state); });
        });
}

void AdvancedPreferencesController::viewWillAppear() {
    appkit::ViewController::viewWillAppear();
    refreshHelperReadiness();
    // A failure posted before viewDidLoad registered the observer would be missed, so the current
    // state is fetched on every appearance.
    showKillSwitchState(StateListener::killSwitchState());
}

// Each line reads the stored value and hands it to the setter, which brings the switch in line
// with it. No click is involved, so no ping notification, tracking or installer follows.
void AdvancedPreferencesController::preferencesCleared() {
    setEnablePing(enablePing());
    setPersonaliseServer(personaliseServer());
    setEnableIKS(enableIKS());
}

void AdvancedPreferencesController::enablePingValueChanged(bool on) {
    foundation::NotificationCenter::defaultCenter().post(EnablePingChangedNotification, on);
}

// Asks the helper and writes the answer into the readiness label, which is separate from the
// status line. It runs on each appearance, after an installation, and when rules remain after
// switching off.
void AdvancedPreferencesController::refreshHelperReadiness() {
    QPointer<AdvancedPreferencesController> self(this);
    kelvosdk::FirewallManager::shared().isHelperReady([self](bool ready) {
        foundation::DispatchQueue::main().async([self, ready] {
            // Checked on the main queue, where the widgets are destroyed; the page may have closed
            // while the helper was answering.
            if (!self || !self->helperReadiness_) return;
            self->helperReadiness_->setText(Strings::localized(ready ? "helpertool.ready" : "helpertool.unavailable"));
            // Ready in green; not running in the window's own text colour, which reads as well.
            self->helperReadiness_->setStyleSheet(
                ready ? QString("color: %1;").arg(Appearance::successText(Appearance::isDark()).name()) : QString());
        });
    });
}

void AdvancedPreferencesController::iKSValueChanged(bool on) { toggleKillSwitch(on); }

void AdvancedPreferencesController::toggleKillSwitch(bool on) {
    const auto status = model_.vpnStatus();
    // Connecting (2) and connected (3) both lock the kill switch.
    if (status == 2 || status == 3) {
        // The click has already flipped the switch, so it is put back: on = true while connected
        // stores false and unchecks it.
        setEnableIKS(!on);
        Alert().showKillSwitchCannotChange(isViewLoaded() ? window() : nullptr);
        return;
    }
    applyKillSwitch(on);
}

// Reports the stored preference, not an argument, so it must be called after the new value is
// written; earlier it would send the old status.
void AdvancedPreferencesController::trackKillSwitch() const {
    model_.eventTracker.track(AnalyticsEvent::ToggleIks,
                              EventProperties{{"status", std::string(enableIKS() ? "enabled" : "disabled")}});
}

// Off takes effect in the preference at once and the firewall follows. On stores nothing yet:
// continueEnable decides once the helper has answered.
void AdvancedPreferencesController::applyKillSwitch(bool on) {
    if (!on) {
        model_.preservedPreferences.setEnableIKS(false);
        trackKillSwitch();
        QPointer<AdvancedPreferencesController> self(this);
        kelvosdk::FirewallManager::shared().disableFirewall([self](bool) {
            // The switch stays off either way; rules the helper still holds must not go unmentioned.
            kelvosdk::FirewallManager::shared().isAnyFirewallEnabled([self](bool loaded) {
                if (!loaded) return;
                // The alert appears even if the page has closed by now, since remaining rules
                // affect the whole machine; only the readiness label needs the page.
                foundation::DispatchQueue::main().async([self] {
                    Alert().showMessage(Strings::localized("advanced.firewall.still.on.title"),
                                        Strings::localized("advanced.firewall.still.on.message"));
                    if (self) self->refreshHelperReadiness();
                });
            });
        });
        return;
    }
    QPointer<AdvancedPreferencesController> self(this);
    kelvosdk::FirewallManager::shared().isHelperReady([self](bool ready) {
        foundation::DispatchQueue::main().async([self, ready] {
            if (self) self->continueEnable(ready);
        });
    });
}

void AdvancedPreferencesController::continueEnable(bool ready) {
    // With no helper the preference is off while the installer runs, though the switch still shows
    // the user's click. finishInstall brings the two together.
    model_.preservedPreferences.setEnableIKS(ready);
    if (ready) {
        trackKillSwitch();
        return;
    }
    QPointer<AdvancedPreferencesController> self(this);
    // The installer waits for an administrator's password: off the main thread, result back on it.
    AdvancedPreferencesModel::installQueue().async([self] {
        const auto installed = kelvosdk::FirewallManager::shared().installHelper();
        if (!installed) std::printf("helper install: %s\n", installed.error().localizedDescription().c_str());
        // A reported error and a plain false both count as not installed; the value is read only
        // when there is no error.
        const bool ok = installed && *installed;
        foundation::DispatchQueue::main().async([self, ok] {
            if (self) self->finishInstall(ok);
        });
    });
}

// Makes the preference, the switch and both labels agree with the installer's result. A failure or
// a refusal turns the switch back off. The toggle is tracked only on success, the Helpertool event
// either way.
void AdvancedPreferencesController::finishInstall(bool installed) {
    model_.preservedPreferences.setEnableIKS(installed);
    showHelperToolStatus(installed);
    if (installed) trackKillSwitch();
    model_.eventTracker.track(AnalyticsEvent::Helpertool,
                              EventProperties{{"installed", std::string(installed ? "true" : "false")}});
    if (killSwitch_) killSwitch_->setChecked(installed);
    refreshHelperReadiness();
}

void AdvancedPreferencesController::showHelperToolStatus(bool installed) {
    if (!labelHelpertoolStatus_) return;
    labelHelpertoolStatus_->setText(Strings::localized(installed ? "helpertool.installed" : "helpertool.not.installed"));
    labelHelpertoolStatus_->setStyleSheet(QString("color: %1;").arg(installed ? colour(0.4, 0.82, 0.6)
                                                                              : colour(0.98, 0.41, 0.38)));
    labelHelpertoolStatus_->show();
    // Each new message outdates the timers before it. With messages at 0 s and 1 s, the first
    // timer fires at 2 s, sees generation 2 instead of 1 and leaves the line alone; the second
    // hides it at 3 s.
    const auto generation = ++statusGeneration_;
    QPointer<AdvancedPreferencesController> self(this);
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(helperStatusDuration),
                                                 [self, generation] {
                                                     if (self && self->statusGeneration_ == generation &&
                                                         self->labelHelpertoolStatus_)
                                                         self->labelHelpertoolStatus_->hide();
                                                 });
}

// The two failure states have a text; any other state gives a null key and means there is nothing
// to report.
void AdvancedPreferencesController::showKillSwitchState(KillSwitchState state) {
    if (!labelHelpertoolStatus_) return;
    const char* key = state == KillSwitchState::HelperNotRunning ? "helpertool.killswitch.not.running"
                      : state == KillSwitchState::NotLoaded      ? "helpertool.killswitch.not.loaded"
                                                                 : nullptr;
    if (!key) {
        // Hides the line only if a failure was put there, so a harmless state does not cut short
        // an installer result. The exchange clears the flag in the same step.
        if (std::exchange(showsKillSwitchFailure_, false)) labelHelpertoolStatus_->hide();
        return;
    }
    showsKillSwitchFailure_ = true;
    ++statusGeneration_;  // no timer hides it
    labelHelpertoolStatus_->setText(Strings::localized(key));
    labelHelpertoolStatus_->setStyleSheet(QString("color: %1;").arg(colour(0.98, 0.41, 0.38)));
    labelHelpertoolStatus_->show();
}

void AdvancedPreferencesController::clearAllPreferences() { clearPreferences(this); }

}  // namespace korvex
