/*
 * Keeps a tunnel's routes and policy rules in a small text file named by process id, so that
 * another process can delete them after the tunnel has died. text and parse are two halves of one
 * line format, with fields in a fixed order, so a change to one needs the same change in the
 * other. writeRouteRecord replaces the file as a whole; undoRouteRecord reads it back, hands the
 * entries to Netlink for deletion and removes the file. The scan at the service's start finds
 * records by file name and passes over tunnels that still run.
 */
#include "RouteRecord.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <sstream>

#include "TunnelFolders.h"
#include "foundation/FileUtilities.h"
#include "foundation/Log.h"

namespace netext {
namespace {

constexpr std::string_view Prefix = "routes-";

const foundation::Logger& logger() {
    static const foundation::Logger log("com.korvex.netext", "RouteRecord");
    return log;
}

bool familyOk(int family) { return family == AF_INET || family == AF_INET6; }

// The whole rest of the name must be a positive number: "routes-412" gives 412, while "routes-",
// "routes-412x" and "routes-0" give nothing.
std::optional<pid_t> tunnelOf(std::string_view name) {
    if (!name.starts_with(Prefix)) return std::nullopt;
    name.remove_prefix(Prefix.size());
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

// An empty rule destination or route gateway is written as "-", because parse splits on white
// space and a blank field would shift the later ones. An inverted rule of family 2 with priority
// 100, table 51, no destination and mark 7 reads "rule 2 100 51 - 0 7 1 0".
std::string RouteRecord::text() const {
    std::ostringstream out;
    for (const auto& r : rules)
        out << "rule " << r.family << ' ' << r.priority << ' ' << r.table << ' '
            << (r.destination.empty() ? "-" : r.destination) << ' ' << r.prefixLength << ' ' << r.fwmark << ' '
            << (r.invert ? 1 : 0) << ' ' << r.suppressPrefixLength << '\n';
    for (const auto& r : routes)
        out << "route " << r.family << ' ' << r.destination << ' ' << r.prefixLength << ' '
            << (r.gateway.empty() ? "-" : r.gateway) << ' ' << r.interfaceIndex << ' ' << r.table << '\n';
    return out.str();
}

RouteRecord RouteRecord::parse(std::string_view text) {
    RouteRecord record;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "rule") {
            Netlink::Rule r;
            int invert = 0;
            fields >> r.family >> r.priority >> r.table >> r.destination >> r.prefixLength >> r.fwmark >> invert >>
                r.suppressPrefixLength;
            if (fields.fail() || !familyOk(r.family) || r.prefixLength < 0 || r.prefixLength > 128) continue;
            if (r.destination == "-") r.destination.clear();
            r.invert = invert != 0;
            record.rules.push_back(r);
        } else if (kind == "route") {
            Netlink::Route r;
            fields >> r.family >> r.destination >> r.prefixLength >> r.gateway >> r.interfaceIndex >> r.table;
            if (fields.fail() || !familyOk(r.family) || r.prefixLength < 0 || r.prefixLength > 128) continue;
            if (r.gateway == "-") r.gateway.clear();
            // The protocol is not in the text, so it is set here; undo needs it for the kernel's
            // match.
            r.protocol = Netlink::korvexProtocol;
            record.routes.push_back(r);
        }
    }
    return record;
}

void RouteRecord::undo(Netlink& netlink) const {
    // Rules go in the reverse of their recorded order. A failed deletion is only logged, so one
    // entry that is already gone does not keep the rest in place.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it)
        if (auto done = netlink.deleteRule(*it); !done)
            logger().error("Cannot delete a tunnel's rule: {}", done.error().localizedDescription());
    // Only routes that carry our protocol number go: the kernel matches it on deletion.
    for (const auto& route : routes)
        if (auto done = netlink.deleteRoute(route); !done)
            logger().error("Cannot delete a tunnel's route: {}", done.error().localizedDescription());
}

std::filesystem::path routeRecordFile(const std::filesystem::path& runtimeDirectory, pid_t tunnel) {
    return runtimeDirectory / (std::string(Prefix) + std::to_string(tunnel));
}

bool writeRouteRecord(const std::filesystem::path& file, const RouteRecord& record) {
    std::error_code ec;
    // Nothing to undo means no file. remove returns false without an error when the file was
    // absent, and that counts as success too.
    if (record.empty()) return std::filesystem::remove(file, ec) || !ec;
    auto temporary = file.string() + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    auto text = record.text();
    // A short write counts as a failure, and the data is synced before the rename, so the final
    // name never goes to content that has yet to reach the disk.
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void undoRouteRecord(const std::filesystem::path& runtimeDirectory, pid_t tunnel) {
    auto file = routeRecordFile(runtimeDirectory, tunnel);
    // Only a regular file of ours: the runtime folder is root's, but a link is never followed.
    auto text = foundation::readOwnedFile(file, ::geteuid(), 1 << 20);
    // No readable record means nothing to undo, as can happen when a stop has already undone it
    // and the tunnel's end calls this again.
    if (!text) return;
    auto record = RouteRecord::parse(*text);
    if (!record.empty()) {
        logger().info("Taking away what tunnel {} left: {} rules, {} routes", tunnel, record.rules.size(),
                      record.routes.size());
        Netlink netlink;
        record.undo(netlink);
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::remove(file.string() + ".new", ec);
}

void undoRouteRecordsOfEndedTunnels(const std::filesystem::path& runtimeDirectory) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(runtimeDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.ends_with(".new")) name.resize(name.size() - 4);
        auto pid = tunnelOf(name);
        if (pid && !isTunnelRunning(*pid)) undoRouteRecord(runtimeDirectory, *pid);
    }
}

}  // namespace netext
