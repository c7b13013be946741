#pragma once

// What a tunnel's charon leaves when it, or the tunnel program, dies: charon
// itself, still carrying traffic, and its policy routing (the rule of
// priority 220 that looks up table 220, and the routes of that table).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace netext {

// The charon each tunnel runs: charon-systemd, which keeps no pid file.
inline constexpr std::string_view CharonProgram = "/usr/sbin/charon-systemd";

// charon's routing table and the priority of the rule that points at it.
inline constexpr int CharonRoutingTable = 220;

// The file in a tunnel's IKE folder that names its charon: "<pid> <start time>".
inline constexpr std::string_view CharonRecordName = "charon.process";
// The record of a running process; empty when it cannot be read.
std::string charonRecord(pid_t pid);

// Removes charon's rule and every route of its table, both families.
void removeCharonRouting();

// Ends the charon the folder records, when that process still runs and still
// is that charon (the same start time, the program CharonProgram); a freed pid
// taken by another process is left alone. Then its routing goes too, unless
// another tunnel's charon still uses it.
void sweepIkeFolder(const std::filesystem::path& folder, bool routingInUse);

}  // namespace netext
