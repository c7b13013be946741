/*
 * Keeps items in a map under one mutex, which each public method holds for its whole run; values
 * are copied in and out, so callers never hold references into the map.
 */
#include "MemoryStore.h"

namespace keychain {
namespace {

// A pair keeps the two names apart: ("a", "bc") and ("ab", "c") would collide if they were joined.
std::pair<std::string, std::string> itemKey(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
}

}  // namespace

foundation::Expected<std::optional<foundation::Data>> MemoryStore::get(std::string_view service,
                                                                       std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(itemKey(service, account));
    if (it == items_.end()) return std::optional<foundation::Data>();
    return std::optional<foundation::Data>(it->second);
}

foundation::Expected<void> MemoryStore::set(std::string_view service, std::string_view account,
                                            std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    items_[itemKey(service, account)] = foundation::Data(data.begin(), data.end());
    return {};
}

foundation::Expected<bool> MemoryStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    // The map's keys are unique, so erase returns 1 for an existing item and 0 for a missing one.
    return items_.erase(itemKey(service, account)) > 0;
}

std::size_t MemoryStore::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace keychain
