/*
 * Builds the Protocols pane, fills it from the stored preferences and turns clicks into preference
 * changes, questions or extension steps. A protocol picked in the menu goes to the model, which
 * answers through selectedProtocolChanged; a change between automatic and manual ends in
 * showRadios, which draws the marks and stores the choice. Extension status flows from the model
 * into cached texts and an action, then into the row's label and button. refreshOptions decides
 * what is visible from the stored automatic flag and the cached installed flag, so both must be
 * current before it runs. loadView has to create the widgets before viewDidLoad fills them.
 */
#include "preferences/ProtocolsViewController.h"

#include "appkit/Image.h"
#include "appkit/Storyboard.h"
#include "appkit/StoryboardSegue.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "kelvosdk/ExtensionManager.h"
#include "kit/Appearance.h"
#include "kit/SupportLinks.h"
#include "kit/SwitchBox.h"
#include "preferences/ProtocolsAlertViewController.h"
#include "shell/OnMainQueue.h"
#include "shell/PageRegistry.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QVBoxLayout>

#include <cstdio>

namespace korvex {

namespace {

using appkit::Strings;

// Goes through std::string because a string_view need not end in a null character, which c_str()
// guarantees.
QString displayName(VPNProtocol protocol) { return QString::fromUtf8(std::string(protocol.displayName()).c_str()); }

// Returns the button without an icon; viewDidLoad and showRadios set it to match the checked
// state.
QToolButton* radioImage(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    // The image is the whole mark: no pressed or checked frame around it.
    button->setStyleSheet("QToolButton { border: none; background: transparent; padding: 0px; }");
    return button;
}

QLabel* detailLabel(const char* key, QWidget* parent) {
    auto* label = new QLabel(Strings::localized(key), parent);
    label->setWordWrap(true);
    QFont font = label->font();
    // Scales whatever size the label starts with: 10 points become 9.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

}  // namespace

// The model's delegate is not set here but in viewDidLoad, so the model has no one to report to
// until the view exists.
ProtocolsViewController::ProtocolsViewController(ProtocolsModel model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {}

// Clears the model's pointer to this controller before the members, the model among them, are
// destroyed.
ProtocolsViewController::~ProtocolsViewController() { model_.delegate = nullptr; }

// The segue refers to both scenes by identifier, and extensionApprovalAction relies on it being
// registered. Each factory call builds a new controller, the Protocols one with its own default
// model.
void ProtocolsViewController::registerScene() {
    auto& main = appkit::Storyboard::named(PageRegistry::storyboardName);
    main.registerController(sceneIdentifier, [] { return new ProtocolsViewController(ProtocolsModel::makeDefault()); });
    main.registerController(ProtocolsAlertViewController::sceneIdentifier, [] { return new ProtocolsAlertViewController; });
    main.registerSegue(sceneIdentifier, systemExtensionSegue, ProtocolsAlertViewController::sceneIdentifier);
}

// The first entry stands for the button's title in a pull-down list, which is why IKEv2 appears
// twice. loadView skips it and offers four protocols. The strings have to equal the display names,
// or changeSelectionWithSender finds no match and falls back to IPSec.
QStringList ProtocolsViewController::protocolsList() {
    return {"IKEv2", "IKEv2", "IPSec", "WireGuard", "OpenVPN - UDP"};
}

QString ProtocolsViewController::selectedProtocols() const { return displayName(model_.preservedPreference.selectedProtocol()); }

void ProtocolsViewController::setSelectedProtocols(const QString& name) {
    // An empty name is passed as no name, and a name without a matching protocol is stored as
    // IPSec. The temporary string lives until the end of this statement, long enough for the
    // lookup that views it.
    const auto protocol = VPNProtocol::fromDisplayName(name.isEmpty() ? std::nullopt : std::optional<std::string_view>(name.toStdString()));
    model_.preservedPreference.setSelectedProtocol(protocol.value_or(VPNProtocol::IPSec));
}

bool ProtocolsViewController::automaticProtocol() const { return model_.preservedPreference.automaticProtocol(); }

// Stores before refreshing, because refreshOptions reads the flag back from the preferences. The
// radio marks are not touched here; showRadios sets them and then calls this.
void ProtocolsViewController::setAutomaticProtocol(bool value) {
    model_.preservedPreference.setAutomaticProtocol(value);
    refreshOptions();
}

bool ProtocolsViewController::connectToFallback() const { return model_.preservedPreference.connectToFallback(); }

void ProtocolsViewController::setConnectToFallback(bool value) {
    model_.preservedPreference.setConnectToFallback(value);
    // The switch is null until loadView has run. setChecked does not emit clicked, so setting the
    // switch from code does not bring up the question in fallbackValueChanged.
    if (fallbackSwitch_) fallbackSwitch_->setChecked(value);
}

// Creates and connects the widgets but leaves their values to viewDidLoad. They are parented under
// one root widget, which setView takes over at the end.
void ProtocolsViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("ProtocolStoryboardID");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    // Builds one option: the image button that serves as the mark, with the title and detail text
    // beside it. The two buttons are handed back through the reference parameters.
    const auto choice = [&](QRadioButton*& radio, QToolButton*& image, const char* name, const char* imageName,
                            const char* titleKey, const char* detailKey, bool manualOption) {
        auto* row = new QWidget(view);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        image = radioImage(row, imageName);
        radio = new QRadioButton(Strings::localized(titleKey), row);
        radio->setObjectName(name);
        // Qt refuses to uncheck a checked auto-exclusive radio that stands alone among its
        // siblings, as each does in its own row. showRadios has to clear them, so exclusivity is
        // kept by hand there, together with the image buttons.
        radio->setAutoExclusive(false);
        // The image beside it is the radio mark: the title draws no indicator and no gap.
        radio->setStyleSheet("QRadioButton { spacing: 0px; } QRadioButton::indicator { width: 0px; height: 0px;"
                             " border: none; background: transparent; image: none; }");
        layout->addWidget(image, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->addWidget(radio);
        auto* detail = detailLabel(detailKey, row);
        // Only the manual option's labels dim while the protocol is automatic.
        if (manualOption) optionLabels_.push_back(detail);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        column->addWidget(row);
    };
    // Plain pointers are needed because the reference parameters of choice can't bind to the
    // QPointer members.
    QRadioButton* automatic = nullptr;
    QRadioButton* manual = nullptr;
    QToolButton* automatic2 = nullptr;
    QToolButton* manual2 = nullptr;
    choice(automatic, automatic2, "btnAutomatic", "btnAutomatic2", "protocols.automatic.title", "protocols.automatic.details",
           false);
    choice(manual, manual2, "btnManual", "btnManual2", "protocols.manual.title", "protocols.manual.details", true);
    btnAutomatic_ = automatic;
    btnManual_ = manual;
    btnAutomatic2_ = automatic2;
    btnManual2_ = manual2;

    // The manual option's rows, indented under it.
    const auto optionRow = [&](const char* name) {
        auto* stack = new QWidget(view);
        stack->setObjectName(name);
        column->addWidget(stack);
        auto* row = new QHBoxLayout(stack);
        row->setContentsMargins(24, 0, 0, 0);
        return row;
    };

    auto* protocolRow = optionRow("bottomStack1");
    // optionRow returns only the layout; the widget it was installed on is its parent.
    bottomStack1_ = protocolRow->parentWidget();
    protocolRow->setSpacing(8);
    auto* protocolLabel = new QLabel(Strings::localized("protocols.protocol.title"), bottomStack1_);
    optionLabels_.push_back(protocolLabel);
    protocolRow->addWidget(protocolLabel);
    protocolPopup_ = new QToolButton(bottomStack1_);
    protocolPopup_->setObjectName("protocolPopup");
    protocolPopup_->setPopupMode(QToolButton::InstantPopup);
    protocolPopup_->setMinimumWidth(140);
    auto* menu = new QMenu(protocolPopup_);
    const QStringList entries = protocolsList();
    // Starts at 1 to leave out the title entry: five strings give four menu items.
    for (qsizetype index = 1; index < entries.size(); ++index) {
        // A pull-down list: the button's title names the current protocol, the entries carry no mark.
        QAction* action = menu->addAction(entries[index]);
        // The title is captured by value because entries is gone when the action fires.
        connect(action, &QAction::triggered, this, [this, title = entries[index]] { changeSelectionWithSender(title); });
    }
    protocolPopup_->setMenu(menu);
    protocolRow->addWidget(protocolPopup_);
    protocolRow->addStretch(1);

    auto* extensionRow = optionRow("bottomStack2");
    bottomStack2_ = extensionRow->parentWidget();
    // Label and button stay empty here; updateSystemExtensionView writes their texts from the
    // current status.
    systemExtensionLabel_ = new QLabel(bottomStack2_);
    systemExtensionLabel_->setObjectName("systemExtensionErrorMessage");
    systemExtensionLabel_->setWordWrap(true);
    systemExtensionLabel_->setStyleSheet(QString("color: %1;").arg(Appearance::errorText(Appearance::isDark()).name()));
    extensionRow->addWidget(systemExtensionLabel_, 1);
    systemExtensionButton_ = new QPushButton(bottomStack2_);
    systemExtensionButton_->setObjectName("systemExtensionButton");
    extensionRow->addWidget(systemExtensionButton_);

    auto* fallbackRow = optionRow("bottomStack3");
    bottomStack3_ = fallbackRow->parentWidget();
    fallbackSwitch_ = new SwitchBox(bottomStack3_);
    fallbackSwitch_->setObjectName("fallbackSwitch");
    auto* fallbackTitle = new QLabel(Strings::localized("protocols.fallback.title"), bottomStack3_);
    fallbackTitle->setWordWrap(true);
    fallbackTitle->setBuddy(fallbackSwitch_);
    fallbackRow->addWidget(fallbackTitle, 1);
    fallbackRow->addWidget(fallbackSwitch_, 0, Qt::AlignTop);
    column->addStretch(1);

    // clicked reports only user clicks, while toggled would also fire on setChecked and send
    // showRadios back into these handlers. The argument is the state after the click, so clicking
    // the automatic option while it is checked arrives as off. Title and image of an option share
    // one handler.
    connect(btnAutomatic_, &QAbstractButton::clicked, this, [this](bool on) { automaticValueChanged(on); });
    connect(btnAutomatic2_, &QAbstractButton::clicked, this, [this](bool on) { automaticValueChanged(on); });
    connect(btnManual_, &QAbstractButton::clicked, this, [this](bool on) { manualValueChanged(on); });
    connect(btnManual2_, &QAbstractButton::clicked, this, [this](bool on) { manualValueChanged(on); });
    // The new value is stored before the question is asked; if the user declines to turn fallback
    // off, fallbackValueChanged stores true again.
    connect(fallbackSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.preservedPreference.setConnectToFallback(on);
        fallbackValueChanged(on);
    });
    // One connection serves the different steps: updateSystemExtensionView sets extensionAction_
    // together with the button's title, so the click does what the title says.
    connect(systemExtensionButton_, &QPushButton::clicked, this, [this] {
        switch (extensionAction_) {
            case ExtensionAction::installation: extensionInstallationAction(); break;
            case ExtensionAction::rebootRequired: extensionRebootRequiredAction(); break;
            case ExtensionAction::approval: extensionApprovalAction(); break;
            case ExtensionAction::error: extensionErrorAction(); break;
            case ExtensionAction::none: break;
        }
    });
    view->resize(designedWidth, designedHeight);
    setView(view);
}

void ProtocolsViewController::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    showProtocolTitle();
    model_.delegate = this;
    // The radios are set directly rather than through showRadios, which would also write the
    // preference that was just read.
    const bool automatic = model_.preservedPreference.automaticProtocol();
    btnAutomatic_->setChecked(automatic);
    btnAutomatic2_->setChecked(automatic);
    btnManual_->setChecked(!automatic);
    btnManual2_->setChecked(!automatic);
    btnAutomatic2_->setIcon(QIcon(appkit::Image::named(automatic ? "radioActive" : "sortRadioUnselected")));
    btnManual2_->setIcon(QIcon(appkit::Image::named(automatic ? "sortRadioUnselected" : "radioActive")));
    fallbackSwitch_->setChecked(model_.preservedPreference.connectToFallback());
    // Sets the installed flag that refreshOptions needs to decide whether the extension row is
    // visible.
    updateSystemExtensionView();
    refreshOptions();
    // Extension results arrive on the SDK's thread.
    extensionObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(AppPreferences::ExtensionStatusChanged), [this](const foundation::Notification&) {
            onMainQueue(this, [](ProtocolsViewController& self) { self.updateSystemExtensionView(); });
        });
}

