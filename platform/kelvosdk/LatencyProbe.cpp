/*
 * Times one TCP handshake with a numeric IPv4 or IPv6 address. The text is parsed into a socket
 * address, a non-blocking connect is started, and poll bounds the wait for its outcome. The clock
 * runs from just before the connect until that outcome is known; no data is sent, and the socket
 * closes on return.
 */
#include "kelvosdk/LatencyProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvosdk {

namespace {

class Socket final {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::int64_t measureLatency(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        return 0;  // names are not resolved: no measurement leaves for an unknown place
    }
    Socket socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return 0;
    auto start = std::chrono::steady_clock::now();
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        if (errno != EINPROGRESS) return 0;
        pollfd p{socket.fd(), POLLOUT, 0};
        int ready;
        // A signal can end poll early with EINTR, which says nothing about the connect, so the
        // wait is repeated.
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return 0;
        // Writable means only that the connect has ended, also when it was refused; SO_ERROR tells
        // which, with 0 for success.
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return 0;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The cast drops fractions: 12.9 ms gives 12, and 0.4 ms gives 0, which is raised to 1.
    return std::max<std::int64_t>(1, elapsed.count());
}

}  // namespace kelvosdk
