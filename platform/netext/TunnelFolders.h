#pragma once

// The private folders a tunnel's engine makes in its temporary folder are
// named after the tunnel process ("korvex-ovpn-<pid>-XXXXXX"), so the service
// can remove those of a tunnel that died before it could.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace netext {

std::string tunnelFolderPrefix(pid_t tunnel);
// Removes the folders of that tunnel; only our own (root's) real folders, never a link.
void removeTunnelFolders(const std::filesystem::path& temporaryDirectory, pid_t tunnel);
// Whether that tunnel process still runs (a zombie does not).
bool tunnelRunning(pid_t tunnel);
// At the service's start: removes the folders of tunnels that no longer run.
void removeFoldersOfEndedTunnels(const std::filesystem::path& temporaryDirectory);

}  // namespace netext