// Reads the extension status and the automatic flag again, since either may have changed while the
// pane was out of sight.
void ProtocolsViewController::viewWillAppear() {
    appkit::ViewController::viewWillAppear();
    updateSystemExtensionView();
    refreshOptions();
}

void ProtocolsViewController::refreshOptions() {
    // The stacks below are null until the view is loaded, yet setAutomaticProtocol may be called
    // earlier.
    if (!isViewLoaded()) return;
    const bool automatic = model_.preservedPreference.automaticProtocol();
    colorsProtocolsOptionLabel_.setAlphaF(automatic ? 0.3F : 1.0F);
    for (const auto& label : optionLabels_)
        if (label) label->setEnabled(!automatic);
    // This row's hidden flag is also read by manualValueChanged, to tell that the pane already
    // shows manual mode.
    bottomStack1_->setVisible(!automatic);
    // The extension row needs both conditions: manual mode with a missing extension shows it,
    // while automatic mode hides it whatever the status.
    bottomStack2_->setVisible(!automatic && !systemExtensionInstalled_);
    bottomStack3_->setVisible(!automatic);
}

// Moves the four buttons and the stored preference together, so the marks can't disagree with the
// setting. Checked state and icon are set separately because the buttons' style draws no checked
// look of its own. Passing false stores manual mode as well as drawing it.
void ProtocolsViewController::showRadios(bool automatic) {
    btnAutomatic_->setChecked(automatic);
    btnAutomatic2_->setChecked(automatic);
    btnManual_->setChecked(!automatic);
    btnManual2_->setChecked(!automatic);
    btnAutomatic2_->setIcon(QIcon(appkit::Image::named(automatic ? "radioActive" : "sortRadioUnselected")));
    btnManual2_->setIcon(QIcon(appkit::Image::named(automatic ? "sortRadioUnselected" : "radioActive")));
    setAutomaticProtocol(automatic);
}

