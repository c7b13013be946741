#include "TunnelFolders.h"

#include "IkeSweep.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <vector>

namespace netext {
namespace {

constexpr std::string_view Prefix = "korvex-ovpn-";
constexpr std::string_view IkePrefix = "korvex-ike-";

std::optional<pid_t> tunnelOf(std::string_view name) {
    if (name.starts_with(Prefix)) name.remove_prefix(Prefix.size());
    else if (name.starts_with(IkePrefix)) name.remove_prefix(IkePrefix.size());
    else return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0)
        return std::nullopt;
    return pid;
}

// The temporary folder may be writable by anyone: only a real folder that we own is ours.
void removeIfOurs(const std::filesystem::path& folder, bool charonRoutingInUse) {
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
    if (folder.filename().string().starts_with(IkePrefix)) sweepIkeFolder(folder, charonRoutingInUse);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

// A killed tunnel whose parent died too may linger as a zombie until it is reaped.
bool isTunnelRunning(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

namespace {

template <class Predicate>
void removeWhere(const std::filesystem::path& temporaryDirectory, Predicate predicate) {
    std::vector<std::filesystem::path> swept;
    bool charonRoutingInUse = false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(temporaryDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        auto pid = tunnelOf(name);
        if (pid && predicate(*pid)) swept.push_back(it->path());
        // Another tunnel's charon that still runs keeps its rule and table.
        else if (pid && name.starts_with(IkePrefix) && isTunnelRunning(*pid)) charonRoutingInUse = true;
    }
    for (const auto& folder : swept) removeIfOurs(folder, charonRoutingInUse);
}

}  // namespace

std::string tunnelFolderPrefix(pid_t tunnel) { return std::string(Prefix) + std::to_string(tunnel) + "-"; }

std::string ikeFolderPrefix(pid_t tunnel) { return std::string(IkePrefix) + std::to_string(tunnel) + "-"; }

void removeTunnelFolders(const std::filesystem::path& temporaryDirectory, pid_t tunnel) {
    removeWhere(temporaryDirectory, [tunnel](pid_t pid) { return pid == tunnel; });
}

void removeFoldersOfEndedTunnels(const std::filesystem::path& temporaryDirectory) {
    removeWhere(temporaryDirectory, [](pid_t pid) { return !isTunnelRunning(pid); });
}

}  // namespace netext
