/*
 * Delivers a notification by copying the matching entries out of a shared list and calling each
 * observer in turn. Shared::mutex guards the list and Entry::mutex one observer's state; neither
 * is held while an observer runs, which lets callbacks add, remove and post. Removal takes the
 * entry off the list, marks it removed and waits for calls on other threads, so a snapshot taken
 * earlier cannot start it again.
 */
#include "NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace foundation {

struct ObserverToken::Entry {
    std::string name;
    NotificationCenter::Observer observer;
    std::weak_ptr<void> owner;
    // Tells an entry added without an owner from one whose owner has expired.
    bool hasOwner = false;

    std::mutex mutex;
    std::condition_variable idle;
    // Calls in progress on all threads, nested ones included; guarded by mutex, as are observer
    // and removed.
    int running = 0;
    bool removed = false;
};

// Kept apart from the centre and held weakly by tokens, so a token may outlive its centre.
struct ObserverToken::Shared {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void detach(const Entry* entry) {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [&](const auto& e) { return e.get() == entry; });
    }
};

namespace {

using Entry = ObserverToken::Entry;

// The observers whose callbacks run on this thread right now, innermost last.
thread_local std::vector<const Entry*> activeOnThisThread;

void markRemoved(Entry& entry) {
    auto own = std::count(activeOnThisThread.begin(), activeOnThisThread.end(), &entry);
    std::unique_lock lock(entry.mutex);
    entry.removed = true;
    // Calls on this thread cannot end while it waits here, so they are discounted. An observer
    // removing itself has running 1 and own 1 and goes on at once; with a second thread inside,
    // running is 2 and it waits.
    entry.idle.wait(lock, [&] { return entry.running <= own; });
    if (entry.running == 0) entry.observer = nullptr;
}

// Keeps the running count right even if an observer throws.
struct RunningCall {
    Entry& entry;
    explicit RunningCall(Entry& e) : entry(e) { activeOnThisThread.push_back(&entry); }
    ~RunningCall() {
        activeOnThisThread.pop_back();
        {
            std::lock_guard lock(entry.mutex);
            --entry.running;
        }
        entry.idle.notify_all();
    }
};

std::mutex defaultMutex;
std::shared_ptr<NotificationCenter> defaultInstance;

}  // namespace

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center_(std::move(other.center_)), entry_(std::move(other.entry_)) {
    other.center_.reset();
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = std::move(other.center_);
        entry_ = std::move(other.entry_);
        other.center_.reset();
    }
    return *this;
}

void ObserverToken::reset() {
    // Moved out first, so a repeated or nested reset finds nothing to do.
    auto entry = std::move(entry_);
    auto center = center_.lock();
    center_.reset();
    if (!entry) return;
    if (center) center->detach(entry.get());
    markRemoved(*entry);
}

NotificationCenter::NotificationCenter() : shared_(std::make_shared<ObserverToken::Shared>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() { return *defaultCenterPointer(); }

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenterPointer() {
    std::lock_guard lock(defaultMutex);
    if (!defaultInstance) defaultInstance = std::make_shared<NotificationCenter>();
    return defaultInstance;
}

void NotificationCenter::setDefaultCenter(std::shared_ptr<NotificationCenter> center) {
    // Declared before the lock, so the old centre is destroyed after unlocking; captures that die
    // with it may use the default centre.
    std::shared_ptr<NotificationCenter> previous;
    std::lock_guard lock(defaultMutex);
    previous = std::exchange(defaultInstance, std::move(center));
}

ObserverToken NotificationCenter::addObserver(std::string name, Observer observer) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->observer = std::move(observer);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->entries.push_back(entry);
    }
    return ObserverToken(shared_, std::move(entry));
}

void NotificationCenter::addObserver(std::string name, std::weak_ptr<void> owner, Observer observer) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->observer = std::move(observer);
    entry->owner = std::move(owner);
    entry->hasOwner = true;
    std::lock_guard lock(shared_->mutex);
    shared_->entries.push_back(std::move(entry));
}

void NotificationCenter::removeObservers(const std::weak_ptr<void>& owner) {
    std::vector<std::shared_ptr<Entry>> gone;
    {
        std::lock_guard lock(shared_->mutex);
        auto sameOwner = [&](const std::shared_ptr<Entry>& e) {
            // Compares control blocks, which works for expired owners too. The hasOwner test keeps
            // an empty owner from matching entries that belong to tokens.
            return e->hasOwner && !e->owner.owner_before(owner) && !owner.owner_before(e->owner);
        };
        std::copy_if(shared_->entries.begin(), shared_->entries.end(), std::back_inserter(gone), sameOwner);
        std::erase_if(shared_->entries, sameOwner);
    }
    // Done without the list lock, since a callback being waited for may need that lock to add or
    // post.
    for (auto& entry : gone) markRemoved(*entry);
}

void NotificationCenter::post(std::string name, std::any object, Dictionary userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& entry : shared_->entries)
            if (entry->name.empty() || entry->name == notification.name) snapshot.push_back(entry);
    }
    for (const auto& entry : snapshot) {
        std::shared_ptr<void> owner;
        Observer observer;
        bool ownerGone = false;
        {
            std::lock_guard lock(entry->mutex);
            if (entry->removed) continue;
            if (entry->hasOwner) {
                // Keeps the owner alive until the callback returns.
                owner = entry->owner.lock();
                ownerGone = !owner;
            }
            if (ownerGone) {
                entry->removed = true;
                if (entry->running == 0) entry->observer = nullptr;
            } else if (entry->observer) {
                // Copied and counted in one locked step, so a remover either sees this call or
                // prevents it.
                observer = entry->observer;
                ++entry->running;
            }
        }
        if (ownerGone) {
            shared_->detach(entry.get());
            continue;
        }
        if (!observer) continue;
        RunningCall call(*entry);
        observer(notification);
        // Drops the captures before call is destroyed, so a waiting remover resumes only once this
        // copy is gone.
        observer = nullptr;
    }
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->entries.size();
}

}  // namespace foundation
