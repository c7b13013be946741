/*
 * Builds the dashboard's connection section and keeps it in step with the VPN: titles, location,
 * protocol and elapsed time over a map. Notifications subscribed to in viewDidLoad drive it;
 * handleVPNState turns a reported state into widget changes, while a click on the location goes
 * through recommendedLocation, which connects or disconnects. The running timer, the last error
 * and the preserved "detail already shown" flag carry over from one state to the next, so the
 * order of steps inside a state matters. Widgets exist once loadView has run, which is why the
 * state handlers load the view first.
 */
#include "dashboard/ConnectionComponentsController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "api/AppManager.h"
#include "appkit/Application.h"
#include "appkit/Image.h"
#include "appkit/StoryboardSegue.h"
#include "appkit/TabViewController.h"
#include "appkit/Window.h"
#include "shell/BaseViewController.h"
#include "dashboard/DashboardSupport.h"
#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "shell/AppMainViewController.h"

namespace korvex {

namespace {

// Takes channels from 0 to 1 and does not clamp them. Adding 0.5 before the cast rounds to the
// nearest integer: 0.07 gives 17.85, then 18.35, then 18, where the bare cast would give 17.
QString colored(double r, double g, double b) {
    return QString("color: rgba(%1, %2, %3, 255);").arg(int(r * 255 + 0.5)).arg(int(g * 255 + 0.5)).arg(int(b * 255 + 0.5));
}

void postShowController(AppMainViewController::Tab tab) {
    foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController), tab);
}

}  // namespace

// The button model keeps its default screen, Dashboard, so a click here asks for a fresh
// recommendation even when a server is already stored.
ConnectionComponentsController::ConnectionComponentsController(QObject* parent)
    : BaseViewController(parent),
      connectButtonModel_(Kelvo::makeDefault(), AppPreferences::makeStandard()),
      model_(Kelvo::makeDefault(), KelvoDataFetcher::makeDefault(), User::makeStandard(), EventTracker::makeDefault(),
             PreservedPreferences::makeStandard(), KorvexVPNService::sharedNetworking(),
             AppPreferences::makeStandard()) {}

namespace {

// Serves as the starting geometry and, from the first resize on, as the ratio of height to width.
constexpr QSize mapSize{400, 260};

// The map behind the section spans the section's width, whatever the page gives it, and
// keeps its proportions.
class MapPlacement final : public QObject {
public:
    // Being a child of the map, the filter is deleted together with it, so the bare map_ pointer
    // does not outlive its target. Qt drops a deleted filter from the watched widget by itself.
    explicit MapPlacement(QWidget* map) : QObject(map), map_(map) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            // The cast holds because the filter is installed on the section's root widget and
            // nowhere else.
            auto* section = static_cast<QWidget*>(watched);
            const int width = section->width();
            // Multiplying before dividing matters in integer arithmetic, as 260 / 400 alone would
            // be 0. A section 500 wide gives 500 * 260 / 400 = 325; if the section is just 300
            // high, the map gets 300 and the label scales the picture to fit.
            map_->setGeometry(0, 0, width, std::min(section->height(), width * mapSize.height() / mapSize.width()));
        }
        // Returning false lets the resize travel on to the section, whose layout needs it too.
        return false;
    }

private:
    QWidget* map_;
};

}  // namespace

// Both steps must come before the members go. The observers capture a bare this, and the timer's
// QPointer turns null only in the QObject destructor, by which time this class's members are
// already destroyed.
ConnectionComponentsController::~ConnectionComponentsController() {
    observers_.clear();
    if (timer_) timer_->invalidate();
}

