#pragma once

// The engines (openvpn, wireguard-go, charon) never run as root: under a root
// tunnel program each runs as the identity the service leased for this tunnel
// (netext/EngineIdentity.h), user and group of its own, with the device group
// for /dev/net/tun besides, no new privileges, a bounding set without the
// tracing and file-permission capabilities, a parent-death signal that ends
// it with the tunnel program, and no longer dumpable once it runs, so not even
// a process of its own identity reads its memory.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Process.h"

namespace korvex {

// This tunnel's engine identity with exactly these capabilities; an error when
// the service gave none or the library that makes engines non-dumpable is
// missing or others than root and this program's owner may change it. A tunnel program that is not root itself starts its engine as its
// own user.
foundation::Expected<foundation::Process::Privileges> enginePrivileges(std::vector<int> capabilities = {});

// The environment an engine starts with: these variables, and under a root
// tunnel program the preload that makes it non-dumpable before its own code runs.
std::map<std::string, std::string> engineEnvironment(std::map<std::string, std::string> environment);

// This tunnel's engine user: the leased identity under a root tunnel program.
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