void ProtocolsViewController::showProtocolTitle() {
    const QString current = selectedProtocols();
    protocolPopup_->setText(current);
}

// Turns a menu title back into a protocol by comparing display names; "WireGuard" selects the
// protocol with that name, and an unmatched title selects IPSec. The button's title is left alone
// here and changes when the model reports back through selectedProtocolChanged.
void ProtocolsViewController::changeSelectionWithSender(const QString& entryTitle) {
    std::printf("changeSelection\n");
    VPNProtocol chosen = VPNProtocol::IPSec;
    for (const auto candidate : VPNProtocol::allCases)
        if (displayName(candidate) == entryTitle) {
            chosen = candidate;
            break;
        }
    model_.selectProtocol(chosen);
}

// Runs for the model's reports and for a confirmed change to manual mode. It stores the protocol
// itself because the second path has not done so yet.
void ProtocolsViewController::selectedProtocolChanged(VPNProtocol protocol) {
    std::printf("selectedProtocolChanged %s\n", std::string(protocol.displayName()).c_str());
    model_.preservedPreference.setSelectedProtocol(protocol);
    if (isViewLoaded()) showProtocolTitle();
    // The "not installed" message contains the protocol's name, so it is rebuilt after each
    // change.
    updateSystemExtensionView();
}

