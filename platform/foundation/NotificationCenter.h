#pragma once

// In-process notifications, delivered synchronously on the posting thread.
// Observers may add, remove and post from inside a callback.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Value.h"

namespace foundation {

struct Notification {
    std::string name;
    std::any object;
    Dictionary userInfo;
};

class NotificationCenter;

// Removes its observer when destroyed or reset. Removal waits until no call to
// the observer is running on another thread.
class [[nodiscard]] ObserverToken final {
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { reset(); }

    void reset();
    bool isActive() const { return !center_.expired(); }

    struct Entry;
    struct Shared;

private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<Shared> center, std::shared_ptr<Entry> entry)
        : center_(std::move(center)), entry_(std::move(entry)) {}

    std::weak_ptr<Shared> center_;
    std::shared_ptr<Entry> entry_;
};

class NotificationCenter final {
public:
    using Observer = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();
    static std::shared_ptr<NotificationCenter> defaultCenterPointer();
    // A program's main or a test installs its own; null goes back to a fresh one on next use.
    static void setDefaultCenter(std::shared_ptr<NotificationCenter> center);

    // An empty name observes every notification.
    ObserverToken addObserver(std::string name, Observer observer);
    // Lives as long as the owner; skipped and dropped once the owner is gone.
    void addObserver(std::string name, std::weak_ptr<void> owner, Observer observer);
    // Drops every observer added for this owner.
    void removeObservers(const std::weak_ptr<void>& owner);

    void post(std::string name, std::any object = {}, Dictionary userInfo = {});
    void post(const Notification& notification);

    std::size_t observerCount() const;

private:
    std::shared_ptr<ObserverToken::Shared> shared_;
};

}  // namespace foundation
