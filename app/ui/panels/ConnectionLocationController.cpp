/*
 * Turns VPN state changes into the flag, name, address, clock and star of the location panel.
 * State reaches applyState from notifications, or from a status read when the view appears;
 * applyState updates cached fields, and stateChanged makes refreshView copy them to the widgets. A
 * Connected state also starts the clock and requests the connected location, whose answer comes
 * back through handleConnectedLocation and may open the kill-session sheet. The widgets are null
 * until loadView, so the fields hold the state before that. Callbacks that cross to the main queue
 * check alive_ there before touching the controller.
 */
#include "panels/ConnectionLocationController.h"

#include "appkit/Animation.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/DispatchQueue.h"
#include "panels/KillDedicatedSession.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace korvex {

namespace {

// Accepts null because applyState can run before loadView has created the widgets.
void setAlpha(QWidget* widget, double alpha) {
    if (widget) appkit::setAlphaValue(*widget, alpha);
}

// The spacing becomes the left margin alone, so 20 pushes the widget's contents 20 pixels to the
// right and 0 puts them back.
void setSpacing(QWidget* widget, double spacing) {
    if (widget) widget->setContentsMargins(static_cast<int>(spacing), 0, 0, 0);
}

constexpr int flagSize = 40;

// The flag as a circle with a white 1.5-point ring.
QPixmap roundFlag(const QPixmap& flag) {
    // A null flag gives a null pixmap, which leaves the label empty instead of showing a bare
    // ring.
    if (flag.isNull()) return {};
    QPixmap out(flagSize, flagSize);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Inset by half the pen width, so the ring stays inside the pixmap: the circle ends at 0.75 +
    // 38.5 = 39.25, and the outer half of the pen reaches exactly 40.
    const QRectF circle(0.75, 0.75, flagSize - 1.5, flagSize - 1.5);
    QPainterPath clip;
    clip.addEllipse(circle);
    painter.setClipPath(clip);
    const QRectF source(flag.rect());
    const double side = std::min(source.width(), source.height());
    // The largest centred square of the flag, so it is cropped and not squeezed. A 60 by 40 flag
    // has side 40 and centre (30, 20), which takes x from 10 to 50 and the full height.
    const QRectF square(source.center().x() - side / 2, source.center().y() - side / 2, side, side);
    painter.drawPixmap(QRectF(0, 0, flagSize, flagSize), flag, square);
    // The clip follows the middle of the ring's stroke, so leaving it on would cut away the outer
    // half of the ring.
    painter.setClipping(false);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(circle);
    return out;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
QString lower(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return QString::fromStdString(out);
}

}  // namespace

ConnectionLocationController::ConnectionLocationController(QObject* parent)
    : ConnectionLocationController(ConnectionLocationModel::makeDefault(), &KorvexVPNService::makeEventTracker,
                                   [] { return new KillDedicatedSession; }, parent) {}

// Takes the model and both factories from the caller, so the tracker and the sheet are created
// only when presentKillSession needs them.
ConnectionLocationController::ConnectionLocationController(std::shared_ptr<ConnectionLocationModel> model,
                                                           TrackerFactory makeTracker, SheetFactory makeSheet,
                                                           QObject* parent)
    : appkit::ViewController(parent),
      model_(std::move(model)),
      makeTracker_(std::move(makeTracker)),
      makeSheet_(std::move(makeSheet)) {}

// Invalidates the repeating timer, whose callback holds a raw pointer to this controller.
ConnectionLocationController::~ConnectionLocationController() { stopTimer(); }

void ConnectionLocationController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("connectionLocation");
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(16, 10, 16, 10);
    flag_ = new QLabel(view);
    flag_->setObjectName("locationImageView");
    flag_->setFixedSize(flagSize, flagSize);
    row->addWidget(flag_);
    auto* column = new QVBoxLayout;
    recommended_ = new QLabel(appkit::Strings::localized("dashboard.recommended"), view);
    recommended_->setObjectName("labelRecommended");
    recommended_->setStyleSheet("color: #9aa3c7;");
    // Fonts set on the views, so the card's layout knows each line's height and never squeezes it.
    QFont small = recommended_->font();
    small.setPixelSize(11);
    recommended_->setFont(small);
    recommended_->setMinimumHeight(QFontMetrics(small).height());
    name_ = new QLabel(view);
    name_->setObjectName("locationName");
    name_->setProperty("connectionFact", true);
    name_->setTextFormat(Qt::PlainText);  // location names and the address come from the SDK
    name_->setStyleSheet("color: white;");
    QFont large = name_->font();
    large.setPixelSize(16);
    large.setWeight(QFont::DemiBold);
    name_->setFont(large);
    name_->setMinimumHeight(QFontMetrics(large).height());
    ipDuration_ = new QWidget(view);
    ipDuration_->setObjectName("stackViewIpDuration");
    auto* line = new QHBoxLayout(ipDuration_);
    line->setContentsMargins(0, 0, 0, 0);
    ipLabel_ = new QLabel(ipDuration_);
    ipLabel_->setObjectName("ip");
    ipLabel_->setProperty("connectionFact", true);
    ipLabel_->setTextFormat(Qt::PlainText);
    ipLabel_->setStyleSheet("color: #c9cde0;");
    timeLabel_ = new QLabel(ipDuration_);
    timeLabel_->setObjectName("connectedTime");
    timeLabel_->setProperty("connectionFact", true);
    timeLabel_->setStyleSheet("color: #c9cde0;");
    line->addWidget(ipLabel_);
    line->addWidget(timeLabel_);
    line->addStretch(1);
    column->addWidget(recommended_);
    column->addWidget(name_);
    column->addWidget(ipDuration_);
    row->addLayout(column, 1);
    star_ = new QPushButton(view);
    star_->setObjectName("favoriteButton");
    star_->setFlat(true);
    star_->setFixedSize(28, 28);
    star_->setIconSize({20, 20});
    connect(star_, &QPushButton::clicked, this, [this] { favoriteButtonClicked(); });
    row->addWidget(star_);
    // Connected here, once the widgets exist; signals emitted earlier have already left their
    // values in the fields.
    connect(this, &ConnectionLocationController::stateChanged, this, &ConnectionLocationController::refreshView);
    // A state applied before the view was loaded could only store its target alphas, so they are
    // put on the new widgets here without a fade.
    setAlpha(ipDuration_, ipDurationAlpha_);
    setAlpha(recommended_, recommendedAlpha_);
    setView(view);
}

