#include "KelvoSDKTunnelDarwinNotificationManager.h"

#include "foundation/Log.h"

namespace korvex {

KelvoSDKTunnelDarwinNotificationManager& KelvoSDKTunnelDarwinNotificationManager::shared() {
    static KelvoSDKTunnelDarwinNotificationManager manager;
    return manager;
}

void KelvoSDKTunnelDarwinNotificationManager::postNotification(const std::string& name, const foundation::Dictionary&) {
    notify::NotifyCenter::post(name);
}

void KelvoSDKTunnelDarwinNotificationManager::startObserving(const std::string& name, Callback callback) {
    std::lock_guard lock(mutex_);
    callbacks_[name] = std::move(callback);
    if (!center_) center_ = std::make_unique<notify::NotifyCenter>();
    auto observed = center_->observe(name, [this](const std::string& n) { notificationCallback(n); });
    if (!observed)
        foundation::Logger("com.kelvosdktunnel", "Logging").error("Cannot observe {}: {}", name,
                                                                    observed.error().localizedDescription());
}

void KelvoSDKTunnelDarwinNotificationManager::stopObserving(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (center_) center_->stopObserving(name);
    callbacks_.erase(name);
}

void KelvoSDKTunnelDarwinNotificationManager::notificationCallback(const std::string& name) {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        auto it = callbacks_.find(name);
        if (it == callbacks_.end()) return;
        callback = it->second;
    }
    callback(std::nullopt);
}

}  // namespace korvex