// Builds the widget tree and sets fixed looks; texts that depend on the connection and the click
// handler come later. The root is created without a parent and passed to setView at the end, when
// the tree is complete.
void ConnectionComponentsController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("connectionComponents");
    backgroundImageView_ = new QLabel(root);
    backgroundImageView_->setObjectName("backgroundImageView");
    backgroundImageView_->setScaledContents(true);
    backgroundImageView_->setGeometry(0, 0, mapSize.width(), mapSize.height());
    root->installEventFilter(new MapPlacement(backgroundImageView_));
    backgroundImageView_->setPixmap(appkit::Image::named("Map"));
    // The map stays out of the layout, so it takes no room from the rows, and lies beneath its
    // siblings.
    backgroundImageView_->lower();

    auto* layout = new QVBoxLayout(root);
    // Tight enough that a two-line bar above still leaves the location panel its height.
    layout->setContentsMargins(24, 6, 24, 2);
    layout->setSpacing(2);
    lblTitle_ = new QLabel(root);
    lblTitle_->setObjectName("lblTitle");
    lblTitle_->setAlignment(Qt::AlignCenter);
    QFont titleFont = lblTitle_->font();
    titleFont.setPointSize(18);
    titleFont.setWeight(QFont::Bold);
    lblTitle_->setFont(titleFont);
    lblSubTitle_ = new QLabel(root);
    lblSubTitle_->setObjectName("lblSubTitle");
    lblSubTitle_->setAlignment(Qt::AlignCenter);
    layout->addWidget(lblTitle_);
    layout->addWidget(lblSubTitle_);

    recommendedBtn_ = new QPushButton(root);
    recommendedBtn_->setObjectName("recommendedBtn");
    recommendedBtn_->setFlat(true);
    recommendedBtn_->setFocusPolicy(Qt::NoFocus);
    recommendedBtn_->setCursor(Qt::PointingHandCursor);
    recommendedBtn_->setStyleSheet("QPushButton { border: none; background: transparent; }");
    auto* location = new QHBoxLayout(recommendedBtn_);
    location->setContentsMargins(8, 4, 8, 4);
    recommendedImgView_ = new QLabel(recommendedBtn_);
    recommendedImgView_->setObjectName("recommendedImgView");
    recommendedImgView_->setFixedSize(24, 24);
    recommendedImgView_->setScaledContents(true);
    // The icon and the name cover part of the button. Letting the mouse through them makes presses
    // and hovering there count as the button's own.
    recommendedImgView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    recommendedName_ = new QLabel(recommendedBtn_);
    recommendedName_->setObjectName("recommendedName");
    recommendedName_->setProperty("connectionFact", true);
    recommendedName_->setTextFormat(Qt::PlainText);  // location names come from the SDK
    recommendedName_->setAttribute(Qt::WA_TransparentForMouseEvents);
    recommendedName_->setStyleSheet("color: white;");
    location->addStretch();
    location->addWidget(recommendedImgView_);
    location->addWidget(recommendedName_);
    location->addStretch();
    // A push button takes its size hint from its own text and icon, and this one has neither, so
    // the labels laid out inside it do not count. The minimum leaves room for the 24 pixel icon
    // plus margins of 4 above and below, 32 in all.
    recommendedBtn_->setMinimumHeight(36);
    layout->addWidget(recommendedBtn_);

    auto* protocolRow = new QWidget(root);
    auto* protocol = new QHBoxLayout(protocolRow);
    protocol->setContentsMargins(0, 0, 0, 0);
    connectionProtocolTitle_ = new QLabel(protocolRow);
    connectionProtocolTitle_->setObjectName("connectionProtocolTitle");
    connectionProtocolTitle_->setProperty("connectionFact", true);
    connectionProtocolTitle_->setStyleSheet("color: rgba(255, 255, 255, 180);");
    connectionProtocol_ = new QLabel(protocolRow);
    connectionProtocol_->setObjectName("connectionProtocol");
    connectionProtocol_->setProperty("connectionFact", true);
    connectionProtocol_->setStyleSheet("color: white;");
    connectionProtocolBtn_ = new QPushButton(protocolRow);
    connectionProtocolBtn_->setObjectName("connectionProtocolBtn");
    connectionProtocolBtn_->setFlat(true);
    connectionProtocolBtn_->setFixedSize(16, 16);
    protocol->addStretch();
    protocol->addWidget(connectionProtocolTitle_);
    protocol->addWidget(connectionProtocol_);
    protocol->addWidget(connectionProtocolBtn_);
    protocol->addStretch();
    layout->addWidget(protocolRow);

    connectionTimer_ = new QLabel(root);
    connectionTimer_->setObjectName("connectionTimer");
    connectionTimer_->setProperty("connectionFact", true);
    connectionTimer_->setAlignment(Qt::AlignCenter);
    connectionTimer_->setStyleSheet("color: white;");
    QFont timerFont = connectionTimer_->font();
    timerFont.setPointSize(16);
    timerFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    connectionTimer_->setFont(timerFont);
    layout->addWidget(connectionTimer_);

    // Starts out with an empty layout, whose zero margins let a widget placed there reach the
    // slot's edges.
    panelSlot_ = new QWidget(root);
    panelSlot_->setObjectName("panelSlot");
    auto* panels = new QVBoxLayout(panelSlot_);
    panels->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panelSlot_);
    setView(root);
}

