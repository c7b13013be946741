#pragma once

// The object context: the objects handed out, the inserts, changes and deletions
// not yet saved. A fetch sees saved rows and unsaved objects alike. One lock
// guards it, so any thread may use it without waiting for another thread's queue.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FetchRequest.h"
#include "ManagedObject.h"
#include "PersistentStore.h"
#include "foundation/Error.h"

namespace coredata {

class Context final {
public:
    // A context without a store fails every fetch and save.
    explicit Context(std::shared_ptr<PersistentStore> store);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool hasStore() const { return store_ != nullptr; }
    foundation::Expected<std::shared_ptr<ManagedObject>> insert(const std::string& entity);
    void remove(const std::shared_ptr<ManagedObject>& object);
    foundation::Expected<std::vector<std::shared_ptr<ManagedObject>>> fetch(const FetchRequest& request);
    bool hasChanges() const;
    // On failure the changes stay pending.
    foundation::Expected<void> save();

private:
    bool hasChangesLocked() const;

    mutable std::mutex mutex_;
    std::shared_ptr<PersistentStore> store_;
    // Row ids count per entity's table, so an object is known by its entity and its id.
    using Key = std::pair<std::string, std::int64_t>;
    // Held strongly, as a changed object must reach the next save.
    std::map<Key, std::shared_ptr<ManagedObject>> registered_;
    std::vector<std::shared_ptr<ManagedObject>> inserted_;
    std::map<Key, std::shared_ptr<ManagedObject>> deleted_;
};

}  // namespace coredata
