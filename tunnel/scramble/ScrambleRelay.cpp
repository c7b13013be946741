/*
 * Carries openvpn's traffic between loopback ports and the real servers, scrambling it on the way
 * out and undoing that on the way back. bind() gives each upstream a port and start() puts one
 * thread on each, which either relays datagrams itself or accepts connections and gives each a
 * thread of its own. Both kinds reach the server through dial(), which pins a route first. The
 * threads share a stop pipe, polled beside their sockets, and the thread and route lists, guarded
 * by mutex_ while they run. stop() joins them all before it closes the pipe and removes the
 * routes.
 */
#include "ScrambleRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "TcpReframer.h"

namespace korvex {

// Threads hold bare references to this, so it must outlast them. listenFd is -1 until bind()
// succeeds, and port is in host order, the form peerAllowed() prints in hex.
struct ScrambleRelay::Endpoint {
    RelayUpstream upstream;
    int listenFd = -1;
    std::uint16_t port = 0;
};

namespace {

// How much of an unfinished proxy header is held back; past this, serveConnection() hands the held
// text to the client as it is and starts collecting anew.
constexpr std::size_t maxHeader = 16384;

// Loops because a stream send may take only part of the data. Zero bytes count as success, which
// the callers need when a frame is still incomplete and there is nothing to send. MSG_NOSIGNAL
// turns a vanished peer into a false return instead of a SIGPIPE.
bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Closing after this sends a reset, so the other side sees a drop, not an end.
void resetOnClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void noDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Tests the first digit after the first space: in "HTTP/1.1 200 OK" the space is at 8 and
// header[9] is '2', so any 2xx status passes.
bool isTwoHundred(std::string_view header) {
    auto space = header.find(' ');
    return header.starts_with("HTTP/") && space != std::string_view::npos && header.size() > space + 1 &&
           header[space + 1] == '2';
}

}  // namespace

ScrambleRelay::ScrambleRelay(Scramble scramble, std::vector<RelayUpstream> upstreams, Options options)
    : scramble_(std::move(scramble)), options_(std::move(options)) {
    for (auto& u : upstreams) {
        endpoints_.push_back(std::make_unique<Endpoint>());
        endpoints_.back()->upstream = std::move(u);
    }
}

// stop() must come first: running threads still poll and read these sockets, and a closed
// descriptor number could be reused for something else.
ScrambleRelay::~ScrambleRelay() {
    stop();
    for (auto& ep : endpoints_) {
        if (ep->listenFd >= 0) ::close(ep->listenFd);
        ep->listenFd = -1;
    }
}

// The port is left 0 for the kernel to choose, and getsockname() reads the choice back. Endpoints
// already bound are skipped, so a second call keeps their ports, and a call after a failure goes
// on with the rest. ports_ is filled only once all are bound, in the order of the upstreams, as
// ScrambleProfile::render() expects.
std::string ScrambleRelay::bind() {
    for (auto& ep : endpoints_) {
        if (ep->listenFd >= 0) continue;
        int fd = ::socket(AF_INET, (ep->upstream.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (ep->upstream.tcp && ::listen(fd, 4) != 0) ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // Built before close(), which may change errno.
            std::string error = std::string("relay socket: ") + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return error;
        }
        ep->listenFd = fd;
        ep->port = ntohs(address.sin_port);
    }
    ports_.clear();
    for (auto& ep : endpoints_) ports_.push_back(ep->port);
    return {};
}

std::string ScrambleRelay::start() {
    if (auto error = bind(); !error.empty()) return error;
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC) != 0) return std::string("relay pipe: ") + std::strerror(errno);
    // Cleared before any thread starts, or the serve loops of a restart would end at once.
    stopping_ = false;
    // Held over the whole loop, because a stream thread already running may accept a connection
    // and append to the same vector.
    std::lock_guard lock(mutex_);
    for (auto& ep : endpoints_) {
        Endpoint* e = ep.get();
        threads_.emplace_back([this, e] { e->upstream.tcp ? serveStreams(*e) : serveDatagrams(*e); });
    }
    return {};
}

void ScrambleRelay::stop() {
    stopping_ = true;
    // One byte wakes all the threads: none reads it, so the pipe stays readable for every later
    // poll() too.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    // Joins in rounds, since an accepting thread may add a connection thread after the first swap.
    // Once the accepting threads are joined nothing adds more, so an empty list is final. The lock
    // is dropped before join() because the threads may need it to finish.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
    }
    // The -1 makes the next start() open a new pipe, free of the old wake byte.
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    for (const auto& route : pinnedRoutes_) route.remove();
    pinnedRoutes_.clear();
}