// Runs after loadView, since it uses the widgets at once. Observers that touch this object pass
// their work through dashboard::onMain instead of acting inside the notification call.
void ConnectionComponentsController::viewDidLoad() {
    connectButtonModel_.delegate = this;
    QObject::connect(recommendedBtn_, &QPushButton::clicked, this, [this] { recommendedLocation(); });
    hideProtocol();
    connectionTimer_->hide();

    auto& center = foundation::NotificationCenter::defaultCenter();
    using Self = ConnectionComponentsController;
    observers_.push_back(center.addObserver(std::string(KelvoNotificationName::KelvoSDKInitialized),
                                            [this](const foundation::Notification&) {
                                                dashboard::onMain<Self>(this, [](auto& s) { s.kelvoInitialized(); });
                                            }));
    observers_.push_back(center.addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [this](const foundation::Notification& n) {
            const auto* info = dashboard::connectionInfo(n);
            if (!info) return;
            // The info pointer reaches into the notification, which is merely borrowed for this
            // call, so the deferred work gets copies.
            auto copy = *info;
            auto userInfo = n.userInfo;
            dashboard::onMain<Self>(this, [copy, userInfo](auto& s) { s.handleVPNState(copy, userInfo); });
        }));
    observers_.push_back(center.addObserver(
        std::string(KelvoNotificationName::KelvoVPNConnectionRequestedNotification),
        [this](const foundation::Notification& n) {
            auto object = n.object;
            dashboard::onMain<Self>(this, [object](auto& s) { s.connectionRequested(object); });
        }));
    observers_.push_back(center.addObserver("NetworkReachabilityChangedNotification",
                                            [this](const foundation::Notification& n) {
                                                auto copy = n;
                                                dashboard::onMain<Self>(this, [copy](auto& s) {
                                                    if (s.reachabilityHandler) s.reachabilityHandler(s, copy);
                                                });
                                            }));
    observers_.push_back(center.addObserver(std::string(User::LoggedInChanged), [](const foundation::Notification& n) {
        // The pointer form of any_cast gives null when the object holds something other than a
        // bool, so such a notification is ignored, as is a login.
        if (const auto* loggedIn = std::any_cast<bool>(&n.object); loggedIn && !*loggedIn) {
            foundation::NotificationCenter::defaultCenter().post("HideNotification");
        }
    }));
    // The launch stores the signed-in account again, which is no switch: a failed connect's
    // bar shown meanwhile stays.
    vpnAccount_ = User::makeStandard().vpnUsername();
    observers_.push_back(center.addObserver("VPNAccountDidChangeNotification", [this](const foundation::Notification&) {
        dashboard::onMain<Self>(this, [](auto& s) {
            auto stored = User::makeStandard().vpnUsername();
            // The name is read again when the work runs and remembered before the post, so a
            // repeated notification for the same account hides nothing.
            if (stored == s.vpnAccount_) return;
            s.vpnAccount_ = std::move(stored);
            foundation::NotificationCenter::defaultCenter().post("HideNotification");
        });
    }));
}

void ConnectionComponentsController::viewWillAppear() {
    if (checkExpiryHandler) checkExpiryHandler(*this);
    preserved().setIsFromDetail(false);
    const auto status = model_.kelvo->kelvoManager->getCurrentVPNStatus();
    // These are the two statuses in which recommendedLocation starts no connect. In them the texts
    // set by handleVPNState stay; in the others the section returns to the offer to connect, and
    // the cleared flag lets the next connection open the detail.
    if (status != 2 && status != 3) {
        showRecommendedServer();
        updateTitles(KelvoConnectionState::Disconnected);
        preserved().setIsAlreadyShownDetailScreen(false);
    }
}

void ConnectionComponentsController::viewDidAppear() {
    // Puts the content size back to 400 by 600 on each appearance, and does nothing without an
    // application object or a window.
    if (auto* window = appkit::Application::shared() ? appkit::Application::shared()->firstAppWindow() : nullptr) {
        window->setContentSize(QSize(400, 600));
    }
    (void)model_.preservedPreference.firstLogin();
}

void ConnectionComponentsController::kelvoInitialized() {
    // Opens the detail without looking at the flag, but showConnectionDetail sets it, so a
    // Connected state arriving afterwards does not open the detail a second time.
    if (model_.kelvo->kelvoManager->getCurrentVPNStatus() == 3) showConnectionDetail();
}

