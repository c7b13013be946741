/*
 * Builds the settings pane and keeps the stored preferences, the controls that show them and the
 * system effects behind some of them in step. loadView creates the widgets and connects their
 * signals; viewWillAppear then fills them from the stores on each appearance. A click on a switch
 * writes its preference and redraws it, and where the effect can fail, as with the login item, it
 * is tried before the store is written. The auto-connect rows are derived from the store by
 * setLocationOptionSelected and updateAutoConnectRows. While the pane is shown, a
 * PreferencesRefreshed notification leads to reloadAfterReset.
 */
#include "preferences/GeneralViewController.h"

#include "appkit/Application.h"
#include "appkit/Image.h"
#include "appkit/Storyboard.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/AutoConnectVia.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/DispatchQueue.h"
#include "foundation/UserDefaults.h"
#include "kit/Alert.h"
#include "kit/Appearance.h"
#include "preferences/ClearPreferences.h"
#include "preferences/LanguagesController.h"
#include "preferences/SettingsLocationViewController.h"
#include "shell/AppDelegate.h"
#include "shell/LaunchAtLogin.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstdio>

namespace korvex {

namespace {

constexpr int switchWidth = 40;
constexpr int switchHeight = 22;

QString launcherIdentifier() {
    return QString::fromStdString(BundleConfiguration::launcherBundleIdentifier().value_or(""));
}

// Null when there is no application object or its delegate is of another class, so callers must
// test the result.
AppDelegate* appDelegate() {
    auto* application = appkit::Application::shared();
    return application ? dynamic_cast<AppDelegate*>(application->delegate()) : nullptr;
}

void showNotChanged() {
    Alert().showCritical(appkit::Strings::localized("alert.title.error"),
                         appkit::Strings::localized("settings.preference-not-changed.alert.message"));
}

QLabel* rowLabel(const QString& key, QWidget* parent) {
    auto* label = new QLabel(appkit::Strings::localized(key), parent);
    label->setWordWrap(true);
    return label;
}

// The design's purple reads only on a light window: on a dark one the label is drawn in a
// light tint of it, at the same alpha.
void setAlpha(QLabel* label, const QColor& color) {
    if (!label) return;
    auto palette = label->palette();
    QColor drawn = color;
    // The application palette is read at the moment of the call. After an appearance change a
    // label keeps its old colour until it is passed through here again, which
    // setAppearanceSelectedOption does through updateAutoConnectRows.
    if (Appearance::paletteIsDark(QApplication::palette())) {
        drawn = QColor(201, 182, 240);
        drawn.setAlphaF(color.alphaF());
    }
    palette.setColor(QPalette::WindowText, drawn);
    label->setPalette(palette);
}

}  // namespace

GeneralViewController::GeneralViewController(GeneralModel model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {}

GeneralViewController::GeneralViewController(QObject* parent)
    : GeneralViewController(GeneralModel::makeDefault(), parent) {}

GeneralViewController::~GeneralViewController() { refreshedObserver_.reset(); }

// A switch is a flat checkable button whose picture is its whole look, so the icon has the same 40
// by 22 size as the button. It is created off and without a parent; switchRow gives it one.
QPushButton* GeneralViewController::makeSwitch(const char* name) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setCheckable(true);
    button->setFlat(true);
    button->setFixedSize(switchWidth, switchHeight);
    button->setIconSize(QSize(switchWidth, switchHeight));
    button->setStyleSheet("QPushButton { border: none; padding: 0; }");
    button->setFocusPolicy(Qt::NoFocus);
    showSwitch(button, false);
    return button;
}

// Sets the checked state and the picture together, so they cannot disagree. setChecked does not
// emit clicked, the signal the handlers listen to, so a redraw does not run a handler again. Null
// is accepted because the outlets are empty until loadView, and the setters may be called before
// that.
void GeneralViewController::showSwitch(QPushButton* button, bool on) {
    if (!button) return;
    button->setChecked(on);
    button->setIcon(QIcon(appkit::Image::named(on ? "toggle_switch_on" : "toggle_switch_off")));
}

void GeneralViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("general");
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(view);
    scroll->setObjectName("scrollView");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* document = new QWidget;
    document->setObjectName("flipView");
    auto* column = new QVBoxLayout(document);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);

    // The label takes the spare width through its stretch of 1, which keeps the switch at the end
    // of the row.
    auto switchRow = [&](const char* key, QPushButton* button, QWidget* parent, QVBoxLayout* into) {
        auto* line = new QHBoxLayout;
        line->addWidget(rowLabel(key, parent), 1);
        button->setParent(parent);
        line->addWidget(button);
        into->addLayout(line);
    };

    launchStartUp_ = makeSwitch("btn_launchStartUp");
    switchRow("general.launch.at.login", launchStartUp_, document, column);

    // The auto-connect part is nested so that each level can be shown or limited separately: the
    // box holds the switch and all that depends on it, the automatic column is hidden while
    // auto-connect is off, and the location row appears only for the Location option.
    auto* box = new QWidget(document);
    box->setObjectName("autoConnectBox");
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(6);
    autoConnect_ = makeSwitch("btn_autoConnect");
    switchRow("general.auto.connect.on.launch", autoConnect_, box, boxColumn);
    auto* automatic = new QWidget(box);
    automatic->setObjectName("automaticLocationStackView");
    auto* automaticColumn = new QVBoxLayout(automatic);
    automaticColumn->setContentsMargins(12, 0, 0, 0);
    optionLabel_ = rowLabel("general.auto.connect.to", automatic);
    protocolPopup_ = new QComboBox(automatic);
    protocolPopup_->setObjectName("protocolPopup");
    protocolPopup_->addItems(autoConnectOptions());
    automaticColumn->addWidget(optionLabel_);
    automaticColumn->addWidget(protocolPopup_);
    auto* locationRow = new QWidget(automatic);
    locationRow->setObjectName("locationPopupStackView");
    auto* locationLine = new QHBoxLayout(locationRow);
    locationLine->setContentsMargins(0, 0, 0, 0);
    locationLabel_ = rowLabel("general.auto.connect.location", locationRow);
    locationName_ = new QLabel(locationRow);
    locationName_->setObjectName("autoConnectLocation");
    changeLocation_ = new QPushButton(appkit::Strings::localized("general.change"), locationRow);
    changeLocation_->setObjectName("changeLocation");
    locationLine->addWidget(locationLabel_);
    locationLine->addWidget(locationName_, 1);
    locationLine->addWidget(changeLocation_);
    automaticColumn->addWidget(locationRow);
    boxColumn->addWidget(automatic);
    column->addWidget(box);
    autoConnectBox_ = box;
    automaticLocationStackView_ = automatic;
    locationPopupStackView_ = locationRow;

    afterWake_ = makeSwitch("btn_autoConnectAfterWake");
    switchRow("general.auto.connect.after.wake", afterWake_, document, column);
    autoReconnect_ = makeSwitch("btn_autoReconnect");
    switchRow("general.auto.reconnect", autoReconnect_, document, column);
    preventSleep_ = makeSwitch("btn_preventSleep");
    switchRow("general.prevent.sleep", preventSleep_, document, column);
    showNotification_ = makeSwitch("btn_showNotification");
    switchRow("general.show.notifications", showNotification_, document, column);
    autoUpdate_ = makeSwitch("btn_autoUpdate");
    switchRow("general.auto.update", autoUpdate_, document, column);
    hideDockIcon_ = makeSwitch("btn_HideDockIcon");
    switchRow("general.hide.dock.icon", hideDockIcon_, document, column);

    auto* appearanceLine = new QHBoxLayout;
    appearanceLine->addWidget(rowLabel("general.appearance", document), 1);
    appearancePopup_ = new QComboBox(document);
    appearancePopup_->setObjectName("appearancePopup");
    appearancePopup_->addItems(appearanceOptions());
    appearanceLine->addWidget(appearancePopup_);
    column->addLayout(appearanceLine);

    auto* languageLine = new QHBoxLayout;
    languageLine->addWidget(rowLabel("general.language", document));
    languageName_ = new QLabel(document);
    languageName_->setObjectName("selectedLanguageName");
    changeLanguage_ = new QPushButton(appkit::Strings::localized("general.change"), document);
    changeLanguage_->setObjectName("changeLanguage");
    languageLine->addWidget(languageName_, 1);
    languageLine->addWidget(changeLanguage_);
    column->addLayout(languageLine);

    clearPreferences_ = new QPushButton(appkit::Strings::localized("general.clear.preferences"), document);
    clearPreferences_->setObjectName("clearPreferences");
    column->addWidget(clearPreferences_, 0, Qt::AlignLeft);
    column->addStretch();
    scroll->setWidget(document);
    outer->addWidget(scroll);
    scrollView_ = scroll;

    // clicked arrives after the button has toggled, so both its argument and isChecked already
    // hold the new value. Switches that only store a value do so in place; those with a side
    // effect or dependent rows go to a named handler.
    connect(launchStartUp_, &QPushButton::clicked, this, [this] { launchAtLoginChanged(launchStartUp_); });
    connect(autoConnect_, &QPushButton::clicked, this, [this] { autoConnectOnLaunchChanged(autoConnect_); });
    connect(afterWake_, &QPushButton::clicked, this, [this](bool on) {
        model_.preference.setAutoConnectFromSleep(on);
        showSwitch(afterWake_, on);
    });
    connect(autoReconnect_, &QPushButton::clicked, this, [this](bool on) {
        model_.preference.setAutoReconnectOnConnectionDrop(on);
        showSwitch(autoReconnect_, on);
    });
    connect(preventSleep_, &QPushButton::clicked, this, [this] { preventSleepChanged(preventSleep_); });
    connect(showNotification_, &QPushButton::clicked, this, [this](bool on) {
        model_.preference.setAllowVPNNotifications(on);
        showSwitch(showNotification_, on);
    });
    connect(autoUpdate_, &QPushButton::clicked, this, [this](bool on) {
        model_.preference.setAutomaticallyCheckForUpdate(on);
        showSwitch(autoUpdate_, on);
    });
    connect(hideDockIcon_, &QPushButton::clicked, this, [this] { hideDockIconChanged(hideDockIcon_); });
    // activated is emitted for a choice by the user and not for setCurrentIndex or setCurrentText,
    // so filling the popups from the stores does not write back to them.
    connect(protocolPopup_, &QComboBox::activated, this,
            [this](int index) { setAutoConnectSelectedOption(protocolPopup_->itemText(index)); });
    connect(appearancePopup_, &QComboBox::activated, this,
            [this](int index) { setAppearanceSelectedOption(appearancePopup_->itemText(index)); });
    connect(changeLocation_, &QPushButton::clicked, this, [this] { changeLocation(); });
    connect(changeLanguage_, &QPushButton::clicked, this, [this] { changeLanguageClicked(); });
    connect(clearPreferences_, &QPushButton::clicked, this, [this] { clearPreferences(this); });
    setView(view);
}

