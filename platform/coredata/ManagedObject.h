#pragma once

// One record of an entity. The context hands out one shared instance per stored
// row, so a change made through one holder is seen by all of them.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace coredata {

class ManagedObject final {
public:
    explicit ManagedObject(std::string entity) : entity_(std::move(entity)) {}
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const std::string& entity() const { return entity_; }
    // The row id once saved; 0 while the object lives only in its context.
    std::int64_t objectId() const;

    foundation::Value value(std::string_view key) const;
    void setValue(std::string_view key, foundation::Value value);
    foundation::Dictionary values() const;

    bool hasChanges() const;

private:
    friend class Context;
    void markSaved(std::int64_t id);
    void loadStored(std::int64_t id, foundation::Dictionary values);

    const std::string entity_;
    mutable std::mutex mutex_;
    std::int64_t objectId_ = 0;
    foundation::Dictionary values_;
    bool changed_ = false;
};

}  // namespace coredata
