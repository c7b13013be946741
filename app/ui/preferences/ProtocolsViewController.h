/*
 * Declares the controller that shows the protocol settings and acts as the delegate of the model
 * it owns. The three Qt properties keep no copies: they read and write the model's stored
 * preferences. The extension state, by contrast, is cached in members that
 * updateSystemExtensionView refreshes, and the row is drawn from them. Widget accessors return
 * null until loadView has run, so code that uses them needs a loaded view.
 */
#pragma once

#include "appkit/ViewController.h"
#include "foundation/NotificationCenter.h"
#include "preferences/ProtocolsModel.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QToolButton>

namespace korvex {

// The Protocols pane: automatic or manual protocol, the manual protocol, the fallback switch,
// and a row that reports the VPN services' state with its next step.
class ProtocolsViewController final : public appkit::ViewController, public ProtocolsModelDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProtocolsViewController)
    Q_PROPERTY(QString selectedProtocols READ selectedProtocols WRITE setSelectedProtocols)
    Q_PROPERTY(bool automaticProtocol READ automaticProtocol WRITE setAutomaticProtocol)
    Q_PROPERTY(bool connectToFallback READ connectToFallback WRITE setConnectToFallback)
public:
    // loadView gives the root widget this same string as its object name.
    static constexpr const char* sceneIdentifier = "ProtocolStoryboardID";
    static constexpr const char* systemExtensionSegue = "installationStepsIdentifier";
    // Only the initial size: loadView resizes the view to it, and layouts adapt afterwards.
    static constexpr int designedWidth = 480;
    static constexpr int designedHeight = 340;
    // The step behind the extension row's button. It stays none until the first status is read,
    // and a click then does nothing.
    enum class ExtensionAction { none, installation, rebootRequired, approval, error };

    // Takes the model by value and moves it in, so the caller's copy and this one are separate
    // objects.
    explicit ProtocolsViewController(ProtocolsModel model, QObject* parent = nullptr);
    ~ProtocolsViewController() override;
    static void registerScene();

    ProtocolsModel& model() { return model_; }
    static QStringList protocolsList();
    QString selectedProtocols() const;
    // A name that matches no protocol is stored as IPSec. No reconnect is offered, unlike a choice
    // from the menu.
    void setSelectedProtocols(const QString& name);
    bool automaticProtocol() const;
    void setAutomaticProtocol(bool value);
    bool connectToFallback() const;
    void setConnectToFallback(bool value);

    // This and the three accessors after it return what the last updateSystemExtensionView call
    // stored, not a fresh reading.
    bool systemExtensionInstalled() const { return systemExtensionInstalled_; }
    QString systemExtensionErrorMessage() const { return systemExtensionErrorMessage_; }
    QString systemExtensionButtonTitle() const { return systemExtensionButtonTitle_; }
    ExtensionAction extensionAction() const { return extensionAction_; }
    QColor colorsProtocolsOptionLabel() const { return colorsProtocolsOptionLabel_; }

    QToolButton* protocolPopup() const { return protocolPopup_; }
    QPushButton* systemExtensionButton() const { return systemExtensionButton_; }
    QRadioButton* btnAutomatic() const { return btnAutomatic_; }
    QRadioButton* btnManual() const { return btnManual_; }
    QToolButton* btnAutomatic2() const { return btnAutomatic2_; }
    QToolButton* btnManual2() const { return btnManual2_; }
    QWidget* bottomStack1() const { return bottomStack1_; }
    QWidget* bottomStack2() const { return bottomStack2_; }
    QWidget* bottomStack3() const { return bottomStack3_; }
    QCheckBox* fallbackSwitch() const { return fallbackSwitch_; }

    // These handlers are public and can be called without a click. The on argument is the button's
    // new state, already shown by the button when a real click arrives.
    void changeSelectionWithSender(const QString& entryTitle);
    void automaticValueChanged(bool on);
    void manualValueChanged(bool on);
    void fallbackValueChanged(bool on);
    void updateSystemExtensionView();
    void extensionInstallationAction();
    void extensionRebootRequiredAction();
    void extensionApprovalAction();
    void extensionErrorAction();

    appkit::Window* sheetWindow() override;
    // The model's answer to changeSelectionWithSender; it stores the protocol again and updates
    // the visible texts.
    void selectedProtocolChanged(VPNProtocol protocol) override;
    void prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void refreshOptions();
    // Stores the choice as well as drawing it, so it is not a mere repaint.
    void showRadios(bool automatic);
    void showProtocolTitle();

    ProtocolsModel model_;
    // The 0.3 alpha equals the value refreshOptions sets for automatic mode; manual mode raises it
    // to 1.
    QColor colorsProtocolsOptionLabel_ = QColor::fromRgbF(0.263F, 0.133F, 0.375F, 0.3F);
    bool systemExtensionInstalled_ = false;
    QString systemExtensionErrorMessage_;
    QString systemExtensionButtonTitle_;
    ExtensionAction extensionAction_ = ExtensionAction::none;

    // The widgets belong to the view's tree. QPointer turns null when one is deleted, so the null
    // checks hold before loading and after the view is gone.
    QPointer<QToolButton> protocolPopup_;
    QPointer<QPushButton> systemExtensionButton_;
    QPointer<QLabel> systemExtensionLabel_;
    QPointer<QRadioButton> btnAutomatic_;
    QPointer<QRadioButton> btnManual_;
    QPointer<QToolButton> btnAutomatic2_;
    QPointer<QToolButton> btnManual2_;
    QPointer<QWidget> bottomStack1_;
    QPointer<QWidget> bottomStack2_;
    QPointer<QWidget> bottomStack3_;
    QPointer<QCheckBox> fallbackSwitch_;
    // The manual option's detail text and the protocol label, which refreshOptions disables in
    // automatic mode.
    QList<QPointer<QLabel>> optionLabels_;
    foundation::ObserverToken extensionObserver_;  // last: gone before the rest
};

}  // namespace korvex