// The peer's socket is looked up in the kernel's table: its owner must be
// one of the users openvpn runs as, so no other local program can borrow
// the relay.
bool ScrambleRelay::peerAllowed(bool tcp, const void* peer, std::uint16_t localPort) const {
    const auto* in = static_cast<const sockaddr_in*>(peer);
    if (ntohl(in->sin_addr.s_addr) >> 24 != 127) return false;
    char wantedAddress[16], wantedPort[8];
    // The table prints the address word as it lies in memory and the port in host order, so the
    // same formats give comparable text. On a little-endian machine the usual loopback address
    // with port 1194 reads 0100007F:04AA, 13 characters with the port from index 9.
    std::snprintf(wantedAddress, sizeof wantedAddress, "%08X", in->sin_addr.s_addr);
    std::snprintf(wantedPort, sizeof wantedPort, "%04X", ntohs(in->sin_port));
    // The calling thread's own network namespace, which may differ from the process's.
    std::ifstream table(tcp ? "/proc/thread-self/net/tcp" : "/proc/thread-self/net/udp");
    std::string line;
    // Drops the line of column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        char local[64] = {}, remote[64] = {};
        unsigned uid = 0;
        if (std::sscanf(line.c_str(), " %*d: %63[0-9A-Fa-f:] %63[0-9A-Fa-f:] %*x %*x:%*x %*x:%*x %*x %u", local, remote,
                        &uid) != 3)
            continue;
        std::string_view l(local), r(remote);
        if (l.size() != 13 || l.substr(9) != wantedPort) continue;
        // A socket bound to no particular address is listed with zeros, so that counts as a match
        // too.
        if (l.substr(0, 8) != wantedAddress && l.substr(0, 8) != "00000000") continue;
        // One local port can carry several TCP connections to different places; the row wanted is
        // the one whose far end is this relay's port.
        if (tcp) {
            char ours[8];
            std::snprintf(ours, sizeof ours, "%04X", localPort);
            if (r.size() != 13 || r.substr(9) != ours) continue;
        }
        return std::ranges::find(options_.allowedPeerUids, static_cast<uid_t>(uid)) != options_.allowedPeerUids.end();
    }
    // Also reached when the table cannot be opened, so a peer without a known owner is refused.
    return false;
}

// Takes the route the kernel would use now and installs it for this one address. Routes installed
// here are remembered for stop() to remove, and an address already in the list is left alone. A
// failed lookup or replace is no error: dial() goes on without the pin.
void ScrambleRelay::pinRoute(const std::string& address) {
    if (!options_.pinHostRoutes) return;
    auto route = HostRoute::lookup(address);
    if (!route || route->local || route->loopback) return;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : pinnedRoutes_)
            if (r.family == route->family && r.destination == route->destination) return;
    }
    if (route->replace()) {
        std::lock_guard lock(mutex_);
        pinnedRoutes_.push_back(*route);
    }
}

