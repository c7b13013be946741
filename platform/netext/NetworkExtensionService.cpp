/*
 * Serves clients of a Unix stream socket, each on a detached thread of its own. listeningSocket()
 * yields the descriptor, and run() accepts on it until the socket fails or stop() writes to the
 * eventfd that is polled beside it. A client needs a slot under its user's limit and must pass the
 * check in serve() before its session runs. Sessions are listed as weak pointers under a mutex
 * shared with endTunnels(), which bars new ones, stops the tunnels and waits for them, but does
 * not end run().
 */
#include "NetworkExtensionService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "foundation/Log.h"
#include "xpc/Deadline.h"
#include "xpc/Listener.h"
#include "xpc/RuntimeDirectory.h"

namespace netext {
namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("com.korvex.netext", "Service");
    return log;
}

foundation::Error posix(std::string_view what) {
    int code = errno;
    return foundation::Error("NSPOSIXErrorDomain", code, std::string(what) + ": " + std::strerror(code));
}

}  // namespace

foundation::Expected<int> NetworkExtensionService::listeningSocket() {
    const char* fds = std::getenv("LISTEN_FDS");
    const char* pid = std::getenv("LISTEN_PID");
    // The pid has to be ours, so variables meant for another process are not taken for a handover.
    if (fds && pid && std::atoi(fds) >= 1 && std::atoi(pid) == ::getpid()) {
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDNAMES");
        // systemd passes its descriptors from number 3 up; only the first is used, even when
        // LISTEN_FDS is larger.
        return 3;
    }
    auto dir = xpc::runtimeDirectory().string();
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0755);
    }
    std::filesystem::create_directory(dir + "/notify", ec);
    ::chmod((dir + "/notify").c_str(), 01777);
    auto path = dir + "/netext.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, a path of 107 characters
    // passes and one of 108 is refused.
    if (path.size() >= sizeof(addr.sun_path)) return foundation::fail(foundation::Error("NSPOSIXErrorDomain", ENAMETOOLONG, path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return foundation::fail(posix("socket"));
    ::unlink(path.c_str());
    // A socket file left from an earlier run would make bind fail with EADDRINUSE, hence the
    // unlink before it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
        // Taken before close(), which may overwrite errno.
        auto error = posix("bind " + path);
        ::close(fd);
        return foundation::fail(error);
    }
    // Anyone may connect; the code-signature check decides.
    ::chmod(path.c_str(), 0666);
    return fd;
}

NetworkExtensionService::NetworkExtensionService(int listenFd, ClientCheck check,
                                                 ServiceClientSession::Options sessionOptions)
    : listenFd_(listenFd), check_(std::move(check)), sessionOptions_(std::move(sessionOptions)) {
    // Accepted sockets take the flag over, so credentials come with a
    // client's first message.
    xpc::FrameReader::passCredentials(listenFd_);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
}

NetworkExtensionService::~NetworkExtensionService() {
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void NetworkExtensionService::stop() {
    // run() does not read the count back, so the eventfd stays readable and a stop() made before
    // run() ends it at once too.
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void NetworkExtensionService::endTunnels() {
    std::vector<std::shared_ptr<ServiceClientSession>> live;
    {
        std::lock_guard lock(sessionsMutex_);
        // Set under the lock serve() registers with: a session is either in the list copied here
        // or finds the flag set.
        closing_ = true;
        for (auto& weak : sessions_)
            if (auto session = weak.lock()) live.push_back(std::move(session));
    }
    for (auto& session : live) session->stopTunnel();
    const auto grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(sessionOptions_.stopGracePeriod));
    // One deadline serves all sessions, so the waits do not add up. The wait stands left of the &&
    // so that it is made for each session even after one has failed.
    auto allEnded = [&](std::chrono::steady_clock::time_point deadline) {
        bool all = true;
        for (auto& session : live) all = session->waitUntilEnded(deadline) && all;
        return all;
    };
    if (allEnded(std::chrono::steady_clock::now() + grace)) return;
    // A tunnel that does not end on stop loses its control socket; the session then kills it.
    logger().error("A tunnel did not end within {} s of its stop; cutting it off", sessionOptions_.stopGracePeriod);
    for (auto& session : live) session->cutTunnel();
    if (!allEnded(std::chrono::steady_clock::now() + grace + std::chrono::seconds(2)))
        logger().error("A tunnel's teardown has not ended");
}

void NetworkExtensionService::run() {
    for (;;) {
        pollfd waits[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(waits, wakeFd_ >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            logger().error("poll failed: {}", std::strerror(errno));
            return;
        }
        // Looked at before the accept, so a stop wins over a waiting client. Without an eventfd
        // this entry is not polled and keeps its zero.
        if (waits[1].revents) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            logger().error("accept failed: {}", std::strerror(errno));
            return;
        }
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        xpc::ConnectionLimit::Slot slot;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
            slot = limit_->take(credentials.uid);
        // Empty when the peer's credentials cannot be read or the limit gives no slot; both refuse
        // the client.
        if (!slot) {
            logger().error("Refused a client of user {}: too many open connections", credentials.uid);
            ::close(fd);
            continue;
        }
        xpc::FrameReader::passCredentials(fd);
        try {
            std::thread([this, fd, pid = credentials.pid, slot = std::move(slot)]() mutable {
                serve(fd, pid, std::move(slot));
            }).detach();
        } catch (const std::system_error&) {
            logger().error("No thread for a client (pid {})", credentials.pid);
            ::close(fd);
        }
    }
}

// Off the accept thread: pinning and checking a client read what it controls.
// Work left past the deadline keeps the user's slot, so a user can leave only
// so many behind.
void NetworkExtensionService::serve(int fd, pid_t pid, xpc::ConnectionLimit::Slot slot) {
    auto peer = xpc::pinPeer(fd, slot);
    // The work gets its own copies of the check, the peer and the slot, so it can outlast this
    // call. No answer by the deadline counts as a refusal.
    auto admitted = peer && xpc::within<bool>(xpc::clientCheckDeadline, [check = check_, peer, slot] {
                                return check(*peer);
                            }).value_or(false);
    if (!admitted) {
        logger().error("Refused a client (pid {}): its code signature does not match ours", pid);
        ::close(fd);
        return;
    }
    logger().debug("Step: client admitted (pid {})", pid);
    auto session = std::make_shared<ServiceClientSession>(fd, sessionOptions_, std::move(peer), std::move(slot));
    {
        std::lock_guard lock(sessionsMutex_);
        // The service is ending: no tunnel may start behind its last teardown.
        if (closing_) return;
        std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
        sessions_.push_back(session);
    }
    // Outside the lock, so other clients can register and endTunnels() can copy the list
    // meanwhile.
    session->run();
}

}  // namespace netext
