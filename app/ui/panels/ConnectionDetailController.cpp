/*
 * Builds and feeds the panel that shows traffic totals and port-forwarding status, and handles its
 * add-on and preferences buttons. Data reaches the labels one way: a notification or model reply
 * updates the fields, a signal is emitted, and refreshView copies the fields into the widgets.
 * Add-on buttons either act directly or open a sheet whose response decides whether a web link
 * follows. Callbacks that can arrive late hold a weak reference to alive_ and do nothing once the
 * panel is destroyed.
 */
#include "panels/ConnectionDetailController.h"

#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/DispatchQueue.h"
#include "addon/AddonDialog.h"
#include "kit/Alert.h"
#include "shell/AppMainViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace korvex {

namespace {

// One presenter shared by all panels, kept in a function-local static so it is constructed on
// first use. It starts empty, which openAddonDialog takes as a request for the built-in dialog.
ConnectionDetailController::AddonDialogPresenter& addonDialogPresenter() {
    static ConnectionDetailController::AddonDialogPresenter presenter;
    return presenter;
}

// Indexed by the unit number that Kelvo::formatByteCount returns, so the order matters: 0 is "B"
// and 4 is "TB".
constexpr std::array<const char*, 5> unitNames{"B", "KB", "MB", "GB", "TB"};

constexpr int panelWidth = 380;

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet("color: #9aa3c7; font-size: 11px;");
    return label;
}

}  // namespace

ConnectionDetailController::ConnectionDetailController(QObject* parent)
    : ConnectionDetailController(ConnectionDetailModel::makeDefault(), parent) {}

ConnectionDetailController::ConnectionDetailController(ConnectionDetailModel model, QObject* parent)
    : appkit::ViewController(parent), model_(std::move(model)) {}

ConnectionDetailController::~ConnectionDetailController() = default;

void ConnectionDetailController::setAddonDialogPresenter(AddonDialogPresenter presenter) {
    addonDialogPresenter() = std::move(presenter);
}

QString ConnectionDetailController::formatted(double value) {
    // Two decimals are written first and then trimmed: 1.50 becomes "1.5", and 2.00 becomes "2."
    // and then "2". The decimal point stops the trimming, so 100.00 ends as "100" and keeps its
    // own zeros.
    auto text = QString::number(value, 'f', 2);
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith('.')) text.chop(1);
    return text.isEmpty() ? QString("0") : text;
}

QString ConnectionDetailController::unitName(int unit) {
    // A number outside 0 to 4 gives an empty name instead of reading past the table.
    return unit >= 0 && unit < static_cast<int>(unitNames.size()) ? unitNames[static_cast<std::size_t>(unit)] : "";
}

void ConnectionDetailController::showTraffic(std::uint64_t bytesIn, std::uint64_t bytesOut) {
    // Each direction gets its own unit, so one may read in KB while the other reads in GB. All
    // four fields are set before the signal, so a listener never sees a new value beside an old
    // unit.
    const auto [in, out] = Kelvo::formatByteCount(bytesIn, bytesOut);
    dataIn_ = formatted(in.value);
    dataInUnit_ = unitName(in.unit);
    dataOut_ = formatted(out.value);
    dataOutUnit_ = unitName(out.unit);
    emit trafficChanged();
}

void ConnectionDetailController::kelvoDataTransmitted(const foundation::Notification& notification) {
    // A payload of another type gives null here and the notification is dropped.
    const auto* totals = std::any_cast<Kelvo::DataTransmission>(&notification.object);
    if (!totals) return;
    // Copied now because the notification is only borrowed, while the block below runs later on
    // the main queue.
    const auto received = totals->bitsIn;
    const auto sent = totals->bitsOut;
    std::weak_ptr<bool> alive = alive_;
    foundation::DispatchQueue::main().async([this, alive, received, sent] {
        // The check runs on the main queue just before the fields are touched, so a panel closed
        // while the block was waiting is left alone.
        if (alive.expired()) return;
        showTraffic(received, sent);
    });
}