// Tries the resolved addresses in order and returns the first socket that connects, or -1.
int ScrambleRelay::dial(Endpoint& ep) {
    addrinfo hints{};
    hints.ai_socktype = ep.upstream.tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(ep.upstream.host.c_str(), ep.upstream.port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (auto* a = found; a && fd < 0 && !stopping_; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                                  : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        ::inet_ntop(a->ai_family, raw, text, sizeof text);
        // Done before connect(), so that the very first packet to the server already takes the
        // pinned route.
        pinRoute(text);
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // On Linux the send timeout also bounds connect(), so a silent address costs about 10
        // seconds before the next is tried. stopping_ is checked only between addresses, so stop()
        // may have to wait out a connect under way.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // For UDP this sends nothing; it fixes the peer, so send() needs no address and recv()
        // yields only that server's packets.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0 && ep.upstream.tcp) noDelay(fd);
    return fd;
}

// One thread and one buffer serve both directions, each packet being sent on before the next is
// read. There is one client at a time, the last allowed sender, and the server's packets go to it.
void ScrambleRelay::serveDatagrams(Endpoint& ep) {
    // Packets start on a cache line, where the codecs' vector stores line up with memcpy's.
    struct alignas(64) Packet : std::array<std::uint8_t, 65536> {};
    // 65536 bytes is more than the largest UDP payload, so no packet is cut short.
    auto storage = std::make_unique<Packet>();
    std::span<std::uint8_t> buffer(*storage);
    sockaddr_in client{};
    bool haveClient = false;
    int up = -1;
    while (!stopping_) {
        // poll() skips negative descriptors, so the third slot stays idle until there is an
        // upstream. If dial() succeeds later in this pass, that slot's revents is still 0 and
        // reading waits for the next pass.
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {ep.listenFd, POLLIN, 0}, {up, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(ep.listenFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // The owner lookup reads a kernel table, so it runs only when the address or port
            // differs from the current client's. A restarted openvpn on a new port takes over this
            // way, while a refused sender leaves the client unchanged.
            bool same = haveClient && from.sin_addr.s_addr == client.sin_addr.s_addr && from.sin_port == client.sin_port;
            if (n >= 0 && !same && peerAllowed(false, &from, ep.port)) {
                client = from;
                haveClient = same = true;
            }
            // The server is dialled on the first accepted packet and the socket kept until the
            // thread ends. If dialling fails the packet is dropped and the next one tries again.
            if (n >= 0 && same && (up >= 0 || (up = dial(ep)) >= 0)) {
                std::span packet(buffer.data(), static_cast<std::size_t>(n));
                scrambleBuffer(packet, scramble_, false);
                (void)::send(up, packet.data(), packet.size(), MSG_NOSIGNAL);
            }
        }
        if (up >= 0 && (fds[2].revents & POLLIN)) {
            ssize_t n = ::recv(up, buffer.data(), buffer.size(), 0);
            if (n >= 0 && haveClient) {
                std::span packet(buffer.data(), static_cast<std::size_t>(n));
                scrambleBuffer(packet, scramble_, true);
                (void)::sendto(ep.listenFd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&client),
                               sizeof client);
            }
        }
    }
    if (up >= 0) ::close(up);
}

void ScrambleRelay::serveStreams(Endpoint& ep) {
    while (!stopping_) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {ep.listenFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        if (!(fds[1].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        int client = ::accept4(ep.listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Checked before a thread or a connection to the server is spent on the peer.
        if (!peerAllowed(true, &from, ep.port)) {
            ::close(client);
            continue;
        }
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, &ep, client] { serveConnection(ep, client); });
    }
}

void ScrambleRelay::serveConnection(Endpoint& ep, int client) {
    noDelay(client);
    int up = dial(ep);
    if (up < 0) {
        resetOnClose(client);
        ::close(client);
        return;
    }
    // Each direction needs its own reframer, as each holds the unfinished frame of one stream.
    TcpReframer toServer(scramble_, false), toClient(scramble_, true);
    bool plain = ep.upstream.proxy;  // until the proxy has answered 2xx
    std::string header;
    std::vector<std::uint8_t> buffer(65536), out;
    // Enough for one feed(): at most 65536 bytes held from before, one short of the largest frame,
    // plus the 65536 just read.
    out.reserve(2 * 65536);
    bool fromClient = true, fromServer = true;
    while (fromClient || fromServer) {
        // A side that has ended gets -1, or poll() would report its end again on every pass.
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {fromClient ? client : -1, POLLIN, 0}, {fromServer ? up : -1, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        // Any event counts, not just POLLIN: recv() then tells an error (below 0) from an end (0).
        // An error becomes a reset on the other side, an end only a half-close that leaves the
        // other direction running.
        if (fds[1].revents) {
            ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                resetOnClose(up);
                break;
            }
            if (n == 0) {
                ::shutdown(up, SHUT_WR);
                fromClient = false;
            } else {
                out.clear();
                std::span bytes(buffer.data(), static_cast<std::size_t>(n));
                // The client is handled before the server in each pass, so these bytes were read
                // before a 2xx from this pass could reach it and still belong to the handshake.
                if (plain) out.assign(bytes.begin(), bytes.end());
                else toServer.feed(bytes, out);
                if (!sendAll(up, out.data(), out.size())) {
                    resetOnClose(client);
                    break;
                }
            }
        }
        if (fds[2].revents) {
            ssize_t n = ::recv(up, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                resetOnClose(client);
                break;
            }
            if (n == 0) {
                ::shutdown(client, SHUT_WR);
                fromServer = false;
                continue;
            }
            out.clear();
            std::span bytes(buffer.data(), static_cast<std::size_t>(n));
            if (plain) {
                header.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                // Passes on one complete header at a time, so an answer such as 407 goes through
                // and the wait continues. With "HTTP/1.1 200 OK" and a blank line, end is 15 and
                // 19 bytes go out plain.
                for (auto end = header.find("\r\n\r\n"); plain && end != std::string::npos; end = header.find("\r\n\r\n")) {
                    plain = !isTwoHundred(header);
                    out.insert(out.end(), header.begin(), header.begin() + static_cast<long>(end + 4));
                    header.erase(0, end + 4);
                }
                if (!plain) {
                    // What follows the 2xx header is already framed tunnel data. It must go
                    // through toClient first, or the reframer would start in the middle of a
                    // frame.
                    std::span rest(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
                    toClient.feed(rest, out);
                    header.clear();
                } else if (header.size() > maxHeader) {
                    out.insert(out.end(), header.begin(), header.end());
                    header.clear();
                }
            } else {
                toClient.feed(bytes, out);
            }
            if (!sendAll(client, out.data(), out.size())) {
                resetOnClose(up);
                break;
            }
        }
    }
    ::close(client);
    ::close(up);
}

}  // namespace korvex
