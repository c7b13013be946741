/*
 * Posts notifications to the user the tunnel runs for and passes observed ones to a callback kept
 * per name. startObserving registers a name with a notify center created on first use; each
 * arrival goes through notificationCallback, which looks the callback up under mutex_ and calls it
 * without the lock.
 */
#include "KelvoSDKTunnelDarwinNotificationManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/Log.h"

namespace korvex {

KelvoSDKTunnelDarwinNotificationManager& KelvoSDKTunnelDarwinNotificationManager::shared() {
    static KelvoSDKTunnelDarwinNotificationManager manager;
    return manager;
}

namespace {

// The user whose client started this tunnel, as the service that started it
// says; else whoever runs it.
uid_t clientUser() {
    const char* text = std::getenv("KORVEX_CLIENT_UID");
    if (!text || !*text) return ::getuid();
    char* end = nullptr;
    // strtoul reports overflow only through errno, so it is cleared first. "501" gives 501; "501x"
    // leaves text at end and falls back to getuid(), as does the value of uid_t(-1), which POSIX
    // calls use for "no user".
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return ::getuid();
    return static_cast<uid_t>(value);
}

}  // namespace

void KelvoSDKTunnelDarwinNotificationManager::postNotification(const std::string& name, const foundation::Dictionary&) {
    // Worked out at the first post and kept, so later changes to the environment have no effect.
    static const uid_t owner = clientUser();
    notify::NotifyCenter::post(name, owner);
}

void KelvoSDKTunnelDarwinNotificationManager::startObserving(const std::string& name, Callback callback) {
    std::lock_guard lock(mutex_);
    // A second registration for the same name replaces the earlier callback.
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
        // Copied so that it runs unlocked: the callback may itself call startObserving or
        // stopObserving, and erasing the entry meanwhile does not destroy the running copy.
        callback = it->second;
    }
    callback(std::nullopt);
}

}  // namespace korvex
