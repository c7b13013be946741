/*
 * Drives the connect button, its animation and the status label from the engine's connection
 * state. A state notification carries its own state, while a preferences change or the engine's
 * initialisation makes refreshFromEngine() ask for the current one. Both ways end in applyState(),
 * which picks an animation step for play() and a text for setConnectionStatus(). A click goes the
 * other way: toggleConnection() asks the engine to connect or disconnect and sets no animation or
 * text itself.
 */
#include "dashboard/ConnectButtonController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "appkit/AnimationView.h"
#include "appkit/Strings.h"
#include "appkit/TrackingArea.h"
#include "api/AppManager.h"
#include "shell/BaseViewController.h"
#include "dashboard/DashboardSupport.h"
#include "engine/KelvoNotificationName.h"

namespace korvex {

ConnectButtonController::ConnectButtonController(QObject* parent)
    : BaseViewController(parent),
      model_(Kelvo::makeDefault(), AppPreferences::makeStandard()),
      connectionStatus_(appkit::Strings::localized("vpn.disconnected")) {}

ConnectButtonController::~ConnectButtonController() = default;

// Works before the view exists: the text is kept and loadView() gives it to the new label. An
// unchanged text returns early, so the signal marks real changes only.
void ConnectButtonController::setConnectionStatus(const QString& status) {
    if (status == connectionStatus_) return;
    connectionStatus_ = status;
    if (labelStatus_) labelStatus_->setText(status);
    emit connectionStatusChanged(status);
}

void ConnectButtonController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("connectButtonView");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    buttonConnect_ = new QPushButton(root);
    buttonConnect_->setObjectName("buttonConnect");
    buttonConnect_->setFlat(true);
    buttonConnect_->setFixedSize(150, 150);
    buttonConnect_->setFocusPolicy(Qt::NoFocus);
    buttonConnect_->setStyleSheet("QPushButton { border: none; background: transparent; }");
    labelStatus_ = new QLabel(connectionStatus_, root);
    labelStatus_->setObjectName("labelStatus");
    labelStatus_->setAlignment(Qt::AlignCenter);
    layout->addWidget(buttonConnect_, 0, Qt::AlignHCenter);
    layout->addWidget(labelStatus_, 0, Qt::AlignHCenter);
    setView(root);
}

void ConnectButtonController::viewDidLoad() {
    animationView_ = new appkit::AnimationView(buttonConnect_);
    animationView_->setObjectName("animationView");
    // Covers the button exactly: the view is its child, and the button's size is fixed at 150 by
    // 150.
    animationView_->setGeometry(0, 0, 150, 150);
    // Clicks go to the button underneath; the pointer is tracked over the button.
    animationView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* tracking = new appkit::TrackingArea(
        *buttonConnect_, appkit::TrackingArea::mouseEnteredAndExited | appkit::TrackingArea::activeAlways, {});
    tracking->setCursor(Qt::PointingHandCursor);
    QObject::connect(buttonConnect_, &QPushButton::clicked, this, [this] { toggleConnection(); });
    model_.delegate = this;

    play(Step::disconnected);
    setConnectionStatus(appkit::Strings::localized("vpn.disconnected"));

    auto& center = foundation::NotificationCenter::defaultCenter();
    // The handlers leave the display work to onMain() instead of doing it in place where the
    // notification is delivered.
    preferencesObserver_ = center.addObserver(std::string(AppPreferences::KorvexVPNPreferences),
                                              [this](const foundation::Notification&) {
                                                  dashboard::onMain<ConnectButtonController>(
                                                      this, [](auto& self) { self.refreshFromEngine(); });
                                              });
    stateObserver_ = center.addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [this](const foundation::Notification& n) {
            // A notification without connection info is ignored.
            const auto* info = dashboard::connectionInfo(n);
            if (!info) return;
            // Copied out of the notification, so the lambda given to onMain() does not depend on
            // info still being valid when it runs.
            auto state = info->state;
            auto id = info->connectionId;
            dashboard::onMain<ConnectButtonController>(this, [state, id](auto& self) { self.applyState(state, id); });
        });
    initializedObserver_ = center.addObserver(std::string(KelvoNotificationName::KelvoSDKInitialized),
                                              [this](const foundation::Notification&) {
                                                  dashboard::onMain<ConnectButtonController>(
                                                      this, [](auto& self) { self.refreshFromEngine(); });
                                              });
}