// Applies one reported state to the whole section. States may repeat or arrive before the section
// was ever shown, so the view is loaded on demand and the Connected steps can run twice without
// doubling the timer or reopening the detail.
void ConnectionComponentsController::handleVPNState(const Kelvo::ConnectionInfo& info,
                                                    const foundation::Dictionary& userInfo) {
    if (!isViewLoaded()) view();
    backgroundImageView_->setPixmap(appkit::Image::named("Map"));
    // An empty dictionary becomes nullopt, so utcProperties_ holds either nothing or at least one
    // entry.
    auto properties = [&]() -> std::optional<foundation::Dictionary> {
        if (userInfo.empty()) return std::nullopt;
        return userInfo;
    };
    switch (info.state) {
        case KelvoConnectionState::Connected:
            stopTimer();
            error_.reset();
            utcProperties_.reset();
            showProtocol();
            startConnectionTimer();
            connectionTimer_->show();
            foundation::NotificationCenter::defaultCenter().post("HideNotification");
            // The flag is cleared on Disconnected and on UnableToConnect, so a reconnect that
            // passes through neither leaves the detail as the user left it.
            if (!preserved().isAlreadyShownDetailScreen()) showConnectionDetail();
            updateTitles(KelvoConnectionState::Connected);
            // The answer comes later, so until then the location already on display stays.
            getConnectedLocation();
            AppManager::shared().lastVPNStateConnected = true;
            return;
        case KelvoConnectionState::Connecting:
            // A timer still present means the section was Connected and has seen neither
            // Disconnected nor UnableToConnect since. After Connected, Redialing, Connecting, the
            // error stored by Redialing and the bar are therefore kept; after Disconnected,
            // Connecting, both are cleared.
            if (!timer_) {
                foundation::NotificationCenter::defaultCenter().post("HideNotification");
                error_.reset();
            }
            hideProtocol();
            updateTitles(KelvoConnectionState::Connecting);
            connectionTimer_->hide();
            // Without a requested server the location on display stays. Passing false leaves the
            // icon's current style untouched.
            if (requestedServer_) {
                showLocation(locationText(requestedServer_).toStdString(), requestedServer_->code, false);
            }
            return;
        // Keeps the error and its properties for later use and leaves the titles and the timer
        // object alone; the timer goes on ticking behind its hidden label, which the Connecting
        // case relies on.
        case KelvoConnectionState::Redialing:
            error_ = info.error;
            hideProtocol();
            connectionTimer_->hide();
            utcProperties_ = properties();
            return;
        case KelvoConnectionState::Disconnected:
            stopTimer();
            error_.reset();
            utcProperties_.reset();
            hideProtocol();
            connectionTimer_->hide();
            foundation::NotificationCenter::defaultCenter().post("HideNotification");
            dismissPresentedControllers();
            updateTitles(KelvoConnectionState::Disconnected);
            preserved().setIsAlreadyShownDetailScreen(false);
            showRecommendedServer();
            return;
        // Resets the section as Disconnected does, but keeps the error, posts no HideNotification
        // and leaves presented controllers open.
        case KelvoConnectionState::UnableToConnect:
            updateTitles(KelvoConnectionState::UnableToConnect);
            preserved().setIsAlreadyShownDetailScreen(false);
            showRecommendedServer();
            stopTimer();
            hideProtocol();
            connectionTimer_->hide();
            error_ = info.error;
            utcProperties_ = properties();
            // Comes last, so the handler finds the section already reset and error_ and
            // utcProperties_ describing this failure.
            if (unableToConnectHandler) unableToConnectHandler(*this, info);
            return;
        case KelvoConnectionState::Disconnecting:
        case KelvoConnectionState::UnableToBrowse:
            return;
    }
}

// An object that is not a ServerPointer clears the requested server, so the Connecting case cannot
// show the one from an earlier request.
void ConnectionComponentsController::connectionRequested(const std::any& object) {
    const auto* server = std::any_cast<ServerPointer>(&object);
    setRequestedServer(server ? *server : nullptr);
}