// Null before the view is loaded; the model and the confirmations below then ask nothing.
appkit::Window* ProtocolsViewController::sheetWindow() { return isViewLoaded() ? window() : nullptr; }

// Turning automatic off takes effect at once, and so does turning it on while disconnected. While
// connected, turning it on waits for the reconnect question: accepting keeps automatic, declining
// goes back to manual through showRadios(false).
void ProtocolsViewController::automaticValueChanged(bool on) {
    if (!on) {
        showRadios(false);
        return;
    }
    if (!model_.isConnected()) {
        showRadios(true);
        return;
    }
    // The answer can come after the controller is gone; the QPointer is then null and the
    // callbacks do nothing.
    QPointer<ProtocolsViewController> self(this);
    // Until answered, the click shows nothing: the choice follows the answer.
    btnAutomatic_->setChecked(false);
    btnAutomatic2_->setChecked(false);
    model_.promptReconnect(
        model_.preservedPreference.selectedProtocol(),
        [self](bool accepted) {
            if (self) self->showRadios(accepted);
        },
        // The reconnect reads the stored choice, so automatic is stored before it starts.
        [self] {
            if (self) self->model_.preservedPreference.setAutomaticProtocol(true);
        });
}

void ProtocolsViewController::manualValueChanged(bool on) {
    appkit::Window* window = sheetWindow();
    // Asks only when the option was switched on while the manual rows are hidden, that is, in
    // automatic mode. isHidden reads the row's own flag, whereas isVisible would also be false
    // when just the window is not shown.
    if (!on || !bottomStack1_->isHidden() || !window) return;
    QPointer<ProtocolsViewController> self(this);
    Alert().confirmDisableAutomaticProtocol(window, [self](bool confirmed) {
        if (!self) return;
        if (confirmed) {
            // Manual mode is stored first, then selectedProtocolChanged stores the protocol and
            // updates the title and extension texts.
            self->showRadios(false);
            self->selectedProtocolChanged(self->model_.preservedPreference.dialedProtocol());
        } else {
            // Declining puts the marks back on automatic, because the click has already checked
            // the manual button.
            self->showRadios(true);
        }
    });
}

// Only turning fallback off needs a confirmation. The click handler has already stored off, so
// confirming leaves things as they are, and declining restores both preference and switch through
// setConnectToFallback.
void ProtocolsViewController::fallbackValueChanged(bool on) {
    appkit::Window* window = sheetWindow();
    if (on || !window) return;
    QPointer<ProtocolsViewController> self(this);
    Alert().confirmDisableFallback(window, [self](bool confirmed) {
        if (!self || confirmed) return;
        self->setConnectToFallback(true);
    });
}

