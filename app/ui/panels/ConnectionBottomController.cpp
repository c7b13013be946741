/*
 * Keeps the bottom area in step with the VPN state: a cancel card while a connection is changing,
 * nothing while connected, and a first-time or recents card while disconnected. Notifications and
 * the initial load all end in performComponent, some directly and others through showComponent,
 * which maps a state to a component. Replacing a card takes two passes: the first only dismisses
 * the old one, then transitionDidDismiss reads the state again and presents the card that fits by
 * then. View work belongs on the main thread, so observer callbacks go through onMain.
 */
#include "panels/ConnectionBottomController.h"

#include "appkit/Storyboard.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/DispatchQueue.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/BottomAnimationSegue.h"
#include "panels/DashboardCancelController.h"
#include "panels/DashboardFirstController.h"
#include "panels/DashboardRecentController.h"

#include <QWidget>

namespace korvex {

namespace {

// Without a shared manager the status reads 0, which counts as not connected, so the panel can be
// shown before the SDK exists.
std::int64_t sdkStatus() {
    auto manager = kelvosdk::KelvoManager::sharedInstance();
    return manager ? manager->getCurrentVPNStatus() : 0;
}

}  // namespace

ConnectionBottomController::ConnectionBottomController(QObject* parent)
    : ConnectionBottomController(PreservedPreferences::makeStandard(), &sdkStatus, parent) {}

// Taking the status as a function lets the panel ask for it afresh at each decision instead of
// keeping a copy that could go stale.
ConnectionBottomController::ConnectionBottomController(PreservedPreferences preservedPreference, StatusSource status,
                                                       QObject* parent)
    : appkit::ViewController(parent), preservedPreference_(std::move(preservedPreference)), status_(std::move(status)) {}

ConnectionBottomController::~ConnectionBottomController() {
    if (timer_) timer_->invalidate();
}

void ConnectionBottomController::registerIn(appkit::Storyboard& storyboard) {
    storyboard.registerController(identifier, [] { return new ConnectionBottomController; });
    storyboard.registerController(DashboardFirstController::identifier, [] { return new DashboardFirstController; });
    storyboard.registerController(DashboardRecentController::identifier, [] { return new DashboardRecentController; });
    storyboard.registerController(DashboardCancelController::identifier, [] { return new DashboardCancelController; });
    auto bottom = [](const QString& id, appkit::ViewController* source, appkit::ViewController* destination) {
        return std::unique_ptr<appkit::StoryboardSegue>(new BottomAnimationSegue(id, source, destination));
    };
    // These ids must equal the strings from rawValue, because performComponent passes that text to
    // performSegue. None has no segue here; performComponent returns before it would need one.
    storyboard.registerSegue(identifier, "segueDashboardFirst", DashboardFirstController::identifier, bottom);
    storyboard.registerSegue(identifier, "segueRecent", DashboardRecentController::identifier, bottom);
    storyboard.registerSegue(identifier, "segueCancel", DashboardCancelController::identifier, bottom);
}

// Inverse of rawValue, found by comparing against each component's text: "segueRecent" gives
// segueRecent, while an unknown string gives nullopt. A new component has to be added to this list
// as well as to rawValue.
std::optional<ConnectionBottomController::SegueComponents> ConnectionBottomController::component(std::string_view raw) {
    for (auto c : {SegueComponents::segueDashboardFirst, SegueComponents::segueRecent, SegueComponents::segueCancel,
                   SegueComponents::None})
        if (raw == rawValue(c)) return c;
    return std::nullopt;
}

const char* ConnectionBottomController::rawValue(SegueComponents component) {
    switch (component) {
    case SegueComponents::segueDashboardFirst: return "segueDashboardFirst";
    case SegueComponents::segueRecent: return "segueRecent";
    case SegueComponents::segueCancel: return "segueCancel";
    case SegueComponents::None: return "None";
    }
    return "";
}

void ConnectionBottomController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("connectionBottom");
    // Room for a card and a little air; the page above needs the rest of the window.
    view->setMinimumHeight(100);
    setView(view);
}

// Runs the work at once when already on the main thread, otherwise queues it there. The queued
// block holds only a weak reference to alive_, so work left over after the controller is destroyed
// is dropped instead of using a dangling this.
void ConnectionBottomController::onMain(std::function<void()> work) {
    if (foundation::DispatchQueue::isMainThread()) return work();
    std::weak_ptr<bool> alive = alive_;
    foundation::DispatchQueue::main().async([alive, work = std::move(work)] {
        if (!alive.expired()) work();
    });
}

