/*
 * Guards one record's values, row id and changed flag with the object's own lock. setValue raises
 * the flag; markSaved and loadStored, which the context calls, lower it.
 */
#include "ManagedObject.h"

namespace coredata {

std::int64_t ManagedObject::objectId() const {
    std::lock_guard lock(mutex_);
    return objectId_;
}

foundation::Value ManagedObject::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? foundation::Value() : it->second;
}

void ManagedObject::setValue(std::string_view key, foundation::Value value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
    // Set even when the new value equals the old one, so the next save writes the row anyway.
    changed_ = true;
}

// Returns a copy, so the caller can read it without the lock.
foundation::Dictionary ManagedObject::values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool ManagedObject::hasChanges() const {
    std::lock_guard lock(mutex_);
    return changed_;
}

void ManagedObject::markSaved(std::int64_t id) {
    std::lock_guard lock(mutex_);
    objectId_ = id;
    changed_ = false;
}

void ManagedObject::loadStored(std::int64_t id, foundation::Dictionary values) {
    std::lock_guard lock(mutex_);
    objectId_ = id;
    values_ = std::move(values);
    changed_ = false;
}

}  // namespace coredata
