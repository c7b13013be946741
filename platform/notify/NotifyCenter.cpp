/*
 * Passes named notifications between processes as datagrams on Unix sockets in one shared folder.
 * A center binds its own socket and starts one reader thread at its first observe; post needs no
 * center, and sends the name to every socket there that the given user owns. Senders do not know
 * who observes what, so each reader looks the name up in its own callbacks and drops the rest. The
 * mutex guards the callbacks and the binding, and destruction stops the reader before the socket
 * is closed.
 */
#include "NotifyCenter.h"

#include "xpc/RuntimeDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace notify {
namespace {

std::atomic<unsigned> observerCounter{0};

// Applied on both sides, to what is posted and to what arrives. Control characters are refused,
// while bytes from 0x80 up pass, so UTF-8 names work.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > NotifyCenter::maximumNameLength) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool fillAddress(sockaddr_un& addr, const std::string& path) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, a path of 107 characters
    // is the longest accepted.
    if (path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

foundation::Error posixError(std::string_view what) {
    // Read first, because building the message may change errno.
    int code = errno;
    return foundation::Error("NSPOSIXErrorDomain", code, std::string(what) + ": " + std::strerror(code));
}

}  // namespace

std::string notifyDirectory() { return (xpc::runtimeDirectory() / "notify").string(); }

// Returns how many sockets took the datagram, not how many observers wanted the name. An invalid
// name or a folder that can't be opened gives 0.
int NotifyCenter::post(std::string_view name, uid_t owner) {
    if (!validName(name)) return 0;
    // Anyone may put anything in the folder (mode 1777): each entry is opened
    // as itself (O_PATH, no link followed), judged by what it is and who owns
    // it, and reached through that descriptor, so no name is resolved again.
    int folder = ::open(notifyDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return 0;
    DIR* entries = ::fdopendir(folder);
    if (!entries) {
        ::close(folder);
        return 0;
    }
    // Non-blocking, so a receiver whose queue is full is skipped and not counted instead of
    // holding up the sender.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int delivered = 0;
    while (const dirent* entry = fd >= 0 ? ::readdir(entries) : nullptr) {
        // Some file systems report no entry type; those entries go on to the fstat below, which
        // decides.
        if (entry->d_type != DT_SOCK && entry->d_type != DT_UNKNOWN) continue;
        int target = ::openat(folder, entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (target < 0) continue;
        struct stat st{};
        sockaddr_un addr;
        if (::fstat(target, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == owner &&
            fillAddress(addr, "/proc/self/fd/" + std::to_string(target)) &&
            ::sendto(fd, name.data(), name.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
                static_cast<ssize_t>(name.size()))
            ++delivered;
        ::close(target);
    }
    if (fd >= 0) ::close(fd);
    ::closedir(entries);
    return delivered;
}

NotifyCenter::NotifyCenter() = default;

NotifyCenter::~NotifyCenter() {
    {
        // Emptied first so the reader starts no further callback. The lock must be released before
        // the join, as the reader takes it for each name and would otherwise never finish.
        std::lock_guard lock(mutex_);
        callbacks_.clear();
    }
    if (reader_.joinable()) {
        char stop = 'x';
        (void)!::write(wakePipe_[1], &stop, 1);
        reader_.join();
    }
    if (socket_ >= 0) {
        ::close(socket_);
        ::unlink(path_.c_str());
    }
    for (int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

// Call with mutex_ held. socket_ is set only once everything has succeeded, so a failed attempt
// leaves the center unbound and the next observe tries again.
foundation::Expected<void> NotifyCenter::bindLocked() {
    if (socket_ >= 0) return {};
    auto dir = notifyDirectory();
    // The counter is shared by the whole process, so two centers in process 812 get 812.0.sock and
    // 812.1.sock.
    path_ = dir + "/" + std::to_string(::getpid()) + "." + std::to_string(observerCounter++) + ".sock";
    sockaddr_un addr;
    if (!fillAddress(addr, path_)) return foundation::fail(foundation::Error("NSPOSIXErrorDomain", ENAMETOOLONG, "path too long"));
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return foundation::fail(posixError("socket"));
    ::unlink(path_.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // Taken before close, which could overwrite errno.
        auto error = posixError("bind " + path_);
        ::close(fd);
        return foundation::fail(error);
    }
    // Any local poster may send; the payload is a name and nothing else.
    ::chmod(path_.c_str(), 0666);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        auto error = posixError("pipe");
        ::close(fd);
        ::unlink(path_.c_str());
        return foundation::fail(error);
    }
    socket_ = fd;
    // Started last, since the loop uses socket_ and the pipe without taking the lock.
    reader_ = std::thread([this] { readLoop(); });
    return {};
}

foundation::Expected<void> NotifyCenter::observe(const std::string& name, Callback callback) {
    if (!validName(name)) return foundation::fail(foundation::Error("NSPOSIXErrorDomain", EINVAL, "invalid notification name"));
    std::lock_guard lock(mutex_);
    if (auto bound = bindLocked(); !bound) return bound;
    // One callback per name: observing a name again replaces the earlier callback.
    callbacks_[name] = std::move(callback);
    return {};
}

void NotifyCenter::stopObserving(const std::string& name) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(name);
}

void NotifyCenter::readLoop() {
    // The extra byte exposes names that are too long: a longer datagram is cut to
    // maximumNameLength + 1 bytes, which validName refuses, instead of passing as a valid shorter
    // name.
    char buffer[maximumNameLength + 1];
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the socket, so a stop wins over datagrams still queued.
        if (fds[1].revents) return;
        ssize_t n = ::recv(socket_, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n <= 0) continue;
        std::string name(buffer, static_cast<std::size_t>(n));
        if (!validName(name)) continue;
        Callback callback;
        {
            std::lock_guard lock(mutex_);
            auto it = callbacks_.find(name);
            if (it == callbacks_.end()) continue;
            // Copied so that it runs without the lock and may itself call observe or
            // stopObserving. The price is that a callback already copied can still run after
            // stopObserving has returned.
            callback = it->second;
        }
        callback(name);
    }
}

}  // namespace notify