void ConnectionLocationController::refreshView() {
    // All the widgets are created together in loadView, so testing one covers the rest.
    if (!name_) return;
    name_->setText(locationName());
    // Flag images are looked up by the lower-case location code, so "DE" finds "de". With no
    // location, as during a lookup, the old flag is cleared.
    flag_->setPixmap(location_ ? roundFlag(appkit::Image::named(lower(location_->code))) : QPixmap());
    ipLabel_->setText(ipText());
    timeLabel_->setText(connectedTimeText());
    star_->setHidden(buttonFavoriteHidden_);
    star_->setIcon(QIcon(buttonFavoriteImage_));
}

// Runs the work immediately when already on the main thread, so callers there see its effect on
// return. From another thread it is queued, and the guard is tested when the work runs, since the
// controller may be gone by then.
void ConnectionLocationController::onMain(std::function<void()> work) {
    if (foundation::DispatchQueue::isMainThread()) return work();
    std::weak_ptr<bool> alive = alive_;
    foundation::DispatchQueue::main().async([alive, work = std::move(work)] {
        if (!alive.expired()) work();
    });
}

void ConnectionLocationController::viewDidLoad() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    tokens_.push_back(center.addObserver(std::string(KelvoNotificationName::KelvoSDKInitialized),
                                         [this](const foundation::Notification&) { onMain([this] { kelvoInitalized(); }); }));
    // Called directly on the posting thread, unlike the other observers: kelvoStateDidChanged
    // copies what it needs from the notification before it moves to the main queue.
    tokens_.push_back(center.addObserver(std::string(KelvoNotificationName::KelvoVPNStateNotification),
                                         [this](const foundation::Notification& n) { kelvoStateDidChanged(n); }));
    tokens_.push_back(center.addObserver("PreferencesRefreshed", [this](const foundation::Notification&) {
        onMain([this] { setFavoriteImage(); });
    }));
    tokens_.push_back(center.addObserver("VPNAccountDidChangeNotification", [this](const foundation::Notification&) {
        onMain([this] { applyState(connectionStateFromSDKStatus(model_->vpnStatus())); });
    }));
}

