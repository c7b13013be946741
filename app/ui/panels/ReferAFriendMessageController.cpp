/*
 * Shows a clickable banner and hides or shows it on two kinds of notification: the detail panel
 * opening or closing, and changes of connection state. Both handlers copy the value they need,
 * move to the main queue and write the same hide_ flag, so the later one decides. Each change
 * emits stateChanged, which makes refreshView update the label and the visibility. A click tracks
 * an event and then posts a request for the refer-a-friend tab.
 */
#include "panels/ReferAFriendMessageController.h"

#include "appkit/AttributedLabel.h"
#include "appkit/Strings.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/DispatchQueue.h"
#include "shell/AppMainViewController.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace korvex {

namespace {

// The whole banner is its button.
class ClickableBanner final : public QWidget {
public:
    explicit ClickableBanner(std::function<void()> clicked) : clicked_(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that took the press, so the position is checked:
        // dragging off the banner before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
    }

private:
    std::function<void()> clicked_;
};

}  // namespace

ReferAFriendMessageController::ReferAFriendMessageController(QObject* parent)
    : ReferAFriendMessageController(&KorvexVPNService::makeEventTracker, parent) {}

ReferAFriendMessageController::ReferAFriendMessageController(TrackerFactory makeTracker, QObject* parent)
    : appkit::ViewController(parent), makeTracker_(std::move(makeTracker)) {}

ReferAFriendMessageController::~ReferAFriendMessageController() = default;

appkit::AttributedString ReferAFriendMessageController::buildMessage() {
    appkit::AttributedString text(appkit::Strings::localized("dashboard.refer.a.friend.message"));
    appkit::AttributedString::Paragraph paragraph;
    paragraph.alignment = Qt::AlignHCenter;
    text.setParagraph(paragraph);
    appkit::TextAttributes link;
    link.foregroundColor = QColor::fromRgbF(0.184f, 0.501f, 0.929f, 1.0f);
    // The space separates the two localized texts and belongs to the coloured run; the sentence
    // before it keeps the default colour.
    text.append(" " + appkit::Strings::localized("dashboard.refer.a.friend.button.text"), link);
    return text;
}

void ReferAFriendMessageController::loadView() {
    auto* view = new ClickableBanner([this] { messageClicked(); });
    view->setObjectName("referAFriendBanner");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 8, 12, 8);
    label_ = new appkit::AttributedLabel(view);
    column->addWidget(label_);
    // The emit in viewDidLoad fills the label through this connection, so it has to be made while
    // the view is being built.
    connect(this, &ReferAFriendMessageController::stateChanged, this, &ReferAFriendMessageController::refreshView);
    setView(view);
}

void ReferAFriendMessageController::refreshView() {
    if (!label_) return;
    if (message_) label_->setAttributedString(*message_);
    // Not yet placed on the page, showing it would open a window of its own.
    if (hide_ || view()->parentWidget()) view()->setVisible(!hide_);
}

void ReferAFriendMessageController::viewDidLoad() {
    // Built before the emit below, because refreshView leaves the label alone while there is no
    // message. The analytics body is read from it too, and would be empty without it.
    message_ = buildMessage();
    auto& center = foundation::NotificationCenter::defaultCenter();
    detailToken_ = center.addObserver("ConnectionDetailOpen",
                                      [this](const foundation::Notification& n) { connectionDetailToggle(n); });
    stateToken_ = center.addObserver(std::string(KelvoNotificationName::KelvoVPNStateNotification),
                                     [this](const foundation::Notification& n) { kelvoStateChanged(n); });
    emit stateChanged();
}

void ReferAFriendMessageController::viewWillAppear() {
    makeTracker_().track(AnalyticsEvent::ViewNotification, properties(false));
}

EventProperties ReferAFriendMessageController::properties(bool withCategory) const {
    EventProperties properties{
        {"title", std::string()},
        {"type", std::string("banner")},
        {"body", message_ ? message_->string().toStdString() : std::string()},
        {"cta_clicked", std::string("primary")},
        {"cta_primary_action", std::string("open-screen")},
        {"cta_primary_destination", std::string("refer-a-friend")},
        {"cta_primary_title", appkit::Strings::localized("dashboard.refer.a.friend.button.text").toStdString()},
        {"origin", std::string("local")},
    };
    // Only the click event carries this key; the view event is sent without it.
    if (withCategory) properties["category"] = std::string();
    return properties;
}

void ReferAFriendMessageController::messageClicked() {
    makeTracker_().track(AnalyticsEvent::ClickNotification, properties(true));
    // Navigation is left to whoever observes this notification; the banner only names the tab it
    // wants.
    foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController),
                                                         AppMainViewController::Tab::ReferFriend);
}

void ReferAFriendMessageController::connectionDetailToggle(const foundation::Notification& notification) {
    // The pointer form of any_cast gives null for another payload type instead of throwing, so
    // such a notification changes nothing.
    const auto* open = std::any_cast<bool>(&notification.object);
    if (!open) return;
    const bool value = *open;
    // The queued block can run after this controller is destroyed. It holds a weak copy of the
    // guard and checks it before touching a member; capturing the shared pointer instead would
    // keep the guard alive and defeat the check.
    std::weak_ptr<bool> alive = alive_;
    foundation::DispatchQueue::main().async([this, alive, value] {
        if (alive.expired()) return;
        hide_ = value;
        emit stateChanged();
    });
}

void ReferAFriendMessageController::kelvoStateChanged(const foundation::Notification& notification) {
    const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&notification.object);
    if (!info) return;
    // Just the state is taken along, so the block doesn't refer to the notification after the
    // handler has returned.
    const auto state = info->state;
    std::weak_ptr<bool> alive = alive_;
    foundation::DispatchQueue::main().async([this, alive, state] {
        if (alive.expired()) return;
        updateVisibility(state);
    });
}

// Redialing, Disconnecting and UnableToBrowse keep the current visibility and emit nothing. For
// example, Connecting hides the banner, a following Redialing leaves it hidden, and Connected
// shows it again. The other states emit even when hide_ already had that value.
void ReferAFriendMessageController::updateVisibility(KelvoConnectionState state) {
    switch (state) {
    case KelvoConnectionState::Connected:
    case KelvoConnectionState::Disconnected:
    case KelvoConnectionState::UnableToConnect: hide_ = false; break;
    case KelvoConnectionState::Connecting: hide_ = true; break;
    case KelvoConnectionState::Redialing:
    case KelvoConnectionState::Disconnecting:
    case KelvoConnectionState::UnableToBrowse: return;
    }
    emit stateChanged();
}

}  // namespace korvex
