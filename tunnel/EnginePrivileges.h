#pragma once

// The engines (openvpn, wireguard-go, charon) never run as root: they run as
// one unprivileged system user, with no new privileges, a bounding set
// without the tracing and file-permission capabilities, and a parent-death
// signal that ends them with the tunnel program.

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Process.h"

namespace korvex {

inline constexpr std::string_view EngineUserName = "korvex-engine";

// That user with exactly these capabilities; an error naming the user when it
// does not exist. A tunnel program that is not root itself starts its engine
// as its own user.
foundation::Expected<foundation::Process::Privileges> enginePrivileges(std::vector<int> capabilities = {});

// The engines' user, when it exists.
std::optional<uid_t> engineUserId();

// For the calling thread only, while it lives: file permissions are checked as
// for a member of the group, so a root tunnel program, which has no
// CAP_DAC_OVERRIDE, reaches what an engine made for its group (charon's
// control socket) and nothing else gains that access. Nothing without a group.
class EngineGroupAccess final {
public:
    explicit EngineGroupAccess(std::optional<gid_t> group);
    ~EngineGroupAccess();
    EngineGroupAccess(const EngineGroupAccess&) = delete;
    EngineGroupAccess& operator=(const EngineGroupAccess&) = delete;

private:
    std::optional<gid_t> previous_;
};

}  // namespace korvex