// Notifications are observed only from viewDidLoad on, so the current status is read here to catch
// up with changes that came before or were missed.
void ConnectionLocationController::viewWillAppear() { applyState(connectionStateFromSDKStatus(model_->vpnStatus())); }

// Handles a tunnel that is already up when the SDK becomes ready; with other statuses the panel
// stays as it is.
void ConnectionLocationController::kelvoInitalized() {
    if (model_->vpnStatus() == 3) applyState(KelvoConnectionState::Connected);
}

void ConnectionLocationController::kelvoStateDidChanged(const foundation::Notification& notification) {
    // The pointer form of any_cast gives null when the payload has another type, and such a
    // notification is ignored.
    const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&notification.object);
    if (!info) return;
    const auto state = info->state;
    const auto reportedIp = info->connectedIp.value_or("");
    onMain([this, state, reportedIp] {
        // Stored before applyState, because the location lookup it starts later uses this address
        // to decide on the kill-session sheet. Other states keep the last connected address.
        if (state == KelvoConnectionState::Connected) connectedIp_ = reportedIp;
        applyState(state);
    });
}

// Moves the panel to a state and emits stateChanged once the fields are set. Repeating a state is
// harmless to the clock, which is restarted, and to the lookup, which is skipped for a connection
// already loaded.
void ConnectionLocationController::applyState(KelvoConnectionState state) {
    switch (state) {
    case KelvoConnectionState::Connected:
        startConnectedTimer();
        setFavoriteImage();
        getConnectedLocation();
        animateConnected();
        break;
    case KelvoConnectionState::Connecting:
        location_ = model_->location();
        animateConnecting();
        break;
    case KelvoConnectionState::Disconnected:
    case KelvoConnectionState::UnableToConnect:
        stopTimer();
        // The model picks the location from the current VPN status, not from the state passed in
        // here.
        location_ = model_->location();
        ip_.reset();
        setFavoriteImage();
        animateDisconnected();
        break;
    case KelvoConnectionState::Redialing:
    case KelvoConnectionState::Disconnecting:
    // These states return before the signal, so the panel keeps showing what it had.
    case KelvoConnectionState::UnableToBrowse: return;
    }
    emit stateChanged();
}

void ConnectionLocationController::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void ConnectionLocationController::startConnectedTimer() {
    // Computed once up front, so the clock has a text before the first tick a second later.
    connectedTime_ = model_->connectedTimeText();
    // Ends an earlier timer first; repeated Connected states would otherwise leave several
    // running.
    stopTimer();
    std::weak_ptr<bool> alive = alive_;
    timer_ = foundation::Timer::scheduled(std::chrono::seconds(1), true, [this, alive](foundation::Timer&) {
        if (alive.expired()) return;
        connectedTime_ = model_->connectedTimeText();
        emit stateChanged();
    });
}

// Looks up the star again for the model's current location and emits stateChanged itself, so
// callers outside applyState need no signal of their own.
void ConnectionLocationController::setFavoriteImage() {
    buttonFavoriteImageName_ = model_->favoriteImageName();
    buttonFavoriteImage_ = appkit::Image::named(QString::fromStdString(buttonFavoriteImageName_));
    emit stateChanged();
}

// Fetches the location at most once per connection id. A successful answer records the id, while a
// failed one does not, so the next Connected state tries again. A call during a running lookup is
// ignored.
void ConnectionLocationController::getConnectedLocation() {
    const auto id = model_->appPreference().onGoingConnectionId();
    if (id == locationLoadedForId_) return;
    if (loadingLocation_) return;
    // Cleared before the signal, so the panel doesn't show the previous location while the lookup
    // runs.
    location_.reset();
    loadingLocation_ = true;
    emit stateChanged();
    std::weak_ptr<bool> alive = alive_;
    model_->getConnectedLocation([this, alive](foundation::Expected<Kelvo::ConnectedInfo> result) {
        // The answer is moved to the main queue, where the guard is tested before the controller
        // is used.
        foundation::DispatchQueue::main().async([this, alive, result = std::move(result)] {
            if (!alive.expired()) handleConnectedLocation(result);
        });
    });
}

