#pragma once

// The persistent TUN devices the tunnel program makes for an unprivileged
// engine, named after the tunnel process ("kvov<pid>-<n>"), so the service can
// delete those of a tunnel that ended, however it ended.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "foundation/Error.h"

namespace netext {

// Every such device, as a firewall rule names them.
inline constexpr std::string_view tunnelDevicePattern = "kvov*";

std::string tunnelDeviceName(pid_t tunnel, unsigned counter);
// A TUN device that the user may open again without privileges, until it is deleted.
foundation::Expected<void> makeTunnelDevice(const std::string& name, uid_t owner, gid_t group);
// Deleted even while an engine still holds it open.
void deleteTunnelDevice(const std::string& name);
// Those devices of the tunnel, and its WireGuard devices (kvwg<pid>-<n>).
void deleteTunnelDevices(pid_t tunnel);
// At the service's start: the devices of tunnels that no longer run, of both kinds.
void deleteDevicesOfEndedTunnels();

}  // namespace netext
