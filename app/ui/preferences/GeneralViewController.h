/*
 * Declares the pane's state and the calls by which other code can drive it. Preferences live in
 * model_: getters such as preventSleep read them there, and the matching setters write them and
 * redraw the control, so they work without a click. The rest is view state, such as the label
 * colours, the box height and the language name last read. The pane also serves as delegate of the
 * location picker, which is why the autoConnectLocation pair overrides an interface. The widgets
 * exist only once loadView has run.
 */
#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "preferences/GeneralModel.h"
#include "preferences/SettingsLocationSelectionDelegate.h"

#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <optional>

namespace korvex {

// The General pane: launch at login, auto-connect on launch and where to, after wake and
// after a drop, idle-sleep prevention, banners, the update check, the taskbar entry, the
// appearance, the language and clearing the settings.
class GeneralViewController final : public appkit::ViewController, public SettingsLocationSelectionDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeneralViewController)
public:
    static constexpr const char* sceneIdentifier = "GeneralStoryboardID";
    // Upper limits in pixels for the height of the auto-connect box: this one without the location
    // row, the next one, 80 more, with it.
    static constexpr double optionRowsHeight = 110;
    static constexpr double locationRowsHeight = 190;

    explicit GeneralViewController(GeneralModel model, QObject* parent = nullptr);
    explicit GeneralViewController(QObject* parent = nullptr);
    ~GeneralViewController() override;

    GeneralModel& model() { return model_; }

    bool startOnLaunch() const;
    void setStartOnLaunch(bool value);
    bool autoConnectAfterLaunch() const;
    void setAutoConnectAfterLaunch(bool value);
    // Not const, because it also updates the popup and the location row and may store a default
    // location.
    QString autoConnectSelectedOption();
    void setAutoConnectSelectedOption(const std::optional<QString>& title);
    static QStringList autoConnectOptions();
    ServerPointer autoConnectLocation() const override;
    void setAutoConnectLocation(const ServerPointer& location) override;
    bool preventSleep() const;
    void setPreventSleep(bool value);
    bool hideDockIcon() const;
    void setHideDockIcon(bool value);
    QString appearanceSelectedOption() const;
    void setAppearanceSelectedOption(const QString& title);
    static QStringList appearanceOptions();

    // The alpha tells the state, 1.0 for active and 0.3 for dimmed. The base colour is the
    // design's even on a dark window, where the label itself is drawn in a different one.
    QColor colorAutoConnectOptionLabel() const { return optionColor_; }
    QColor colorAutoConnectLocationLabel() const { return locationColor_; }
    const std::optional<QString>& selectedLanguageName() const { return selectedLanguageName_; }
    bool autoConnectLocationOptionSelected() const { return locationOptionSelected_; }
    // The limit last chosen by setLocationOptionSelected, not the height the layout gave the box.
    double autoConnectBoxHeight() const { return boxHeight_; }

    // The switches and controls, by their outlet names.
    QPushButton* btn_launchStartUp() const { return launchStartUp_; }
    QPushButton* btn_autoConnect() const { return autoConnect_; }
    QPushButton* btn_autoConnectAfterWake() const { return afterWake_; }
    QPushButton* btn_autoReconnect() const { return autoReconnect_; }
    QPushButton* btn_preventSleep() const { return preventSleep_; }
    QPushButton* btn_showNotification() const { return showNotification_; }
    QPushButton* btn_autoUpdate() const { return autoUpdate_; }
    QPushButton* btn_HideDockIcon() const { return hideDockIcon_; }
    QComboBox* protocolPopup() const { return protocolPopup_; }
    QComboBox* appearancePopup() const { return appearancePopup_; }
    QWidget* automaticLocationStackView() const { return automaticLocationStackView_; }
    QWidget* locationPopupStackView() const { return locationPopupStackView_; }
    QLabel* locationNameLabel() const { return locationName_; }
    QPushButton* changeLocationButton() const { return changeLocation_; }
    QPushButton* changeLanguageButton() const { return changeLanguage_; }
    QPushButton* clearPreferencesButton() const { return clearPreferences_; }

    // This handler and the next three read the new value from the sender's checked state, so a
    // caller other than the click must set that state first. The sender must not be null.
    void launchAtLoginChanged(QPushButton* sender);
    void autoConnectOnLaunchChanged(QPushButton* sender);
    void preventSleepChanged(QPushButton* sender);
    void hideDockIconChanged(QPushButton* sender);
    void changeLocation();
    void changeLanguageClicked();
    void reloadAfterReset();
    void updateAutoConnectRows();

protected:
    void loadView() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

private:
    QPushButton* makeSwitch(const char* name);
    static void showSwitch(QPushButton* button, bool on);
    void setLocationOptionSelected(bool selected);
    void applyAppearance(const QString& title);
    void languageSheetEnded(int returnCode, const std::optional<QString>& previousName);
    void refreshLocationName();

    GeneralModel model_;
    // Both colours start opaque; updateAutoConnectRows changes only their alpha.
    QColor optionColor_{67, 34, 96};
    QColor locationColor_{67, 34, 96};
    std::optional<QString> selectedLanguageName_;
    bool locationOptionSelected_ = false;
    double boxHeight_ = optionRowsHeight;
    bool updating_ = false;

    // The widgets belong to the view's Qt object tree, not to these pointers. Each pointer is null
    // before loadView and becomes null again when its widget is destroyed, so a null test is
    // enough before use.
    QPointer<QScrollArea> scrollView_;
    QPointer<QPushButton> launchStartUp_, autoConnect_, afterWake_, autoReconnect_, preventSleep_,
        showNotification_, autoUpdate_, hideDockIcon_, changeLocation_, changeLanguage_, clearPreferences_;
    QPointer<QComboBox> protocolPopup_, appearancePopup_;
    QPointer<QWidget> autoConnectBox_, automaticLocationStackView_, locationPopupStackView_;
    QPointer<QLabel> optionLabel_, locationLabel_, locationName_, languageName_;
    // Declared last and therefore destroyed before the other members, though the destructor
    // already resets it.
    foundation::ObserverToken refreshedObserver_;
};

}  // namespace korvex
