#include "EnginePrivileges.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "netext/TunnelPrivileges.h"

namespace korvex {

foundation::Expected<foundation::Process::Privileges> enginePrivileges(std::vector<int> capabilities) {
    foundation::Process::Privileges privileges;
    if (::geteuid() == 0) {
        auto user = foundation::Process::privilegesOfUser(std::string(EngineUserName));
        if (!user)
            return foundation::fail(foundation::Error(
                "KorvexEngineErrorDomain", 1,
                "The engine user \"" + std::string(EngineUserName) + "\" does not exist; no engine runs as root."));
        privileges = std::move(*user);
        privileges.capabilities = std::move(capabilities);
        privileges.boundingSetDrops = netext::tunnelBoundingSetDrops();
    }
    privileges.noNewPrivileges = true;
    privileges.parentDeathSignal = SIGTERM;
    return privileges;
}

std::optional<uid_t> engineUserId() {
    auto user = foundation::Process::privilegesOfUser(std::string(EngineUserName));
    if (!user || !user->user) return std::nullopt;
    return user->user;
}

// The system call, not a wrapper: it changes the calling thread's credentials alone.
EngineGroupAccess::EngineGroupAccess(std::optional<gid_t> group) {
    if (group) previous_ = static_cast<gid_t>(::syscall(SYS_setfsgid, *group));
}

EngineGroupAccess::~EngineGroupAccess() {
    if (previous_) (void)::syscall(SYS_setfsgid, *previous_);
}

}  // namespace korvex