// Writes the cached fields first and the widgets second, so the accessors give current values even
// before the view is loaded. Example: statuses 1 and 3 combine to 3, which gives the approval
// texts and makes the button open the instructions sheet.
void ProtocolsViewController::updateSystemExtensionView() {
    switch (model_.systemExtensionStatus()) {
        // Also reached when a stored status is unreadable, since the model reports that as 0.
        case 0:
            systemExtensionInstalled_ = false;
            systemExtensionErrorMessage_ = Strings::localizedFormat("protocol.system.extension.not.installed.message",
                                                                   {selectedProtocols()});
            systemExtensionButtonTitle_ = Strings::localized("protocol.system.extension.not.installed.button.title");
            extensionAction_ = ExtensionAction::installation;
            break;
        case 1:
            // The cleared texts are not seen, because refreshOptions hides the row once this flag
            // is true. extensionAction_ keeps its last value, as there is no visible button to use
            // it.
            systemExtensionInstalled_ = true;
            systemExtensionErrorMessage_.clear();
            systemExtensionButtonTitle_.clear();
            break;
        case 2:
            systemExtensionInstalled_ = false;
            systemExtensionErrorMessage_ = Strings::localized("protocol.system.extension.reboot.required.message");
            systemExtensionButtonTitle_ = Strings::localized("protocol.system.extension.reboot.required.button.title");
            extensionAction_ = ExtensionAction::rebootRequired;
            break;
        case 3:
            systemExtensionInstalled_ = false;
            systemExtensionErrorMessage_ = Strings::localized("protocol.system.extension.user.approval.message");
            systemExtensionButtonTitle_ = Strings::localized("protocol.system.extension.user.approval.button.title");
            extensionAction_ = ExtensionAction::approval;
            break;
        // The model returns 0 to 4, so this branch handles 4. The number in the message is
        // OpenVPN's code if OpenVPN failed, otherwise WireGuard's.
        default:
            systemExtensionInstalled_ = false;
            systemExtensionErrorMessage_ = Strings::localizedFormat("protocol.system.extension.error.message",
                                                                   {QString::number(model_.extensionErrorCode())});
            systemExtensionButtonTitle_ = Strings::localized("protocol.system.extension.error.button.title");
            extensionAction_ = ExtensionAction::error;
            break;
    }
    if (!isViewLoaded()) return;
    systemExtensionLabel_->setText(systemExtensionErrorMessage_);
    systemExtensionButton_->setText(systemExtensionButtonTitle_);
    // Comes last because the row's visibility depends on the installed flag set above.
    refreshOptions();
}

void ProtocolsViewController::extensionInstallationAction() {
    // No name: the SDK runs its installer; the results come back through the engine.
    kelvosdk::ExtensionManager::shared().activate(std::nullopt);
}

void ProtocolsViewController::extensionRebootRequiredAction() {
    // Only a shipped "reboot" script could restart the machine, and none is shipped.
    if (!foundation::Bundle::main().resourcePath("reboot", "scpt")) return;
}

// The sheet's texts are not passed here; prepareForSegue fills them in.
void ProtocolsViewController::extensionApprovalAction() { performSegue(systemExtensionSegue); }

void ProtocolsViewController::prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) {
    appkit::ViewController::prepareForSegue(segue, sender);
    // Segues with another identifier get only the base class's handling.
    if (segue.identifier() != QLatin1String(systemExtensionSegue)) return;
    // qobject_cast gives null for a controller of another type, which then receives no texts.
    if (auto* sheet = qobject_cast<ProtocolsAlertViewController*>(segue.destinationController())) {
        ProtocolAlertConfig config;
        config.alertTitle = Strings::localized("system.extension.install.title").toStdString();
        config.alertMessage = Strings::localized("system.extension.install.details").toStdString();
        config.primaryButtonCTA = Strings::localized("system.extension.install.primary.button.title").toStdString();
        sheet->setConfig(config);
    }
}

// Type and error code must name the same extension, so OpenVPN is tested first here as in
// extensionErrorCode. If both failed, "OVPN" is sent with OpenVPN's code.
void ProtocolsViewController::extensionErrorAction() {
    appkit::Workspace::shared().openURL(SupportLinks::liveChat());
    model_.trackExtensionLiveChat(
        model_.appPreferences.openVPNSystemExtensionStatus() == AppPreferences::Failed ? "OVPN" : "WireGuard");
}

}  // namespace korvex