void GeneralViewController::viewWillAppear() {
    appkit::ViewController::viewWillAppear();
    selectedLanguageName_ = model_.languageName();
    if (languageName_) languageName_->setText(selectedLanguageName_.value_or(QString()));
    // The reload touches widgets, so it is passed to the main queue whichever thread posts the
    // notification. The weak pointer is tested there because the pane may be gone by the time the
    // queued block runs.
    QPointer<GeneralViewController> self(this);
    refreshedObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "PreferencesRefreshed", [self](const foundation::Notification&) {
            foundation::DispatchQueue::main().async([self] {
                if (self) self->reloadAfterReset();
            });
        });
    const auto& preference = model_.preference;
    showSwitch(launchStartUp_, preference.launchOnStartUp());
    showSwitch(autoUpdate_, preference.automaticallyCheckForUpdate());
    showSwitch(autoConnect_, preference.reconnectOnLaunch());
    showSwitch(afterWake_, preference.autoConnectFromSleep());
    showSwitch(autoReconnect_, preference.autoReconnectOnConnectionDrop());
    showSwitch(preventSleep_, preference.preventSleep());
    showSwitch(hideDockIcon_, hideDockIcon());
    showSwitch(showNotification_, preference.allowVPNNotifications());
    appearancePopup_->setCurrentText(appearanceSelectedOption());
    // Called for its effects, not its result: it selects the popup entry and sets up the location
    // row and the box height.
    autoConnectSelectedOption();
    updateAutoConnectRows();
}

