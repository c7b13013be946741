/*
 * Relays VPN traffic between a client and the lab's server from inside the server's network
 * namespace, passing packets through the scramble in one direction on the way in and in the other
 * on the way back. The constructor starts a single background thread and returns once its port is
 * bound or refused. That thread runs one datagram pump, or serves TCP connections one after
 * another, until the destructor wakes it through a pipe and joins it. The first packet from the
 * client is kept under mutex_ for the test to read.
 */
#include "support/vpnlab/ScrambleMirror.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>

#include "TcpReframer.h"
#include "support/vpnlab/VpnLab.h"

namespace support {

namespace {

sockaddr_in address(std::string_view ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, std::string(ip).c_str(), &a.sin_addr);
    return a;
}

// setns moves only the calling thread. The sockets this thread opens afterwards belong to the
// namespace, while the rest of the process stays where it was. The descriptor is needed only for
// the switch.
bool enterNamespace(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

}  // namespace

ScrambleMirror::ScrambleMirror(std::string serverNamespace, korvex::Scramble scramble, bool tcp, bool dropFirstReply)
    : scramble_(std::move(scramble)), tcp_(tcp), dropFirstReply_(dropFirstReply) {
    // Without the pipe nothing could end the thread's endless polls, so no thread is started.
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    // The constructor returns once the port is bound (or refused), so a client may dial at once.
    std::mutex m;
    std::condition_variable bound;
    bool ready = false;
    // m, bound and ready are the constructor's locals, so the thread may use them only up to the
    // notification. The namespace name is moved in and belongs to the thread.
    thread_ = std::thread([&, ns = std::move(serverNamespace)] {
        int listenFd = -1;
        if (enterNamespace(ns)) {
            auto wire = address(VpnLab::ServerAddress, Port);
            listenFd = ::socket(AF_INET, (tcp_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
            int one = 1;
            ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(listenFd, reinterpret_cast<sockaddr*>(&wire), sizeof wire) != 0 ||
                (tcp_ && ::listen(listenFd, 4) != 0)) {
                ::close(listenFd);
                listenFd = -1;
            }
        }
        // Set before ready, so the caller sees the final answer as soon as the constructor
        // returns.
        listening_ = listenFd >= 0;
        {
            // Notified under the lock: the constructor's locals live until it is released.
            std::lock_guard lock(m);
            ready = true;
            bound.notify_all();
        }
        if (listenFd < 0) return;
        if (tcp_) {
            auto server = address(VpnLab::ServerAddress, static_cast<std::uint16_t>(VpnLab::Port));
            // One connection at a time: the next client waits in the listen queue until pumpStream
            // returns. If the server cannot be reached, the client is simply closed.
            while (wait(listenFd)) {
                int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(up, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) pumpStream(client, up);
                ::close(up);
                ::close(client);
            }
        } else {
            pumpDatagrams(listenFd);
        }
        ::close(listenFd);
    });
    std::unique_lock lock(m);
    bound.wait(lock, [&] { return ready; });
}

ScrambleMirror::~ScrambleMirror() {
    // Nobody reads this byte, so the pipe stays readable for each later poll: a stream pump that
    // returns because of it is followed by a wait() that ends the accept loop too.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

std::optional<ScrambleMirror::Bytes> ScrambleMirror::firstWirePacket() {
    std::lock_guard lock(mutex_);
    return first_;
}

bool ScrambleMirror::wait(int fd) {
    pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    // The wake pipe wins over a waiting client, and a failed poll also gives false, which ends the
    // loop.
    return ::poll(p, 2, -1) > 0 && !p[0].revents;
}

void ScrambleMirror::keep(const std::uint8_t* data, std::size_t n) {
    std::lock_guard lock(mutex_);
    if (!first_) first_ = Bytes(data, data + n);
}

void ScrambleMirror::pumpDatagrams(int listenFd) {
    auto server = address(VpnLab::ServerAddress, static_cast<std::uint16_t>(VpnLab::Port));
    // Being connected, the socket works with plain send and recv and takes datagrams from the
    // server's address only.
    int up = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::connect(up, reinterpret_cast<sockaddr*>(&server), sizeof server);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    // Large enough for a whole UDP datagram; whatever did not fit would be lost.
    Bytes buffer(65536);
    for (;;) {
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {listenFd, POLLIN, 0}, {up, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0 || p[0].revents) break;
        if (p[1].revents) {
            // recvfrom overwrites the length, so it is reset each time. The server's replies go to
            // whichever client address sent last.
            peerLength = sizeof peer;
            auto n = ::recvfrom(listenFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (n > 0) {
                // Kept before the buffer is rewritten in place, so the test sees the bytes as they
                // were on the wire.
                keep(buffer.data(), static_cast<std::size_t>(n));
                korvex::scrambleBuffer(std::span(buffer.data(), static_cast<std::size_t>(n)), scramble_, true);
                ::send(up, buffer.data(), static_cast<std::size_t>(n), 0);
            }
        }
        if (p[2].revents) {
            auto n = ::recv(up, buffer.data(), buffer.size(), 0);
            // A connected UDP socket reports errors such as a refused port through recv, so a
            // failed read must not end the pump.
            if (n <= 0) continue;
            // Only one reply is lost: dropped_ is 1 after it, and the next reply goes through.
            if (dropFirstReply_ && dropped_ == 0) {
                ++dropped_;
                continue;
            }
            korvex::scrambleBuffer(std::span(buffer.data(), static_cast<std::size_t>(n)), scramble_, false);
            ::sendto(listenFd, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        }
    }
    ::close(up);
}

void ScrambleMirror::pumpStream(int client, int up) {
    // TCP keeps no packet borders, and one read may bring part of a packet or several. Each
    // direction therefore has its own reframer, which lives as long as the connection.
    korvex::TcpReframer fromWire(scramble_, true), toWire(scramble_, false);
    Bytes buffer(65536), out;
    for (;;) {
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {client, POLLIN, 0}, {up, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0 || p[0].revents) return;
        if (p[1].revents) {
            auto n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            // Leaves out the two bytes in front, so a first read of 56 bytes is kept as 54.
            if (n > 2) keep(buffer.data() + 2, static_cast<std::size_t>(n) - 2);
            out.clear();
            fromWire.feed(std::span(buffer.data(), static_cast<std::size_t>(n)), out);
            ::send(up, out.data(), out.size(), MSG_NOSIGNAL);
        }
        if (p[2].revents) {
            auto n = ::recv(up, buffer.data(), buffer.size(), 0);
            // Either side closing or failing ends the pump, and the caller then closes both
            // sockets.
            if (n <= 0) return;
            out.clear();
            toWire.feed(std::span(buffer.data(), static_cast<std::size_t>(n)), out);
            ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
        }
    }
}

}  // namespace support
