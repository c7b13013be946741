#pragma once

#include "appkit/ViewController.h"
#include "engine/KelvoConnectionState.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Timer.h"
#include "kit/TransitionAnimatorNotifiable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace appkit {
class Storyboard;
}

namespace korvex {

// The dashboard's bottom area: at most one card, chosen from the VPN state and the
// account's recent locations, swapped through the kit's bottom animation.
class ConnectionBottomController final : public appkit::ViewController, public TransitionAnimatorNotifiable {
    Q_OBJECT
public:
    enum class SegueComponents { segueDashboardFirst, segueRecent, segueCancel, None };
    static constexpr const char* identifier = "ConnectionBottomController";
    // The SDK's status: 3 connected, 2 connecting, anything else not connected.
    using StatusSource = std::function<std::int64_t()>;

    explicit ConnectionBottomController(QObject* parent = nullptr);
    ConnectionBottomController(PreservedPreferences preservedPreference, StatusSource status, QObject* parent = nullptr);
    ~ConnectionBottomController() override;

    // The container, the three cards and the segues between them.
    static void registerIn(appkit::Storyboard& storyboard);
    static std::optional<SegueComponents> component(std::string_view rawValue);
    static const char* rawValue(SegueComponents component);

    SegueComponents segueToPerform() const { return segueToPerform_; }
    const std::optional<std::string>& cancelReceivedForID() const { return cancelReceivedForID_; }

    void showComponent(KelvoConnectionState state);
    void performComponent(SegueComponents component);

    void transitionWillPresent() override {}
    void transitionDidPresent() override {}
    void transitionDidDismiss() override;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void onMain(std::function<void()> work);
    void kelvoStateDidChanged(const foundation::Notification& notification);
    KelvoConnectionState currentState() const;

    PreservedPreferences preservedPreference_;
    StatusSource status_;
    SegueComponents segueToPerform_ = SegueComponents::segueDashboardFirst;
    std::shared_ptr<foundation::Timer> timer_;
    std::optional<std::string> cancelReceivedForID_;
    // Before the observer tokens, so it outlives them: a token waits for a callback running
    // on the engine's thread, and that callback copies this guard.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<foundation::ObserverToken> tokens_;
};

}  // namespace korvex
