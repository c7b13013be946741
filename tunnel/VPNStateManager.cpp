/*
 * Pauses a tunnel by swapping its settings for empty ones and arming a timer, and resumes it by
 * applying the stored settings again. The timer does not resume anything itself: it tells the
 * delegate, which decides. Callbacks hold the manager weakly, and the delegate and the provider
 * are called with the lock released, so they may call back in.
 */
#include "VPNStateManager.h"

#include "KelvoPacketTunnelProvider.h"

namespace korvex {

VPNStateManager::VPNStateManager(std::weak_ptr<KelvoPacketTunnelProvider> tunnelProvider)
    : tunnelProvider_(std::move(tunnelProvider)) {}

void VPNStateManager::setDelegate(std::weak_ptr<VPNStateManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool VPNStateManager::canPause() const {
    std::lock_guard lock(mutex_);
    return !isPaused_;
}

bool VPNStateManager::canResume() const {
    std::lock_guard lock(mutex_);
    return isPaused_;
}

void VPNStateManager::pauseVPN(double interval, Completion completion) {
    // The manager must be owned by a shared_ptr; otherwise this pointer is empty and the callbacks
    // below do nothing.
    std::weak_ptr<VPNStateManager> weak = weak_from_this();
    auto task = foundation::DispatchWorkItem::make([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<VPNStateManagerDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            // A resume may have come between the timer firing and this point.
            if (!self->isPaused_) return;
            delegate = self->delegate_.lock();
        }
        if (delegate) delegate->didTriggerAutoResume();
    });
    {
        std::lock_guard lock(mutex_);
        isPaused_ = true;
        // Only one auto-resume is pending at a time; a newer pause replaces the older timer.
        if (autoResumeTask_) autoResumeTask_->cancel();
        autoResumeTask_ = task;
    }

    auto provider = tunnelProvider_.lock();
    if (!provider) {
        if (completion) completion(std::nullopt);
        return;
    }
    netext::PacketTunnelNetworkSettings empty;
    empty.tunnelRemoteAddress = "0.0.0.0";
    provider->setTunnelNetworkSettings(empty, [weak, task, interval, completion](std::optional<foundation::Error> error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            auto text = "Failed to pause VPN: " + error->localizedDescription();
            self->log_.error("{}", text);
            {
                std::lock_guard lock(self->mutex_);
                task->cancel();
                // A resume or a newer pause may have replaced the task while the settings were
                // being applied. The flag then belongs to that later call and must not be undone
                // here.
                if (self->autoResumeTask_ == task) {
                    self->autoResumeTask_.reset();
                    self->isPaused_ = false;
                }
            }
            if (completion) completion(text);
            return;
        }
        self->log_.info("VPN paused successfully");
        // The interval, in seconds, is counted from when the empty settings took effect, not from
        // the call.
        foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(interval), task);
        if (completion) completion(std::nullopt);
    });
}

void VPNStateManager::resumeVPN(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // Clearing the flag and the task first makes a timer already under way find nothing to do.
        isPaused_ = false;
        if (autoResumeTask_) autoResumeTask_->cancel();
        autoResumeTask_.reset();
    }
    auto provider = tunnelProvider_.lock();
    if (!provider) return;
    std::weak_ptr<VPNStateManager> weak = weak_from_this();
    provider->setTunnelNetworkSettings(provider->getStoredTunnelNetworkSettings(),
                                       [weak, completion](std::optional<foundation::Error> error) {
                                           std::optional<std::string> text;
                                           if (error) text = "Failed to resume VPN with error: " + error->localizedDescription();
                                           // The manager is needed only for logging; the
                                           // completion runs even if it is gone.
                                           if (auto self = weak.lock()) {
                                               if (text) self->log_.error("{}", *text);
                                               else self->log_.info("VPN resumed successfully");
                                           }
                                           if (completion) completion(text);
                                       });
}

}  // namespace korvex
