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

}  // namespace korvex
