/*
 * Declares the page that edits the ping, kill switch and personalised server preferences and
 * reports on the firewall helper. Its property setters store a value and move the matching switch,
 * while the value-changed methods carry out what a user's click entails. The widgets belong to the
 * view and are reached through guarded pointers.
 */
#pragma once

#include "appkit/ViewController.h"
#include "engine/KillSwitchState.h"
#include "foundation/NotificationCenter.h"
#include "preferences/AdvancedPreferencesModel.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace korvex {

// The Advanced pane: latency display, the kill switch with the helper's status, personalised
// servers, and clearing every preference.
class AdvancedPreferencesController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdvancedPreferencesController)
    Q_PROPERTY(bool enablePing READ enablePing WRITE setEnablePing)
    Q_PROPERTY(bool enableIKS READ enableIKS WRITE setEnableIKS)
    Q_PROPERTY(bool personaliseServer READ personaliseServer WRITE setPersonaliseServer)
public:
    static constexpr const char* sceneIdentifier = "AdvancedStoryboardID";
    // Posted with the new bool as its object.
    static constexpr const char* EnablePingChangedNotification = "EnablePingChangedNotification";
    // Seconds an installer result stays on the status line.
    static constexpr double helperStatusDuration = 2.0;
    static constexpr int helperStatusHeight = 14;
    static constexpr int designedWidth = 480;
    static constexpr int designedHeight = 300;

    explicit AdvancedPreferencesController(AdvancedPreferencesModel model, QObject* parent = nullptr);
    ~AdvancedPreferencesController() override;
    static void registerScene();

    // A mutable reference: changes made through it bypass the switches, which keep their state
    // until a setter or a refresh runs.
    AdvancedPreferencesModel& model() { return model_; }
    bool enablePing() const;
    void setEnablePing(bool value);
    bool enableIKS() const;
    void setEnableIKS(bool value);
    bool personaliseServer() const;
    void setPersonaliseServer(bool value);
    // No runtime library is needed on Linux, so its link stays hidden.
    bool runtimeSupportInstalled() const { return true; }

    QCheckBox* pingSwitch() const { return pingSwitch_; }
    QCheckBox* killSwitch() const { return killSwitch_; }
    QCheckBox* personaliseSwitch() const { return personaliseSwitch_; }
    QLabel* labelHelpertoolStatus() const { return labelHelpertoolStatus_; }
    QLabel* helperReadiness() const { return helperReadiness_; }
    QPushButton* runtimeSupportButton() const { return runtimeSupportButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    int helperToolHeight() const;

    void enablePingValueChanged(bool on);
    // Entry point for a click; it is refused while connecting or connected.
    void iKSValueChanged(bool on);
    void clearAllPreferences();
    void showHelperToolStatus(bool installed);
    // A kill switch that did not load keeps the status line red, saying why, until it loads
    // or the connection ends.
    void showKillSwitchState(KillSwitchState state);
    void refreshHelperReadiness();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    // The steps of a switch change, in the order they run; turning off ends in applyKillSwitch,
    // and finishInstall is reached only if the helper was not ready.
    void toggleKillSwitch(bool on);
    void applyKillSwitch(bool on);
    void continueEnable(bool ready);
    void finishInstall(bool installed);
    void trackKillSwitch() const;
    void preferencesCleared();

    AdvancedPreferencesModel model_;
    // Null until loadView has run and again once the view is deleted, hence the checks in the
    // setters.
    QPointer<QCheckBox> pingSwitch_;
    QPointer<QCheckBox> killSwitch_;
    QPointer<QCheckBox> personaliseSwitch_;
    QPointer<QLabel> labelHelpertoolStatus_;
    QPointer<QLabel> helperReadiness_;
    QPointer<QPushButton> runtimeSupportButton_;
    QPointer<QPushButton> clearButton_;
    // Goes up with each status message; a hide timer acts only if the number is still the one it
    // captured.
    std::uint64_t statusGeneration_ = 0;
    // True from showing a kill switch failure until a state without one arrives, which then hides
    // the line.
    bool showsKillSwitchFailure_ = false;
    foundation::ObserverToken killSwitchObserver_;
    foundation::ObserverToken refreshedObserver_;  // last: gone before the rest
};

}  // namespace korvex