void ConnectionComponentsController::updateTitles(KelvoConnectionState state) {
    const QString white = colored(1.0, 1.0, 1.0);
    switch (state) {
        case KelvoConnectionState::Connected:
            lblTitle_->setText(QString::fromUtf8("You\u2019re Protected!"));
            lblTitle_->setStyleSheet(colored(0.07, 0.66, 1.0));
            lblSubTitle_->setText("Enjoy Internet Freedom Securely");
            lblSubTitle_->setStyleSheet(white);
            return;
        case KelvoConnectionState::Connecting:
            lblTitle_->setText("Connecting To");
            lblTitle_->setStyleSheet(white);
            lblSubTitle_->setText("Fastest VPN Server");
            lblSubTitle_->setStyleSheet(white);
            return;
        case KelvoConnectionState::Disconnected:
        case KelvoConnectionState::UnableToConnect:
            lblTitle_->setText("Connect To");
            lblTitle_->setStyleSheet(white);
            lblSubTitle_->setText("Fastest VPN Server");
            lblSubTitle_->setStyleSheet(white);
            return;
        // Redialing, Disconnecting and UnableToBrowse have no titles of their own, so the previous
        // ones remain.
        default:
            return;
    }
}

// A country is shown by its name alone, other types with their code: name "Paris" and code "FR"
// give "Paris, FR".
QString ConnectionComponentsController::locationText(const ServerPointer& server) {
    if (server && server->type == ServerType::Country) return QString::fromStdString(server->name);
    const std::string name = server ? server->name : std::string();
    const std::string code = server ? server->code : std::string();
    return QString::fromStdString(name + ", " + code);
}

// The lowercased code is the picture's name, so "FR" loads "fr", and an empty code clears the
// picture. The rim is added when styled is true but not removed when it is false, so it persists
// once set.
void ConnectionComponentsController::showLocation(const std::string& name, const std::string& code, bool styled) {
    recommendedName_->setText(QString::fromStdString(name));
    const QString image = QString::fromStdString(code).toLower();
    if (styled) {
        // The flag is drawn as a circle with a white rim.
        recommendedImgView_->setStyleSheet(
            QString("border: 1.5px solid white; border-radius: %1px;").arg(recommendedImgView_->width() / 2));
    }
    recommendedImgView_->setPixmap(image.isEmpty() ? QPixmap() : appkit::Image::named(image));
}

void ConnectionComponentsController::showRecommendedServer() {
    if (!isViewLoaded()) view();
    auto server = model_.appPreferences.recommendedServer();
    showLocation(locationText(server).toStdString(), server ? server->code : std::string(), true);
}

// Asks for the location once per connection id. The id is recorded when a complete answer is
// shown, so after a failed or partial answer the next Connected state asks again.
void ConnectionComponentsController::getConnectedLocation() {
    if (locationLoadedForId_ == model_.appPreferences.onGoingConnectionId()) return;
    std::weak_ptr<bool> alive = alive_;
    QPointer<ConnectionComponentsController> self(this);
    model_.kelvo->getConnectedLocation([self, alive](foundation::Expected<Kelvo::ConnectedInfo> answer) {
        // The name and the code are both dereferenced on the main queue below, so an answer
        // lacking either is dropped here.
        if (!answer || !answer->locationName || !answer->isoCode) return;
        auto info = *answer;
        foundation::DispatchQueue::main().async([self, alive, info] {
            // The controller may have been destroyed while the answer was on its way; this check
            // runs on the main queue, right before the members are used.
            if (alive.expired() || !self) return;
            self->locationLoadedForId_ = self->model_.appPreferences.onGoingConnectionId();
            self->showLocation(*info.locationName, *info.isoCode, true);
        });
    });
}