// Keeps the store from holding the Location option without a location: a pane left in that state
// goes back to AutoSelect.
void GeneralViewController::viewDidDisappear() {
    appkit::ViewController::viewDidDisappear();
    refreshedObserver_.reset();
    if (model_.preference.autoConnectVia() == AutoConnectVia::Location && !model_.preference.autoConnectServer())
        model_.preference.setAutoConnectVia(AutoConnectVia::AutoSelect);
}

bool GeneralViewController::startOnLaunch() const { return model_.preference.launchOnStartUp(); }

void GeneralViewController::setStartOnLaunch(bool value) {
    model_.preference.setLaunchOnStartUp(value);
    showSwitch(launchStartUp_, value);
}

bool GeneralViewController::autoConnectAfterLaunch() const { return model_.preference.reconnectOnLaunch(); }

void GeneralViewController::setAutoConnectAfterLaunch(bool value) {
    model_.preference.setReconnectOnLaunch(value);
    updateAutoConnectRows();
}

QStringList GeneralViewController::autoConnectOptions() {
    QStringList titles;
    for (const auto& title : AutoConnectVia::allLocalizedTitles()) titles << QString::fromStdString(title);
    return titles;
}

// Does more than read: it brings the popup and the location row in line with the store, and
// through setLocationOptionSelected it can store a default location.
QString GeneralViewController::autoConnectSelectedOption() {
    const AutoConnectVia option = model_.preference.autoConnectVia();
    setLocationOptionSelected(option == AutoConnectVia::Location);
    const QString title = QString::fromStdString(option.localizedTitle());
    // The popup index is the enum value itself, so the titles from autoConnectOptions must stand
    // in the order of AutoConnectVia::Case, counted from 0. Reordering one without the other would
    // select the wrong entry.
    if (protocolPopup_) protocolPopup_->setCurrentIndex(static_cast<int>(static_cast<AutoConnectVia::Case>(option)));
    return title;
}

