/*
 * Pins a process so that questions about it are not answered by another one that got its pid.
 * ofSocket and ofPid each obtain a pidfd and hand it to pin, which opens the /proc folder and
 * records the executable and start time. unchanged, untraced and runtimeIntact read that same
 * folder again and judge what they find. Failures come back as Status codes, except that a failed
 * SO_PEERCRED lookup returns errno.
 */
#include "codesign/PeerProcess.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <sstream>

#include "codesign/Status.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace codesign {

namespace {

std::unexpected<int> status(Status s) { return std::unexpected(static_cast<int>(s)); }

// glibc 2.36 declares these without C linkage, so go through syscall(2).
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// Signal 0 delivers nothing and only asks whether the process can be signalled; an error of any
// kind counts as not alive.
bool pidfdAlive(int pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

// A small /proc file whole, or nothing when it cannot be read.
std::optional<std::string> readAt(int folder, const char* name) {
    int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Field 22 of stat, counted after the command name, which may hold blanks
// and parentheses of its own.
std::optional<unsigned long long> startTimeAt(int folder) {
    auto stat = readAt(folder, "stat");
    if (!stat) return std::nullopt;
    // Searching from the right steps over parentheses in the name: "42 (a) b) S 1" leaves " S 1".
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    // The first field left is number 3, so twenty reads end with field 22 in the variable.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::optional<FileIdentity> executableAt(int folder) {
    struct stat st{};
    // With flags 0 the exe link is followed, so the numbers are those of the program's file, not
    // of the link.
    if (::fstatat(folder, "exe", &st, 0) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<long> statusField(const std::string& text, std::string_view key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The colon must follow the key at once, so a longer field name that begins with the key
        // does not match. For Pid, a line with "Pid:", a tab and 42 gives 42.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return std::nullopt;
}

}  // namespace

pid_t pidOfPidfd(int pidfd) {
    int folder = ::open("/proc/self/fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 0;
    auto text = readAt(folder, std::to_string(pidfd).c_str());
    ::close(folder);
    if (!text) return 0;
    auto pid = statusField(*text, "Pid");
    // An ended process shows -1 here and one outside this pid namespace shows 0; both become 0.
    return pid && *pid > 0 ? static_cast<pid_t>(*pid) : 0;
}

bool environmentPreloads(std::string_view environ) {
    while (!environ.empty()) {
        auto end = environ.find('\0');
        auto entry = environ.substr(0, end);
        environ = end == std::string_view::npos ? std::string_view() : environ.substr(end + 1);
        for (std::string_view name : {"LD_PRELOAD=", "LD_AUDIT="}) {
            if (!entry.starts_with(name)) continue;
            // The loader skips separators; a value of nothing else loads nothing.
            if (entry.substr(name.size()).find_first_not_of(" \t\n:") != std::string_view::npos)
                return true;
        }
    }
    return false;
}

std::expected<std::shared_ptr<const PeerProcess>, int> PeerProcess::ofSocket(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::unexpected(errno);
    int pidfd = -1;
    length = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0)
        return pin(pidfd, true, credentials.uid);
    // Only these two errors lead on to pinning by pid; after another one the peer is refused
    // instead of being pinned less firmly.
    if (errno != ENOPROTOOPT && errno != EINVAL) return status(Status::noSuchCode);
    // Before 6.5: the pid as of connect, pinned as soon as we can.
    if (credentials.pid <= 0) return status(Status::noSuchCode);
    pidfd = pidfdOpen(credentials.pid);
    if (pidfd < 0) return status(Status::noSuchCode);
    return pin(pidfd, false, credentials.uid);
}

std::expected<std::shared_ptr<const PeerProcess>, int> PeerProcess::ofPid(pid_t pid) {
    if (pid <= 0) return status(Status::noSuchCode);
    int pidfd = pidfdOpen(pid);
    if (pidfd < 0) return status(Status::noSuchCode);
    struct stat st{};
    uid_t uid = ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    return pin(pidfd, false, uid);
}

std::expected<std::shared_ptr<const PeerProcess>, int> PeerProcess::pin(int pidfd, bool atConnect, uid_t uid) {
    std::shared_ptr<PeerProcess> peer(new PeerProcess());
    // From here the object owns the pidfd, so each early return below closes it through the
    // destructor.
    peer->pidfd_ = pidfd;
    peer->pinnedAtConnect_ = atConnect;
    peer->uid_ = uid;
    peer->pid_ = pidOfPidfd(pidfd);
    if (peer->pid_ <= 0) return status(Status::noSuchCode);
    peer->proc_ = ::open(("/proc/" + std::to_string(peer->pid_)).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Alive after the folder was opened: the folder is the pinned process's.
    if (peer->proc_ < 0 || !pidfdAlive(pidfd)) return status(Status::noSuchCode);
    auto executable = executableAt(peer->proc_);
    auto start = startTimeAt(peer->proc_);
    if (!executable || !start) return status(Status::noSuchCode);
    peer->executable_ = *executable;
    peer->startTime_ = *start;
    return peer;
}

PeerProcess::~PeerProcess() {
    if (proc_ >= 0) ::close(proc_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool PeerProcess::running() const { return pidfdAlive(pidfd_); }

std::expected<void, int> PeerProcess::unchanged() const {
    auto executable = executableAt(proc_);
    auto start = startTimeAt(proc_);
    // Liveness is asked after the reads, so a process that ended meanwhile is reported as gone,
    // not as changed.
    if (!running() || !executable || !start) return status(Status::noSuchCode);
    // Executing another program keeps the pid and the start time, so it is the executable's device
    // and inode that give it away.
    if (*executable != executable_ || *start != startTime_) return status(Status::staticCodeChanged);
    return {};
}

std::expected<void, int> PeerProcess::untraced() const {
    auto text = readAt(proc_, "status");
    if (!text) return status(Status::noSuchCode);
    auto tracer = statusField(*text, "TracerPid");
    if (!tracer) return status(Status::noSuchCode);
    if (*tracer != 0) return status(Status::processTraced);
    return {};
}

// Stops at the first refusal. A /proc file that cannot be read or a line that does not parse is a
// refusal too, so a gap in what is known does not pass as intact.
std::expected<void, int> PeerProcess::runtimeIntact() const {
    if (auto traced = untraced(); !traced) return traced;
    auto environ = readAt(proc_, "environ");
    if (!environ) return status(Status::noSuchCode);
    if (environmentPreloads(*environ)) return status(Status::libraryPreloaded);
    auto maps = readAt(proc_, "maps");
    if (!maps || maps->empty()) return status(Status::noSuchCode);
    std::istringstream lines(*maps);
    for (std::string line; std::getline(lines, line);) {
        // address perms offset major:minor inode path
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long inode = 0;
        if (!(fields >> range >> perms >> offset >> device >> inode)) return status(Status::noSuchCode);
        // Only executable mappings with a file behind them are judged: in "7f00-7f10 r-xp 0 08:01
        // 42 /lib/x.so" the third permission letter is x and the inode is 42. Inode 0 means memory
        // without a file.
        if (perms.size() < 3 || perms[2] != 'x' || inode == 0) continue;
        std::string path;
        std::getline(fields >> std::ws, path);
        auto colon = device.find(':');
        if (colon == std::string::npos) return status(Status::noSuchCode);
        // Both halves are hexadecimal: 08:01 gives major 8 and minor 1, 103:02 gives major 259 and
        // minor 2.
        auto major = std::strtoul(device.substr(0, colon).c_str(), nullptr, 16);
        auto minor = std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16);
        FileIdentity mapped{makedev(major, minor), static_cast<ino_t>(inode)};
        // The program's own file passes whoever owns it; the ownership rule below is for other
        // files.
        if (mapped == executable_) continue;
        // The file the name now leads to, seen from the process's own root,
        // must be the one mapped; a replaced or deleted file cannot be judged.
        struct stat st{};
        // The path starts with a slash, so "root" and "/lib/x.so" join to root/lib/x.so, which
        // leads through the root link in the /proc folder.
        if (path.empty() || path[0] != '/' || ::fstatat(proc_, ("root" + path).c_str(), &st, 0) != 0 ||
            FileIdentity{st.st_dev, st.st_ino} != mapped)
            return status(Status::foreignCode);
        if (st.st_uid != 0 || (st.st_mode & S_IWOTH)) return status(Status::foreignCode);
    }
    // Alive now means alive during all the reads above, so none of them described a process that
    // was already ending.
    if (!running()) return status(Status::noSuchCode);
    return {};
}

bool PeerProcess::sent(pid_t senderPid, int senderPidfd) const {
    if (senderPid != pid_) return false;
    // A negative pidfd means none was given; the pid alone is compared then.
    if (senderPidfd >= 0 && pidOfPidfd(senderPidfd) != pid_) return false;
    // The pinned process still holds the pid, so no other process can have
    // sent with it since it connected.
    return running();
}

}  // namespace codesign