void ConnectionBottomController::viewDidLoad() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The settings were reloaded: the card follows the state, not the recommended one regardless.
    tokens_.push_back(center.addObserver("PreferencesRefreshed", [this](const foundation::Notification&) {
        // The state is read inside the queued work, so the card reflects the status at the time it
        // is drawn, not at the time of the notification.
        onMain([this] { showComponent(currentState()); });
    }));
    tokens_.push_back(center.addObserver(std::string(KelvoNotificationName::KelvoVPNStateNotification),
                                         [this](const foundation::Notification& n) { kelvoStateDidChanged(n); }));
    tokens_.push_back(center.addObserver(std::string(KelvoNotificationName::KelvoSDKInitialized),
                                         [this](const foundation::Notification&) {
                                             onMain([this] {
                                                 // Only a connection already up when the SDK becomes
                                                 // ready changes anything here: the card is cleared.
                                                 // With another status the present card stays.
                                                 if (status_() == 3) performComponent(SegueComponents::None);
                                             });
                                         }));
    // Comes after the observers are in place, so a change that arrives during setup is not lost.
    showComponent(currentState());
}

KelvoConnectionState ConnectionBottomController::currentState() const {
    return connectionStateFromSDKStatus(status_());
}

void ConnectionBottomController::kelvoStateDidChanged(const foundation::Notification& notification) {
    // The pointer form of any_cast yields null for a payload of another type instead of throwing,
    // so such a notification is ignored.
    const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&notification.object);
    if (!info) return;
    // State and id are copied out because the notification is only borrowed for this call, while
    // the work below may run later.
    const auto state = info->state;
    const auto connectionId = info->connectionId;
    onMain([this, state, connectionId] {
        switch (state) {
        case KelvoConnectionState::Connecting:
        case KelvoConnectionState::Redialing:
        case KelvoConnectionState::Disconnecting:
            // One connection id brings up the cancel card from here once. If id "a" reports
            // Connecting and then Redialing, the second report returns here and does not restart
            // the animation; a new id passes.
            if (connectionId == cancelReceivedForID_) return;
            cancelReceivedForID_ = connectionId;
            performComponent(SegueComponents::segueCancel);
            return;
        default: showComponent(state);
        }
    });
}

void ConnectionBottomController::showComponent(KelvoConnectionState state) {
    switch (state) {
    case KelvoConnectionState::Connecting:
    case KelvoConnectionState::Redialing:
    case KelvoConnectionState::Disconnecting: performComponent(SegueComponents::segueCancel); return;
    case KelvoConnectionState::Connected:
    case KelvoConnectionState::UnableToBrowse: performComponent(SegueComponents::None); return;
    case KelvoConnectionState::Disconnected:
    case KelvoConnectionState::UnableToConnect:
        // The recents are read at each call, so a first location added since the last card turns
        // segueDashboardFirst into segueRecent.
        performComponent(preservedPreference_.recents().empty() ? SegueComponents::segueDashboardFirst
                                                                : SegueComponents::segueRecent);
        return;
    }
}

void ConnectionBottomController::performComponent(SegueComponents component) {
    segueToPerform_ = component;
    // findChildren returns its own list, so children can be detached while looping. Each is hidden
    // first because a widget without a parent becomes a top-level window.
    for (auto* child : view()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
    }
    // A copy taken before dismissing, so the loops below do not depend on a list that dismissal
    // may change.
    const auto presented = presentedViewControllers();
    if (component == SegueComponents::None) {
        for (auto* controller : presented) dismissViewController(controller);
        return;
    }
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (!presented.isEmpty()) {
        // The new card is not presented yet. Once the old one is gone, transitionDidDismiss starts
        // a second pass, which finds nothing presented and reaches performSegue.
        for (auto* controller : presented) dismissViewController(controller);
        return;
    }
    performSegue(rawValue(component), this);
}

void ConnectionBottomController::transitionDidDismiss() {
    // None means the area was emptied on purpose, so no card may follow the dismissal. Otherwise
    // the choice is made again from the current state, which may differ from the component first
    // asked for.
    if (segueToPerform_ == SegueComponents::None) return;
    showComponent(currentState());
}

}  // namespace korvex