void ConnectionLocationController::handleConnectedLocation(const foundation::Expected<Kelvo::ConnectedInfo>& result) {
    loadingLocation_ = false;
    // An answer counts only when code, name and address are all present. Otherwise location_ stays
    // empty from the start of the lookup, and the id is not recorded.
    if (!result || !result->isoCode || !result->locationName || !result->ip) {
        emit stateChanged();
        return;
    }
    locationLoadedForId_ = model_->appPreference().onGoingConnectionId();
    location_ = std::make_shared<Server>(*result->isoCode, *result->locationName, ServerType::Country, *result->isoCode);
    ip_ = *result->ip;
    emit stateChanged();
    // A sheet without the server's address could only send a request that ends nothing.
    if (!model_->matchesDedicatedIp(ip_) && !connectedIp_.empty()) presentKillSession();
}

void ConnectionLocationController::presentKillSession() {
    // Tracked before the window check, so the event is sent even when there is no window to carry
    // the sheet.
    makeTracker_().track(AnalyticsEvent::ViewKillDedicatedipSessionPopup,
                         EventProperties{{"user_name", model_->user().vpnUsername().value_or("")}});
    auto* parentWindow = isViewLoaded() ? window() : nullptr;
    if (!parentWindow) return;
    auto* sheet = makeSheet_();
    // The address is set before the sheet becomes the window's content, so it is there when the
    // sheet's view is built.
    sheet->serverIp = connectedIp_;
    auto* sheetWindow = new appkit::Window;
    sheetWindow->setResizable(false);
    sheetWindow->setContentViewController(sheet);
    // An ended sheet has no parent left; it goes once it has ended.
    QPointer<appkit::Window> ended(sheetWindow);
    // The QPointer turns null if the window is destroyed first, and deleteLater avoids deleting
    // the window inside its own callback.
    parentWindow->beginSheet(sheetWindow, [ended](int) {
        if (ended) ended->deleteLater();
    });
}

// Toggles the model's location, which while connected is the server of the last connection and not
// the location_ built from the lookup.
void ConnectionLocationController::favoriteButtonClicked() {
    if (auto shown = model_->location()) {
        if (!shown->favorite)
            model_->bpc()->addFavorite(shown, model_->vpnStatus() == 3 ? KelvoDataFetcher::FavoriteVia::Connected
                                                                       : KelvoDataFetcher::FavoriteVia::Disconnected);
        else
            model_->bpc()->removeFavorite(shown);
    }
    setFavoriteImage();
}

// The address line starts from invisible, so it fades in even when it was already showing.
void ConnectionLocationController::animateConnected() {
    setAlpha(ipDuration_, ALPHA_HIDDEN);
    setSpacing(ipDuration_, SPACING_HIDDEN);
    ipDurationAlpha_ = ALPHA_SHOWN;
    recommendedAlpha_ = ALPHA_HIDDEN;
    fade();
}

// Both lines disappear at once, without a fade, because neither belongs to a connection still
// being set up.
void ConnectionLocationController::animateConnecting() {
    ipDurationAlpha_ = ALPHA_HIDDEN;
    recommendedAlpha_ = ALPHA_HIDDEN;
    setAlpha(ipDuration_, ipDurationAlpha_);
    setAlpha(recommended_, recommendedAlpha_);
}

void ConnectionLocationController::animateDisconnected() {
    setSpacing(ipDuration_, SPACING_SHOWN);
    setSpacing(recommended_, SPACING_HIDDEN);
    ipDurationAlpha_ = ALPHA_HIDDEN;
    recommendedAlpha_ = ALPHA_SHOWN;
    fade();
}

// Animates both lines to their stored target alphas. Without a view nothing is animated, and
// loadView applies the targets later.
void ConnectionLocationController::fade() {
    if (!ipDuration_ || !recommended_) return;
    appkit::AnimationContext::runAnimationGroup([this](appkit::AnimationGroup& group) {
        group.duration = ANIMATION_DURATION;
        group.timingFunction = appkit::TimingFunction::easeOut;
        group.setAlphaValue(*ipDuration_, ipDurationAlpha_);
        group.setAlphaValue(*recommended_, recommendedAlpha_);
    });
}

}  // namespace korvex