void GeneralViewController::setAutoConnectSelectedOption(const std::optional<QString>& title) {
    const auto option = AutoConnectVia::fromLocalizedTitle(title.value_or(QString()).toStdString());
    // Must come before updateAutoConnectRows, which reads the option back from the store and not
    // from this method.
    model_.preference.setAutoConnectVia(option);
    setLocationOptionSelected(option == AutoConnectVia::Location);
    if (protocolPopup_) protocolPopup_->setCurrentIndex(static_cast<int>(static_cast<AutoConnectVia::Case>(option)));
    updateAutoConnectRows();
}

ServerPointer GeneralViewController::autoConnectLocation() const { return model_.preference.autoConnectServer(); }

void GeneralViewController::setAutoConnectLocation(const ServerPointer& location) {
    // Stored first, since refreshLocationName takes the name from the store and not from the
    // argument.
    model_.preference.setAutoConnectServer(location);
    refreshLocationName();
}

void GeneralViewController::refreshLocationName() {
    if (!locationName_) return;
    const auto location = model_.preference.autoConnectServer();
    locationName_->setText(location ? QString::fromStdString(location->name) : QString());
}

// Choosing Location with nothing stored fills in the United States as a country location, so the
// row has a name to show; a stored location is kept. The height limit follows the choice, 190 with
// the location row and 110 without it. refreshLocationName comes last because the stored location
// may just have changed.
void GeneralViewController::setLocationOptionSelected(bool selected) {
    locationOptionSelected_ = selected;
    if (selected && !model_.preference.autoConnectServer())
        model_.preference.setAutoConnectServer(std::make_shared<Server>("US", "United States", ServerType::Country, "US"));
    boxHeight_ = selected ? locationRowsHeight : optionRowsHeight;
    if (locationPopupStackView_) locationPopupStackView_->setVisible(selected);
    // The box never grows past the height of its rows; the rows themselves decide below that.
    if (autoConnectBox_) autoConnectBox_->setMaximumHeight(static_cast<int>(boxHeight_));
    refreshLocationName();
}

