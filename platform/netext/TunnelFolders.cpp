/*
 * Finds the engines' temporary folders by the process number in their names and removes those of
 * one tunnel, or of all tunnels that no longer run. Both removals share removeWhere, which reads
 * the number with tunnelOf and leaves the ownership check to removeIfOurs.
 */
#include "TunnelFolders.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>

namespace netext {
namespace {

constexpr std::string_view Prefix = "korvex-ovpn-";

std::optional<pid_t> tunnelOf(std::string_view name) {
    if (!name.starts_with(Prefix)) return std::nullopt;
    name.remove_prefix(Prefix.size());
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // "korvex-ovpn-1234-AbCdEf" gives 1234; a name without a dash after the number, or with a
    // number that overflows pid_t, is left alone.
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0)
        return std::nullopt;
    return pid;
}

// The temporary folder may be writable by anyone: only a real folder that we own is ours.
void removeIfOurs(const std::filesystem::path& folder) {
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test.
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
    // With an error code instead of exceptions, one folder that cannot be removed does not stop
    // the others.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

// A killed tunnel whose parent died too may linger as a zombie until it is reaped.
bool tunnelRunning(pid_t pid) {
    // Signal 0 only asks whether the process exists. Any failure but ESRCH, such as EPERM, still
    // means that it does.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // When in doubt the tunnel counts as running, so its folders are kept.
    if (!std::getline(stat, line)) return true;
    // The program name stands in parentheses and may contain some itself, so the last one counts:
    // in "12 (a) b) Z 1" the state letter is two places after it.
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

namespace {

template <class Predicate>
void removeWhere(const std::filesystem::path& temporaryDirectory, Predicate predicate) {
    std::error_code ec;
    // A folder that cannot be opened or read further ends the loop quietly.
    for (std::filesystem::directory_iterator it(temporaryDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        auto pid = tunnelOf(it->path().filename().string());
        if (pid && predicate(*pid)) removeIfOurs(it->path());
    }
}

}  // namespace

// The closing dash keeps tunnel 12 from matching the folders of 123, and tunnelOf requires it.
std::string tunnelFolderPrefix(pid_t tunnel) { return std::string(Prefix) + std::to_string(tunnel) + "-"; }

void removeTunnelFolders(const std::filesystem::path& temporaryDirectory, pid_t tunnel) {
    removeWhere(temporaryDirectory, [tunnel](pid_t pid) { return pid == tunnel; });
}

void removeFoldersOfEndedTunnels(const std::filesystem::path& temporaryDirectory) {
    removeWhere(temporaryDirectory, [](pid_t pid) { return !tunnelRunning(pid); });
}

}  // namespace netext
