/*
 * Carries management lines over a Unix stream socket. listen() opens the path, accept() swaps the
 * listener for one checked connection, and read() and send() then work on that. A descriptor of -1
 * means none, which makes closing repeatable. buffer_ holds the unfinished end of the last read
 * and is cleared whenever the connection goes.
 */
#include "ManagementSocket.h"

#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvex {
namespace {

// A line longer than this is no management message; the buffer starts anew.
constexpr std::size_t maximumPendingLine = 1 << 20;

}  // namespace

ManagementSocket::~ManagementSocket() { close(); }

ManagementSocket::Failure ManagementSocket::listen(const std::string& path) {
    close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused.
    if (path.size() >= sizeof(addr.sun_path)) return {"The management socket path is too long.", path};
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listenFd_, 1) != 0) {
        // The errno text is taken before close(), which may overwrite errno.
        Failure failure{"Cannot open the management socket.", std::strerror(errno)};
        close();
        return failure;
    }
    ::chmod(path.c_str(), 0660);
    return {};
}

// Empty means either success or that nothing could be accepted; connected() tells them apart.
std::optional<pid_t> ManagementSocket::accept(pid_t expected) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ucred peer{};
    socklen_t length = sizeof(peer);
    // A non-positive expected pid matches nobody. If the credentials cannot be read, the pid
    // returned is 0.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || expected <= 0 || peer.pid != expected) {
        ::close(fd);
        return peer.pid;
    }
    closeConnection();
    connectionFd_ = fd;
    ::close(listenFd_);
    listenFd_ = -1;
    return std::nullopt;
}

void ManagementSocket::send(std::string_view command) {
    if (connectionFd_ < 0) return;
    std::string line(command);
    line += '\n';
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would kill the
        // process.
        auto n = ::send(connectionFd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

ManagementSocket::Read ManagementSocket::read(const std::function<void(std::string_view)>& line) {
    if (connectionFd_ < 0) return Read::ended;
    char chunk[8192];
    auto n = ::recv(connectionFd_, chunk, sizeof(chunk), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::nothing;
    if (n <= 0) {
        closeConnection();
        return Read::ended;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto newline = buffer_.find('\n', start); newline != std::string::npos;
         newline = buffer_.find('\n', start)) {
        // The view points into buffer_, so the callback must copy what it keeps and not close this
        // connection. After "ab\ncd" it gets "ab"; "cd" waits for its newline.
        line(std::string_view(buffer_).substr(start, newline - start));
        start = newline + 1;
    }
    buffer_.erase(0, start);
    if (buffer_.size() > maximumPendingLine) buffer_.clear();
    return Read::data;
}

bool ManagementSocket::readable() const {
    if (connectionFd_ < 0) return false;
    pollfd fd{connectionFd_, POLLIN, 0};
    // A hang-up counts as readable too, so a draining caller goes on to read the end.
    return ::poll(&fd, 1, 0) > 0;
}

int ManagementSocket::releaseConnection() {
    // A partial line belongs to the old connection and must not prefix the next one's first line.
    buffer_.clear();
    return std::exchange(connectionFd_, -1);
}

void ManagementSocket::closeConnection() {
    if (connectionFd_ >= 0) ::close(connectionFd_);
    connectionFd_ = -1;
    buffer_.clear();
}

void ManagementSocket::close() {
    closeConnection();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

}  // namespace korvex
