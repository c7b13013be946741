/*
 * Turns a listening Unix socket into vetted connections. The accept thread polls the socket
 * together with an eventfd, takes a connection slot for the client's user and hands the socket to
 * a detached thread, which pins the peer, builds the Connection and asks the delegate. The vetting
 * state sits behind a shared pointer, so those threads can outlast the listener's own members.
 * suspend first ends the accept thread and then waits for the running count to fall, and the
 * destructor calls it before closing the descriptors.
 */
#include "xpc/Listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <expected>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/FileUtilities.h"
#include "foundation/Log.h"
#include "xpc/Deadline.h"
#include "xpc/FrameReader.h"
#include "xpc/RuntimeDirectory.h"

namespace xpc {

// The mutex guards delegate and running; idle is signalled whenever running goes down.
struct Listener::Vetting {
    std::mutex mutex;
    std::condition_variable idle;
    Delegate delegate;
    int running = 0;
};

namespace {

// True on a vetting thread, so that suspend called from a delegate does not wait for its own
// thread to finish.
thread_local bool vettingHere = false;

foundation::Error error(const std::string& text) {
    return foundation::Error(std::string(ErrorDomain), ConnectionRefused, text);
}

}  // namespace

std::shared_ptr<const codesign::PeerProcess> pinPeer(int fd, std::shared_ptr<void> hold) {
    // Pinning stats the client's executable; work left behind past the
    // deadline keeps what it was given and a descriptor of its own.
    using Pinned = std::expected<std::shared_ptr<const codesign::PeerProcess>, int>;
    // The duplicate stays open for the work even if the caller closes fd after the deadline; when
    // duplication fails, own is -1 and the result is null.
    auto pinned = within<Pinned>(clientCheckDeadline, [own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0), hold] {
        auto peer = own >= 0 ? codesign::PeerProcess::ofSocket(own) : Pinned(std::unexpected(EBADF));
        if (own >= 0) ::close(own);
        return peer;
    });
    return pinned && *pinned ? std::move(**pinned) : nullptr;
}

int socketFromActivation() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    int fd = -1;
    if (pid && fds && std::strtol(pid, nullptr, 10) == ::getpid() && std::strtol(fds, nullptr, 10) >= 1) {
        int accepting = 0;
        socklen_t length = sizeof accepting;
        // Handed-over descriptors start at 3; SO_ACCEPTCONN confirms that 3 really is a listening
        // socket before it is used.
        if (::getsockopt(3, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting) {
            fd = 3;
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return fd;
}

foundation::Expected<std::unique_ptr<Listener>> Listener::forMachService(
    std::string_view machServiceName) {
    if (int fd = socketFromActivation(); fd >= 0) return forSocket(fd);

    auto path = socketPath(machServiceName);
    auto made = foundation::createDirectories(path.parent_path(), 0755);
    if (!made) return foundation::fail(made.error());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the final zero: with its 108 bytes on Linux, a path of 107 fits and
    // one of 108 is refused.
    if (path.native().size() >= sizeof address.sun_path) return foundation::fail(error("socket path too long"));
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return foundation::fail(error(std::strerror(errno)));
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int saved = errno;
        ::close(fd);
        return foundation::fail(error(path.string() + ": " + std::strerror(saved)));
    }
    return forSocket(fd);
}

std::unique_ptr<Listener> Listener::forSocket(int fd) {
    // Accepted sockets take the flag over, so credentials come with a
    // client's first message.
    FrameReader::passCredentials(fd);
    return std::unique_ptr<Listener>(new Listener(fd, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
}

Listener::Listener(int fd, int wake) : fd_(fd), wake_(wake), vetting_(std::make_shared<Vetting>()) {}

Listener::~Listener() {
    suspend();
    ::close(wake_);
    ::close(fd_);
}

void Listener::setDelegate(Delegate delegate) {
    std::lock_guard lock(vetting_->mutex);
    vetting_->delegate = std::move(delegate);
}

void Listener::resume() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    std::uint64_t drain;
    // Wake-ups left from an earlier suspend would end the new loop at once; the eventfd is
    // non-blocking, so the read fails once it is empty.
    while (::read(wake_, &drain, sizeof drain) > 0) {}
    thread_ = std::thread(&Listener::acceptLoop, this);
}

void Listener::suspend() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined outside it, so a second suspend finds nothing to
        // join.
        thread.swap(thread_);
    }
    if (thread.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        thread.join();
    }
    std::unique_lock lock(vetting_->mutex);
    // When a delegate calls this, running stays at 1 or more for that very thread, so waiting for
    // 0 would hang.
    vetting_->idle.wait(lock, [&] { return vetting_->running <= (vettingHere ? 1 : 0); });
}

void Listener::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so that clients pending at a suspend stay queued.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        ConnectionLimit::Slot slot;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
            slot = limit_->take(credentials.uid);
        if (!slot) {
            foundation::trace("xpc: refused a connection of user {}: too many open", credentials.uid);
            ::close(client);
            continue;
        }
        FrameReader::passCredentials(client);
        vet(client, std::move(slot));
    }
}

void Listener::vet(int client, ConnectionLimit::Slot slot) {
    auto vetting = vetting_;
    {
        std::lock_guard lock(vetting->mutex);
        // Counted before the thread exists, so a suspend that has joined the accept loop cannot
        // miss it.
        ++vetting->running;
    }
    auto finished = [vetting] {
        std::lock_guard lock(vetting->mutex);
        --vetting->running;
        vetting->idle.notify_all();
    };
    try {
        std::thread([vetting, finished, client, slot = std::move(slot)]() mutable {
            vettingHere = true;
            auto peer = pinPeer(client, slot);
            auto connection = Connection::accepted(client, std::move(peer), std::move(slot));
            Delegate delegate;
            {
                // Copied so the delegate runs without the mutex, which setDelegate and suspend
                // also take.
                std::lock_guard lock(vetting->mutex);
                delegate = vetting->delegate;
            }
            if (!delegate || !delegate(connection)) connection->invalidate();
            connection.reset();
            finished();
        }).detach();
    } catch (const std::system_error&) {
        foundation::trace("xpc: no thread to vet a connection");
        ::close(client);
        // No thread will do it, so the count is undone here, or suspend would wait for good.
        finished();
    }
}

}  // namespace xpc
