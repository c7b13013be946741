#pragma once

// The paused flag and the auto-resume timer of a tunnel. A pause replaces the
// tunnel's settings with empty ones; a resume applies the stored ones again.
// The flag and the pending auto-resume share one lock.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"

namespace korvex {

class KelvoPacketTunnelProvider;

class VPNStateManagerDelegate {
public:
    virtual ~VPNStateManagerDelegate() = default;
    virtual void didTriggerAutoResume() = 0;
};

class VPNStateManager final : public std::enable_shared_from_this<VPNStateManager> {
public:
    using Completion = std::function<void(std::optional<std::string> error)>;

    explicit VPNStateManager(std::weak_ptr<KelvoPacketTunnelProvider> tunnelProvider);

    void setDelegate(std::weak_ptr<VPNStateManagerDelegate> delegate);
    bool canPause() const;
    bool canResume() const;
    // The completion runs once the empty settings were applied or refused; a
    // refusal leaves the tunnel unpaused with no timer.
    void pauseVPN(double interval, Completion completion);
    void resumeVPN(Completion completion);

private:
    mutable std::mutex mutex_;
    bool isPaused_ = false;
    std::shared_ptr<foundation::DispatchWorkItem> autoResumeTask_;
    std::weak_ptr<VPNStateManagerDelegate> delegate_;
    std::weak_ptr<KelvoPacketTunnelProvider> tunnelProvider_;
    foundation::Logger log_{"com.kelvosdktunnel", "Logging"};
};

}  // namespace korvex
