/*
 * Leases user ids from a fixed range, one at a time, and takes each back when its lease ends. A
 * candidate is passed over if this object has leased it, a process runs as it, or the user or
 * group database names it. take() and the deleter of each lease share the set of leased ids under
 * one mutex.
 */
#include "EngineIdentity.h"

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace netext {

// The lower bound comes first because uid_t is unsigned and a smaller id would wrap in the
// subtraction. Accepted are 84736 to 85247.
bool isEngineIdentity(uid_t id) { return id >= FirstEngineIdentity && id - FirstEngineIdentity < EngineIdentityCount; }

std::set<uid_t> engineIdentitiesInUse() {
    std::set<uid_t> used;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (!line.starts_with("Uid:")) continue;
            std::istringstream ids(line.substr(4));
            for (unsigned long id; ids >> id;)
                if (isEngineIdentity(static_cast<uid_t>(id))) used.insert(static_cast<uid_t>(id));
            break;
        }
    }
    return used;
}

namespace {

// Both lookups return 0 for an id without an entry, so the found pointer decides. They can share
// the buffer because no text from it is used.
bool namedBySystem(uid_t id) {
    passwd user{};
    passwd* foundUser = nullptr;
    group grp{};
    group* foundGroup = nullptr;
    char buffer[16384];
    return (::getpwuid_r(id, &user, buffer, sizeof buffer, &foundUser) == 0 && foundUser) ||
           (::getgrgid_r(static_cast<gid_t>(id), &grp, buffer, sizeof buffer, &foundGroup) == 0 && foundGroup);
}

}  // namespace

foundation::Expected<EngineIdentities::Lease> EngineIdentities::take() {
    const auto running = engineIdentitiesInUse();
    std::lock_guard lock(mutex_);
    for (uid_t id = FirstEngineIdentity; isEngineIdentity(id); ++id) {
        if (leased_.contains(id) || running.contains(id) || namedBySystem(id)) continue;
        leased_.insert(id);
        // A weak pointer lets a lease outlive this object: then only the number is freed. The
        // object has to be owned by a shared_ptr, or the pointer is empty and the id never returns
        // to leased_.
        std::weak_ptr<EngineIdentities> owner = weak_from_this();
        return Lease(new uid_t(id), [owner](const uid_t* held) {
            if (auto self = owner.lock()) {
                std::lock_guard lock(self->mutex_);
                self->leased_.erase(*held);
            }
            delete held;
        });
    }
    return foundation::fail(foundation::Error("NEVPNErrorDomain", 6,
                                              "Every engine identity is in use; no further tunnel can start now."));
}

}  // namespace netext