// Derives the block from two stored values. With auto-connect on and Location chosen, both labels
// have alpha 1.0; with another option the location label drops to 0.3; with auto-connect off both
// are at 0.3 and the rows under the switch are hidden. Only the alpha of the two colours is
// changed, so their base colour is kept.
void GeneralViewController::updateAutoConnectRows() {
    const bool on = model_.preference.reconnectOnLaunch();
    const bool location = model_.preference.autoConnectVia() == AutoConnectVia::Location;
    showSwitch(autoConnect_, on);
    if (automaticLocationStackView_) automaticLocationStackView_->setVisible(on);
    optionColor_.setAlphaF(on ? 1.0 : 0.3);
    locationColor_.setAlphaF(on && location ? 1.0 : 0.3);
    setAlpha(optionLabel_, optionColor_);
    setAlpha(locationLabel_, locationColor_);
}

void GeneralViewController::autoConnectOnLaunchChanged(QPushButton* sender) {
    setAutoConnectAfterLaunch(sender->isChecked());
}

// The login item is changed before the preference, so a refusal leaves the stored value untouched.
// The click has already flipped the switch by then, so showing !on restores the earlier state: a
// failed switch-on goes back to off.
void GeneralViewController::launchAtLoginChanged(QPushButton* sender) {
    const bool on = sender->isChecked();
    if (const auto done = applyLaunchAtLogin(launcherIdentifier(), on); !done) {
        std::printf("login item: %s\n", done.error().localizedDescription().c_str());
        showSwitch(sender, !on);
        showNotChanged();
        return;
    }
    setStartOnLaunch(on);
    std::printf("model.startOnLaunch(%d): %s\n", on ? 3 : 4, startOnLaunch() ? "true" : "false");
}

bool GeneralViewController::preventSleep() const { return model_.preference.preventSleep(); }

void GeneralViewController::setPreventSleep(bool value) {
    model_.preference.setPreventSleep(value);
    showSwitch(preventSleep_, value);
}

// The application delegate does the work, so a missing delegate counts as a refusal. A refusal
// stores off whatever was asked for, and the alert appears only for a failed switch-on; when off
// was asked for, the stored value matches the request anyway.
void GeneralViewController::preventSleepChanged(QPushButton* sender) {
    const bool on = sender->isChecked();
    auto* owner = appDelegate();
    if (!owner || !owner->keepAwake(on)) {
        setPreventSleep(false);
        if (on) showNotChanged();
        return;
    }
    setPreventSleep(on);
}

bool GeneralViewController::hideDockIcon() const { return model_.appPreferences.hideFromDock(); }

void GeneralViewController::setHideDockIcon(bool value) {
    model_.appPreferences.setHideFromDock(value);
    showSwitch(hideDockIcon_, value);
    // Only hiding is reported; showing the icon again is stored without an event.
    if (value) model_.eventTracker.track(AnalyticsEvent::HideDockIcon);
}

void GeneralViewController::hideDockIconChanged(QPushButton* sender) { setHideDockIcon(sender->isChecked()); }

QStringList GeneralViewController::appearanceOptions() {
    QStringList titles;
    for (const auto& title : AppPreferences::appearanceTitles()) titles << QString::fromStdString(title);
    return titles;
}

QString GeneralViewController::appearanceSelectedOption() const {
    return GeneralModel::appearanceTitle(model_.appPreferences.appearance());
}

// The order matters. The choice is stored before applyStored puts the stored appearance into
// effect, and only then can updateAutoConnectRows pick label colours for the new palette. The
// notification goes out last, after the store has been written and the appearance applied.
void GeneralViewController::setAppearanceSelectedOption(const QString& title) {
    applyAppearance(title);
    model_.setAppearance(title);
    Appearance::applyStored();
    updateAutoConnectRows();
    foundation::NotificationCenter::defaultCenter().post(std::string(AppPreferences::KorvexVPNPreferences));
}

// Only reports the choice; the visible change comes from Appearance::applyStored in the caller.
// The localised title is turned into its number first, so the light title is reported as 1.
void GeneralViewController::applyAppearance(const QString& title) {
    model_.trackAppearance(GeneralModel::appearanceCase(title));
}

