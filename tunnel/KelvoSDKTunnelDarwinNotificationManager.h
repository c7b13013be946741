#pragma once

// The process-wide wrapper around the notify center through which the tunnel
// posts "RESUMED". Notifications carry names only; user info does not travel.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "notify/NotifyCenter.h"

namespace korvex {

class KelvoSDKTunnelDarwinNotificationManager final {
public:
    using Callback = std::function<void(const std::optional<foundation::Dictionary>&)>;

    static KelvoSDKTunnelDarwinNotificationManager& shared();

    void postNotification(const std::string& name, const foundation::Dictionary& userInfo);
    void startObserving(const std::string& name, Callback callback);
    void stopObserving(const std::string& name);

private:
    KelvoSDKTunnelDarwinNotificationManager() = default;
    void notificationCallback(const std::string& name);

    std::mutex mutex_;
    std::map<std::string, Callback> callbacks_;
    std::unique_ptr<notify::NotifyCenter> center_;
};

}  // namespace korvex