void ConnectionDetailController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("connectionDetail");
    view->setAttribute(Qt::WA_StyledBackground);
    // The background rule is tied to the object name set above; renaming the widget without
    // changing the selector would lose the background and rounded corners. The QLabel rule gives
    // child labels white text unless they set their own colour, as the captions do.
    view->setStyleSheet("#connectionDetail { background: #23264a; border-top-left-radius: 12px; "
                        "border-top-right-radius: 12px; } QLabel { color: white; }");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(18, 12, 18, 12);
    column->setSpacing(6);
    auto* title = new QLabel(appkit::Strings::localized("connection.details.title"), view);
    title->setObjectName("lblConnectionDetails");
    title->setStyleSheet("font-size: 14px; font-weight: 600;");
    column->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    grid->addWidget(caption(appkit::Strings::localized("connection.details.data.received"), view), 0, 0);
    grid->addWidget(caption(appkit::Strings::localized("connection.details.data.sent"), view), 0, 1);
    received_ = new QLabel(view);
    received_->setObjectName("dataIn");
    sent_ = new QLabel(view);
    sent_->setObjectName("dataOut");
    for (auto* label : {received_, sent_}) label->setStyleSheet("font-size: 18px; font-weight: 600;");
    grid->addWidget(received_, 1, 0);
    grid->addWidget(sent_, 1, 1);
    grid->addWidget(caption(appkit::Strings::localized("connection.details.ip.type"), view), 2, 0);
    grid->addWidget(caption(appkit::Strings::localized("connection.details.port.forwarding"), view), 2, 1);
    // The label takes the text once and no pointer to it is kept, so refreshView does not update
    // it.
    grid->addWidget(new QLabel(ipType_, view), 3, 0);
    auto* forwardingLine = new QHBoxLayout;
    portStatus_ = new QLabel(view);
    portStatus_->setObjectName("portForwardingStatus");
    portStatus_->setTextFormat(Qt::PlainText);  // the backend's text of ports
    portStatus_->setWordWrap(true);
    retry_ = new QPushButton(appkit::Strings::localized("connection.details.port.forwarding.retry"), view);
    retry_->setObjectName("retryButton");
    connect(retry_, &QPushButton::clicked, this, [this] { retryButton(); });
    // The stretch of 1 gives the spare width to the status text, so a long list of ports wraps
    // there while the button keeps its natural size.
    forwardingLine->addWidget(portStatus_, 1);
    forwardingLine->addWidget(retry_);
    grid->addLayout(forwardingLine, 3, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    auto* dedicated = new QPushButton(appkit::Strings::localized("connection.details.buy.dedicated.ip"), view);
    dedicated->setObjectName("buyDedicatedIpButton");
    connect(dedicated, &QPushButton::clicked, this, [this] { buyDedicatedIpButtonClicked(); });
    auto* forwarding = new QPushButton(appkit::Strings::localized("connection.details.buy.port.forwarding"), view);
    forwarding->setObjectName("buyPortForwardingButton");
    connect(forwarding, &QPushButton::clicked, this, [this] { buyPortForwardingButtonClicked(); });
    auto* preferences = new QPushButton(appkit::Strings::localized("connection.details.preferences"), view);
    preferences->setObjectName("preferencesButton");
    connect(preferences, &QPushButton::clicked, this, [this] { showPreferencesScreen(); });
    for (auto* button : {dedicated, forwarding, preferences}) buttons->addWidget(button);
    column->addLayout(buttons);

    // Both signals lead to the same full refresh. They are connected only once the widgets exist.
    connect(this, &ConnectionDetailController::trafficChanged, this, &ConnectionDetailController::refreshView);
    connect(this, &ConnectionDetailController::portForwardingChanged, this, &ConnectionDetailController::refreshView);
    setView(view);
    // Fills the labels before the size is taken below, so sizeHint accounts for their text.
    refreshView();
    // The presenting segue places the panel by its own size, before any layout runs.
    view->resize(panelWidth, view->sizeHint().height());
}

void ConnectionDetailController::refreshView() {
    // loadView creates all four widgets together, so this one pointer tells whether any of them
    // can be used.
    if (!received_) return;
    // Nothing counted reads the same in both directions, whatever unit the total last had.
    const auto amount = [](const QString& value, const QString& unit) {
        // The starting fields "0" and "KB" thus read "0 B", while "1.5" and "MB" read "1.5 MB".
        return value == "0" ? QString("0 B") : value + " " + unit;
    };
    received_->setText(amount(dataIn_, dataInUnit_));
    sent_->setText(amount(dataOut_, dataOutUnit_));
    portStatus_->setText(loadingPortForwardingStatus_ ? appkit::Strings::localized("connection.details.port.forwarding.loading")
                                                      : portForwardingStatus_);
    // The button shows only when no request is running and the last one ended in Retry. Both flags
    // start out false, so the condition also holds until viewDidLoad begins the first fetch.
    retry_->setVisible(!loadingPortForwardingStatus_ && !portForwardingStatusUpdated_);
}

void ConnectionDetailController::viewDidLoad() {
    trafficToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(KelvoNotificationName::KelvoManagerTransmittedPackets),
        [this](const foundation::Notification& n) { kelvoDataTransmitted(n); });
    // The feedback prompt needs nothing of this panel; the observer keeps its place in the contract.
    feedbackToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "FeedbackRatingsShown", [](const foundation::Notification&) {});
    fetchPortForwardingStatus();
}