// Takes the connection id from the engine along with the status, so a refresh while connecting
// passes the same repeat check as a notification.
void ConnectButtonController::refreshFromEngine() {
    const auto state = connectionStateFromSDKStatus(model_.kelvo->kelvoManager->getCurrentVPNStatus());
    applyState(state, model_.kelvo->connectionInfo().connectionId);
}

void ConnectButtonController::applyState(KelvoConnectionState state, const std::optional<std::string>& connectionId) {
    switch (state) {
        case KelvoConnectionState::Connected:
            play(Step::connected);
            // The three trailing spaces are part of the stored status, so the signal carries them
            // and a comparison with the plain localised string does not match.
            setConnectionStatus(appkit::Strings::localized("vpn.connected") + "   ");
            return;
        case KelvoConnectionState::Connecting:
            // A repeated notification for the same attempt does not restart the animation.
            if (playedConnectingForId_ != connectionId) {
                // Two Connecting states in a row with id A play the start clip once; a following
                // id B plays it again. The status text is set either way.
                playedConnectingForId_ = connectionId;
                play(Step::connecting);
            }
            setConnectionStatus(appkit::Strings::localized("vpn.connecting"));
            return;
        case KelvoConnectionState::Disconnected:
        case KelvoConnectionState::UnableToConnect:
            play(Step::disconnected);
            setConnectionStatus(appkit::Strings::localized("vpn.disconnected"));
            return;
        // These states leave the last animation and text in place until one handled above arrives.
        case KelvoConnectionState::Redialing:
        case KelvoConnectionState::Disconnecting:
        case KelvoConnectionState::UnableToBrowse:
            return;
    }
}

// Plays one step and chains to its follow-up: a start clip runs once and leads into its loop,
// which has no follow-up. Step::connected, for example, plays connected_start once, then
// connected_loop until another step is played. Before viewDidLoad() has made the animation view,
// the call does nothing.
void ConnectButtonController::play(Step step) {
    if (!animationView_) return;
    struct Look {
        const char* file;
        bool aspectFit;
        bool loop;
        std::optional<Step> next;
        const char* toolTip;
    };
    static const auto look = [](Step s) -> Look {
        switch (s) {
            case Step::connected: return {"connected_start", false, false, Step::connectedLoop, "Tap to Disconnect"};
            case Step::connectedLoop: return {"connected_loop", false, true, std::nullopt, "Tap to Disconnect"};
            case Step::connecting: return {"connecting_start", true, false, Step::connectingLoop, ""};
            case Step::connectingLoop: return {"connecting_loop", true, true, std::nullopt, ""};
            case Step::disconnected: return {"disconnected", false, false, std::nullopt, "Tap to Connect"};
        }
        return {"disconnected", false, false, std::nullopt, "Tap to Connect"};
    };
    const Look l = look(step);
    animationView_->setAnimation(l.file);
    playing_ = l.file;
    if (l.aspectFit) animationView_->setContentMode(appkit::AnimationView::ContentMode::scaleAspectFit);
    animationView_->setLoopMode(l.loop ? appkit::AnimationView::LoopMode::loop
                                       : appkit::AnimationView::LoopMode::playOnce);
    // Marks this call as the newest. If connecting_start got number 5 and a connected state then
    // starts number 6, the completion of number 5 sees the difference and does not start
    // connecting_loop over the connected look.
    const unsigned generation = ++playGeneration_;
    QPointer<ConnectButtonController> self(this);
    const auto next = l.next;
    animationView_->play([self, generation, next](bool finished) {
        if (finished && next && self && self->playGeneration_ == generation) self->play(*next);
    });
    if (buttonConnect_) buttonConnect_->setToolTip(l.toolTip);
}

// Status 2 ignores the click, 3 disconnects, and any other value connects if the account check
// passes. The status is read from the engine at the click, not taken from the label or the
// animation.
void ConnectButtonController::toggleConnection() {
    const auto status = Kelvo::makeDefault()->kelvoManager->getCurrentVPNStatus();
    if (status == 2) return;
    if (status == 3) {
        auto kelvo = Kelvo::makeDefault();
        // Cleared before the disconnect is requested, so code that runs during that call already
        // reads false.
        AppManager::shared().lastVPNStateConnected = false;
        kelvo->kelvoManager->disconnectVPN();
        return;
    }
    if (BaseViewController::accountAllowsConnect()) model_.connect();
}

}  // namespace korvex
