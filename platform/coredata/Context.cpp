/*
 * Merges what the store holds with what is still unsaved, and writes the unsaved part back in one
 * batch. Objects move between three collections: inserted ones have no row yet, registered ones
 * stand for a stored row, and deleted ones wait for the next save. fetch reads all three to build
 * its answer, and save empties the pending ones only after the store has accepted the batch.
 */
#include "Context.h"

#include <fmt/format.h>

#include <algorithm>

namespace coredata {

Context::Context(std::shared_ptr<PersistentStore> store) : store_(std::move(store)) {}

// The entity name is checked only when there is a store, as the model comes from it. The new
// object keeps id 0 until save gives it a row.
foundation::Expected<std::shared_ptr<ManagedObject>> Context::insert(const std::string& entity) {
    std::lock_guard lock(mutex_);
    if (store_ && !store_->model().entity(entity))
        return foundation::fail(makeError(ErrorCode::UnknownEntity, fmt::format("No entity {}", entity)));
    auto object = std::make_shared<ManagedObject>(entity);
    inserted_.push_back(object);
    return object;
}

void Context::remove(const std::shared_ptr<ManagedObject>& object) {
    std::lock_guard lock(mutex_);
    // An object never saved has no row to delete, so dropping it from the inserts is enough.
    auto it = std::find(inserted_.begin(), inserted_.end(), object);
    if (it != inserted_.end()) {
        inserted_.erase(it);
        return;
    }
    // Id 0 means no stored row, so such an object is ignored. Removing the same object twice
    // leaves one entry, as the key is the same.
    if (auto id = object->objectId()) deleted_[{object->entity(), id}] = object;
}

foundation::Expected<std::vector<std::shared_ptr<ManagedObject>>> Context::fetch(const FetchRequest& request) {
    std::lock_guard lock(mutex_);
    if (!store_) return foundation::fail(makeError(ErrorCode::NoStore, "The context has no persistent store"));
    auto rows = store_->fetch(request);
    if (!rows) return foundation::fail(rows.error());

    auto matches = [&](const ManagedObject& o) {
        return o.entity() == request.entityName && (!request.predicate || request.predicate->matches(o.values()));
    };
    std::vector<std::shared_ptr<ManagedObject>> result;
    for (auto& row : *rows) {
        const Key key{request.entityName, row.id};
        // The store still returns this row, since its deletion is not yet saved.
        if (deleted_.contains(key)) continue;
        std::shared_ptr<ManagedObject> object;
        if (auto it = registered_.find(key); it != registered_.end()) object = it->second;
        if (object) {
            // A changed object answers by its unsaved values, below.
            if (object->hasChanges()) continue;
            // Refreshes the shared instance in place, so those already holding it see the stored
            // values too.
            object->loadStored(row.id, std::move(row.values));
        } else {
            object = std::make_shared<ManagedObject>(request.entityName);
            object->loadStored(row.id, std::move(row.values));
            registered_[key] = object;
        }
        result.push_back(std::move(object));
    }
    // The store filters by saved values only. If a name was changed from "a" to "b", a fetch for
    // "b" finds the object here, and one for "a" leaves it out.
    for (auto& [key, object] : registered_) {
        if (object->hasChanges() && !deleted_.contains(key) && matches(*object)) result.push_back(object);
    }
    for (const auto& object : inserted_)
        if (matches(*object)) result.push_back(object);

    // Unsaved objects were appended after the rows, so the merged list has to be sorted as a
    // whole.
    if (!request.sortDescriptors.empty()) {
        // The values are copied once per object: a setValue on another thread during the sort
        // would otherwise make the comparisons contradict each other.
        std::vector<std::pair<foundation::Dictionary, std::shared_ptr<ManagedObject>>> keyed;
        for (auto& o : result) keyed.emplace_back(o->values(), o);
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            for (const auto& sort : request.sortDescriptors) {
                auto find = [&](const foundation::Dictionary& d) {
                    auto it = d.find(sort.key);
                    return it == d.end() ? foundation::Value() : it->second;
                };
                // A missing key compares as a default Value. A tie goes on to the next descriptor:
                // sorted by name, then age descending, (a, 5) comes before (a, 3).
                int c = compareValues(find(a.first), find(b.first));
                if (c != 0) return sort.ascending ? c < 0 : c > 0;
            }
            return false;
        });
        result.clear();
        for (auto& [values, o] : keyed) result.push_back(std::move(o));
    }
    return result;
}

// The caller must hold mutex_. save already does, and locking a std::mutex again on the same
// thread is undefined.
bool Context::hasChangesLocked() const {
    if (!inserted_.empty() || !deleted_.empty()) return true;
    for (const auto& [key, o] : registered_)
        if (o->hasChanges()) return true;
    return false;
}

bool Context::hasChanges() const {
    std::lock_guard lock(mutex_);
    return hasChangesLocked();
}

foundation::Expected<void> Context::save() {
    std::lock_guard lock(mutex_);
    if (!store_) return foundation::fail(makeError(ErrorCode::NoStore, "The context has no persistent store"));
    if (!hasChangesLocked()) return {};
    PersistentStore::Changes changes;
    for (const auto& o : inserted_) changes.inserts.push_back({o->entity(), o->values()});
    std::vector<std::shared_ptr<ManagedObject>> updated;
    for (const auto& [key, o] : registered_) {
        // An object both changed and deleted is sent only as a deletion.
        if (o->hasChanges() && !deleted_.contains(key)) {
            changes.updates.push_back({o->entity(), key.second, o->values()});
            updated.push_back(o);
        }
    }
    for (const auto& [key, o] : deleted_) changes.deletes.push_back({o->entity(), key.second});
    auto ids = store_->apply(changes);
    // Returns before any collection or changed flag is touched, so the same changes can be saved
    // again.
    if (!ids) return foundation::fail(ids.error());
    // The ids are matched by position: ids[i] belongs to inserted_[i], as the inserts were pushed
    // in that order.
    for (std::size_t i = 0; i < inserted_.size(); ++i) {
        inserted_[i]->markSaved((*ids)[i]);
        registered_[{inserted_[i]->entity(), (*ids)[i]}] = inserted_[i];
    }
    for (auto& o : updated) o->markSaved(o->objectId());
    // Must run before deleted_ is cleared, as its keys say which registered objects to forget.
    for (const auto& [key, o] : deleted_) registered_.erase(key);
    inserted_.clear();
    deleted_.clear();
    return {};
}

}  // namespace coredata