void GeneralViewController::changeLocation() {
    // Repeated here although installGeneralScreens also does it, so the request below does not
    // depend on that function having run.
    SettingsLocationViewController::registerScene();
    auto* picker = qobject_cast<SettingsLocationViewController*>(
        appkit::Storyboard::named(SettingsLocationViewController::storyboardName)
            .instantiateController(SettingsLocationViewController::sceneIdentifier));
    // The cast gives null for a controller of another class, and then no sheet opens.
    if (!picker) return;
    picker->setDelegate(this, this);
    presentViewControllerAsSheet(picker);
}

void GeneralViewController::changeLanguageClicked() {
    auto* window = isViewLoaded() ? this->window() : nullptr;
    if (!window) return;
    // Taken before the sheet opens, because the picker stores the new code before it closes and
    // the old name could not be read afterwards.
    const auto previous = model_.languageName();
    auto* picker = new LanguagesController;
    auto* sheet = new appkit::Window;
    sheet->setContentViewController(picker);
    sheet->setContentSize(picker->view()->size());
    // The completion runs after this method has returned, so it holds copies of the sheet pointer
    // and the old name, and a weak pointer to the pane, which may be destroyed while the sheet is
    // open. deleteLater puts off the deletion until control is back in the event loop, so the
    // window is not destroyed inside its own completion.
    QPointer<GeneralViewController> self(this);
    window->beginSheet(sheet, [self, sheet, previous](int returnCode) {
        sheet->deleteLater();
        if (self) self->languageSheetEnded(returnCode, previous);
    });
}

// A result other than OK changes nothing. On OK the picker has already stored the new code, so the
// name and code read here are the new ones. AppleLanguages receives a list of that single code,
// and the confirmation is shown only while the pane has a window.
void GeneralViewController::languageSheetEnded(int returnCode, const std::optional<QString>& previousName) {
    if (returnCode != appkit::modalResponseOK) return;
    selectedLanguageName_ = model_.languageName();
    if (languageName_) languageName_->setText(selectedLanguageName_.value_or(QString()));
    auto& defaults = foundation::UserDefaults::standard();
    (void)defaults.set("AppleLanguages", foundation::Array{foundation::Value(model_.appPreferences.preferredLanguageCode())});
    model_.trackLanguageChange(previousName, selectedLanguageName_);
    if (auto* window = isViewLoaded() ? this->window() : nullptr) Alert().confirmLanguageChange(window);
}

// Brings store, login item, sleep state and controls back together after a reset. Launch at login
// and the update check are forced on and hiding the dock icon is forced off, while switches such
// as the one for notifications take what the store holds.
void GeneralViewController::reloadAfterReset() {
    model_.preference.setLaunchOnStartUp(true);
    model_.preference.setAutomaticallyCheckForUpdate(true);
    // The reset's login item is the one it stores, through the same function as the switch.
    if (const auto done = applyLaunchAtLogin(launcherIdentifier(), true); !done)
        std::printf("login item: %s\n", done.error().localizedDescription().c_str());
    showSwitch(launchStartUp_, true);
    showSwitch(autoUpdate_, true);
    // Writes the stored value back unchanged; the call is made for the updateAutoConnectRows
    // inside it.
    setAutoConnectAfterLaunch(model_.preference.reconnectOnLaunch());
    if (auto* owner = appDelegate()) owner->keepAwake(model_.preference.preventSleep());
    showSwitch(preventSleep_, model_.preference.preventSleep());
    showSwitch(afterWake_, model_.preference.autoConnectFromSleep());
    showSwitch(showNotification_, model_.preference.allowVPNNotifications());
    // Cleared before the option is chosen, because choosing Location stores a default location
    // when there is none, and a later clear would remove it.
    setAutoConnectLocation(nullptr);
    setAutoConnectSelectedOption(appkit::Strings::localized("general.recommendedlocation.title"));
    showSwitch(autoReconnect_, model_.preference.autoReconnectOnConnectionDrop());
    model_.appPreferences.setHideFromDock(false);
    showSwitch(hideDockIcon_, false);
}

}  // namespace korvex