void ConnectionDetailController::fetchPortForwardingStatus() {
    // Set and announced before the request, so the loading text replaces the old status and the
    // retry button disappears while waiting.
    loadingPortForwardingStatus_ = true;
    emit portForwardingChanged();
    // These users get the failure text at once, with no request sent. applyPortForwardingStatus
    // also ends the loading state begun above.
    if (model_.user().isUserNotMigratedToFA()) {
        applyPortForwardingStatus(PortForwardingStatus::FailedToLoad());
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    model_.getPortForwarding([this, alive](PortForwardingStatus status) {
        // The reply may come after the panel has been closed; the model's callback does not keep
        // the panel alive.
        if (alive.expired()) return;
        applyPortForwardingStatus(status);
    });
}

void ConnectionDetailController::applyPortForwardingStatus(const PortForwardingStatus& status) {
    using Kind = PortForwardingStatus::Kind;
    switch (status.kind) {
    case Kind::AllOpened:
        portForwardingStatus_ = appkit::Strings::localized("connection.details.port.forwarding.all.opened");
        break;
    case Kind::AllBlocked:
        portForwardingStatus_ = appkit::Strings::localized("connection.details.port.forwarding.all.blocked");
        break;
    case Kind::FailedToLoad:
        portForwardingStatus_ = appkit::Strings::localized("connection.details.port.forwarding.failed.to.load");
        break;
    // The port text is shown as received, without translation.
    case Kind::AllBlockedExpect: portForwardingStatus_ = QString::fromStdString(status.ports); break;
    // Retry keeps the previous text, which is empty if no fetch has succeeded or failed for good
    // yet; the button carries the message instead.
    case Kind::Retry: break;
    }
    // Every outcome but Retry counts as final, FailedToLoad included, so a failed load shows its
    // text without offering the button.
    portForwardingStatusUpdated_ = status.kind != Kind::Retry;
    loadingPortForwardingStatus_ = false;
    emit portForwardingChanged();
}

// Starting the fetch hides the button through refreshView, so a second click cannot start another
// request while this one is running.
void ConnectionDetailController::retryButton() {
    model_.eventTracker().track(AnalyticsEvent::ClickRetryFirewallPolicies);
    fetchPortForwardingStatus();
}

// Gives all add-on events the same screen and interface properties, so they differ only in event
// and add-on name.
void ConnectionDetailController::trackAddon(AnalyticsEvent event, const std::string& addonName) const {
    model_.eventTracker().track(event, EventProperties{{"selected_interface_screen", std::string("Dashboard")},
                                                       {"selected_interface", std::string("connection_details")},
                                                       {"addon", addonName}});
}

void ConnectionDetailController::buyDedicatedIpButtonClicked() {
    // An account that already has a dedicated server only gets an information alert: no event is
    // tracked and no sheet opens.
    if (model_.preservedPreference().dedicatedServer()) {
        Alert().showDedicatedIPInfo();
        return;
    }
    trackAddon(AnalyticsEvent::ClickAddonDetails, "Dedicated IP");
    openAddonDialog(ConnectionDetailModel::addonDetailsURL(WebLink::dedicatedIpDetails), "Dedicated IP", model_.addonsURL());
}

void ConnectionDetailController::buyPortForwardingButtonClicked() {
    // Owners go straight to the port-forwarding page, recorded as ClickAddon. Others see the
    // details sheet first, and ClickAddon follows only if they accept it.
    if (model_.hasPortForwardingAddon()) {
        trackAddon(AnalyticsEvent::ClickAddon, "Port Forwarding");
        appkit::Workspace::shared().openURL(model_.portForwardingURL());
        return;
    }
    trackAddon(AnalyticsEvent::ClickAddonDetails, "Port Forwarding");
    openAddonDialog(ConnectionDetailModel::addonDetailsURL(WebLink::portForwardingDetails), "Port Forwarding", model_.getPortForwardingURL());
}

void ConnectionDetailController::openAddonDialog(const QUrl& page, const std::string& addonName, QUrl link) {
    // The sheet needs a window to attach to, so a panel that is not loaded or not in a window
    // opens nothing. The view is checked first, before the window is asked for.
    auto* window = isViewLoaded() ? this->window() : nullptr;
    if (!window) return;
    std::weak_ptr<bool> alive = alive_;
    // The conditional yields a temporary presenter, a copy when one was installed, and the const
    // reference keeps it alive to the end of the function. Replacing the shared presenter during
    // the call therefore does not disturb it.
    const auto& present = addonDialogPresenter() ? addonDialogPresenter() : AddonDialogPresenter(&AddonDialog::present);
    present(window, page, [this, alive, addonName, link = std::move(link)](int response) {
        if (alive.expired()) return;
        handleAddonDialogResponse(response, addonName, link);
    });
}

void ConnectionDetailController::handleAddonDialogResponse(int response, const std::string& addonName,
                                                           const QUrl& link) {
    // Any response other than OK ends here, with no event tracked and no link opened.
    if (response != appkit::modalResponseOK) return;
    trackAddon(AnalyticsEvent::ClickAddon, addonName);
    appkit::Workspace::shared().openURL(link);
}

void ConnectionDetailController::showPreferencesScreen() {
    // Stored before the post, so the flag is already set when an observer of the notification
    // reads it.
    model_.preservedPreference().setIsFromDetail(true);
    foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController),
                                                         AppMainViewController::Tab::Prefences);
}

}  // namespace korvex