// An unknown start counts as now and gives 00:00:00, and a system clock set back behind the start
// is held at zero too. For 3725 seconds the parts are 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 =
// 5, so "01:02:05". Hours do not wrap, and past 99 they take a third digit.
QString ConnectionComponentsController::connectedTimeText() const {
    const auto now = std::chrono::system_clock::now();
    const auto since = model_.kelvo->kelvoManager->getConnectedTime().value_or(now);
    const auto seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
    return QString("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar('0'))
        .arg((seconds / 60) % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

void ConnectionComponentsController::refreshConnectedTime() {
    if (connectionTimer_) connectionTimer_->setText(connectedTimeText());
}

void ConnectionComponentsController::startConnectionTimer() {
    // Fills the label at once, as the first tick is a second away. Ticks recompute the text from
    // the connection's start instead of counting up, so a late tick causes no drift.
    refreshConnectedTime();
    // Ends the timer of an earlier Connected state, so that two never run side by side.
    stopTimer();
    QPointer<ConnectionComponentsController> self(this);
    timer_ = foundation::Timer::scheduled(std::chrono::duration<double>(1.0), true, [self](foundation::Timer& timer) {
        // The timer repeats and holds no ownership of the controller, so it ends itself when it
        // finds the controller gone.
        if (!self) {
            timer.invalidate();
            return;
        }
        self->refreshConnectedTime();
    });
}

void ConnectionComponentsController::stopTimer() {
    if (timer_) timer_->invalidate();
    // Dropping the pointer matters as much as stopping the ticks, because the Connecting case
    // reads timer_ to tell a reconnect from a fresh connect.
    timer_.reset();
}

void ConnectionComponentsController::showProtocol() {
    connectionProtocolBtn_->show();
    connectionProtocolBtn_->setEnabled(true);
    connectionProtocolTitle_->show();
    connectionProtocol_->show();
    connectionProtocolTitle_->setText("Connected Protocol: ");
    const auto info = model_.kelvo->connectionInfo();
    // The protocol actually dialed takes precedence; the selected one stands in when none is
    // reported.
    connectionProtocol_->setText(protocolName(info.dialedProtocol.value_or(info.selectedProtocol)));
}

// Looks for the parts in table order, case-sensitively, and the first match wins: a string with
// both "IKE" and "UDP" shows as "IKEv2". A string with no known part is shown unchanged.
QString ConnectionComponentsController::protocolName(const std::string& p) {
    for (const auto& [part, shown] : {std::pair{"IKE", "IKEv2"}, {"IPS", "IPSec"}, {"TCP", "TCP"}, {"UDP", "UDP"}}) {
        if (p.find(part) != std::string::npos) return shown;
    }
    return QString::fromStdString(p);
}

void ConnectionComponentsController::hideProtocol() {
    connectionProtocolBtn_->hide();
    connectionProtocolBtn_->setEnabled(false);
    connectionProtocolTitle_->hide();
    connectionProtocol_->hide();
}

// Setting the flag here covers both callers, kelvoInitialized and the Connected case.
void ConnectionComponentsController::showConnectionDetail() {
    if (openConnectionDetail) openConnectionDetail(*this);
    preserved().setIsAlreadyShownDetailScreen(true);
}

// The detail has its own closing handler, so it is closed separately from the presented
// controllers.
void ConnectionComponentsController::dismissPresentedControllers() {
    for (auto* presented : presentedViewControllers()) dismissViewController(presented);
    if (closeConnectionDetail) closeConnectionDetail(*this);
}

// Works as a toggle on the current status: 2 ignores the click, 3 disconnects, and other values
// connect if the account allows it. With no recommendation stored, that connect waits for one, up
// to the model's 30 second limit.
void ConnectionComponentsController::recommendedLocation() {
    const auto status = model_.kelvo->kelvoManager->getCurrentVPNStatus();
    if (status == 2) return;
    if (status == 3) {
        // Undoes the mark set by the Connected case before the disconnect is requested, so a state
        // reported during that call already finds it cleared.
        AppManager::shared().lastVPNStateConnected = false;
        model_.kelvo->kelvoManager->disconnectVPN();
        return;
    }
    if (BaseViewController::accountAllowsConnect()) connectButtonModel_.connect();
}

void ConnectionComponentsController::openPreferences(int tabIndex) {
    // Stored before the segue starts, because prepareForSegue reads it from this field to select
    // the tab. The fallback page does not receive the index.
    preferencesTabIndex_ = tabIndex;
    // The preferences window when its screens are in the app; the Preferences page otherwise.
    if (!performSegue("seguePreferences")) postShowController(AppMainViewController::Tab::Prefences);
}

void ConnectionComponentsController::prepareForSegue(appkit::StoryboardSegue& segue, QObject* sender) {
    BaseViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != QLatin1String("seguePreferences")) return;
    // A destination that is not a tab controller makes the cast null, and the index is then left
    // unused.
    if (auto* tabs = qobject_cast<appkit::TabViewController*>(segue.destinationController()))
        tabs->setSelectedTabViewItemIndex(preferencesTabIndex_);
}

void ConnectionComponentsController::showPreferencesScreen() {
    // Set before the page is requested, so whoever handles the post can already read it. It lasts
    // until viewWillAppear clears it when this section shows again.
    preserved().setIsFromDetail(true);
    postShowController(AppMainViewController::Tab::Prefences);
}

}  // namespace korvex
