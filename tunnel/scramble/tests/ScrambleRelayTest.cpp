/*
 * Runs ScrambleRelay over real loopback sockets, with the test playing both the client in front of
 * it and the server behind it. Bytes are plain on the client's side and scrambled on the server's
 * side, and the tests compare what arrives at each end. The server socket must be bound first,
 * because its port goes into the relay's upstream list, and the relay's own ports are read after
 * start.
 */
#include "ScrambleRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <string>

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Used by the relay and by the scrambled helper alike, so expected bytes and relayed bytes come
// from one setting.
const Scramble scramble{4, 5, "korvx"};

// Closes the descriptor at the end of the scope, so a failed ASSERT that leaves a test early does
// not leak it.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    operator int() const { return fd; }
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Reads back the port the kernel picked for a bind to port 0, which keeps runs on one machine from
// colliding.
std::uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

int listening(int type) {
    int fd = ::socket(AF_INET, type, 0);
    auto a = loopback(0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Once listening, the kernel completes connections by itself, so the relay can connect before
    // the test calls accept.
    if (type == SOCK_STREAM) ::listen(fd, 4);
    return fd;
}

// Also true when the peer has closed or reset, since poll reports those states too; the
// end-of-stream and reset checks wait with it. A timeout gives false.
bool readable(int fd, int ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// TCP may deliver the bytes in any pieces, so this reads on until n have arrived. A timeout, end
// of stream or error returns what came so far, and the caller's comparison then fails instead of
// hanging.
Bytes readExactly(int fd, std::size_t n) {
    Bytes out(n);
    std::size_t at = 0;
    while (at < n && readable(fd)) {
        ssize_t r = ::recv(fd, out.data() + at, n - at, 0);
        if (r <= 0) break;
        at += static_cast<std::size_t>(r);
    }
    out.resize(at);
    return out;
}

Bytes scrambled(Bytes b, bool receiving) {
    scrambleBuffer(b, scramble, receiving);
    return b;
}

// Puts the two-byte big-endian length in front, as openvpn does on TCP: 1400 bytes become 05 78
// and the packet.
Bytes framed(const Bytes& packet) {
    Bytes out(2 + packet.size());
    out[0] = static_cast<std::uint8_t>(packet.size() >> 8);
    out[1] = static_cast<std::uint8_t>(packet.size());
    std::copy(packet.begin(), packet.end(), out.begin() + 2);
    return out;
}

// The test process is itself the peer, so its own user is admitted. Pinning is off because the
// upstream is on loopback and the host's routes should stay untouched.
ScrambleRelay::Options testOptions() {
    ScrambleRelay::Options o;
    o.allowedPeerUids = {::getuid()};
    o.pinHostRoutes = false;
    return o;
}

TEST(ScrambleRelayTest, UdpCarriesOnePacketPerDatagramBothWays) {
    Fd server(listening(SOCK_DGRAM));
    ScrambleRelay relay(scramble, {{"127.0.0.1", std::to_string(boundPort(server)), false, false}}, testOptions());
    ASSERT_EQ(relay.start(), "");
    Fd client(::socket(AF_INET, SOCK_DGRAM, 0));
    auto relayAddress = loopback(relay.ports()[0]);
    // Connecting a UDP socket sends nothing; it fixes the peer, so plain send and recv talk to the
    // relay alone.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&relayAddress), sizeof relayAddress), 0);

    const Bytes hello = {0x38, 1, 2, 3, 4, 5, 6, 7, 8};
    ::send(client, hello.data(), hello.size(), 0);
    ASSERT_TRUE(readable(server));
    Bytes wire(2048);
    sockaddr_in from{};
    socklen_t n = sizeof from;
    // Keeps the relay's sending address, which is where the server's answer has to go.
    wire.resize(::recvfrom(server, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&from), &n));
    EXPECT_EQ(wire, scrambled(hello, false));

    const Bytes reply = {0x40, 9, 8, 7};
    // The server sends too, so its packet gets the sending transform and the relay undoes it.
    auto onWire = scrambled(reply, false);
    ::sendto(server, onWire.data(), onWire.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
    ASSERT_TRUE(readable(client));
    Bytes got(2048);
    got.resize(::recv(client, got.data(), got.size(), 0));
    EXPECT_EQ(got, reply);
    relay.stop();
}

TEST(ScrambleRelayTest, RefusesAPeerOwnedByAnotherUser) {
    Fd server(listening(SOCK_DGRAM));
    auto options = testOptions();
    // Any user id other than the test's own will do.
    options.allowedPeerUids = {::getuid() + 4242};
    ScrambleRelay relay(scramble, {{"127.0.0.1", std::to_string(boundPort(server)), false, false}}, options);
    ASSERT_EQ(relay.start(), "");
    Fd client(::socket(AF_INET, SOCK_DGRAM, 0));
    auto relayAddress = loopback(relay.ports()[0]);
    ::sendto(client, "abc", 3, 0, reinterpret_cast<sockaddr*>(&relayAddress), sizeof relayAddress);
    // Silence is the expected result, so the whole wait is spent each time; hence 300 ms and not
    // the default five seconds.
    EXPECT_FALSE(readable(server, 300));
}

// A client connected through the relay to an accepted server socket, ready when the constructor
// returns. The server is declared first because its port is needed to build the relay.
struct TcpLeg {
    Fd server{listening(SOCK_STREAM)};
    std::unique_ptr<ScrambleRelay> relay;
    int client = -1, accepted = -1;

    explicit TcpLeg(bool proxy) {
        relay = std::make_unique<ScrambleRelay>(
            scramble, std::vector<RelayUpstream>{{"127.0.0.1", std::to_string(boundPort(server)), true, proxy}}, testOptions());
        EXPECT_EQ(relay->start(), "");
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        auto a = loopback(relay->ports()[0]);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The client has sent nothing yet: its connection alone makes the relay connect upstream.
        EXPECT_TRUE(readable(server));
        accepted = ::accept(server, nullptr, nullptr);
    }
    ~TcpLeg() {
        relay->stop();
        ::close(client);
        if (accepted >= 0) ::close(accepted);
    }
};

TEST(ScrambleRelayTest, TcpKeepsTheLengthPlainAndPassesPartialWritesAndHalfClose) {
    TcpLeg leg(false);
    const Bytes first(1400, 0x11), second = {0x38, 0, 1};
    Bytes stream = framed(first);
    auto s2 = framed(second);
    stream.insert(stream.end(), s2.begin(), s2.end());
    // Split inside the length and inside a packet.
    std::size_t at = 0;
    // The stream is 1402 + 5 = 1407 bytes. The first cut leaves half a length field, the second
    // ends inside the first packet, and the last carries its rest together with the whole second
    // packet.
    for (std::size_t cut : {std::size_t{1}, std::size_t{700}, stream.size()}) {
        ::send(leg.client, stream.data() + at, cut - at, 0);
        at = cut;
        ::usleep(2000);
    }
    // Each packet is scrambled on its own and its length stays readable, so the relay must find
    // packet borders whatever the cuts.
    auto expected = framed(scrambled(first, false));
    auto e2 = framed(scrambled(second, false));
    expected.insert(expected.end(), e2.begin(), e2.end());
    EXPECT_EQ(readExactly(leg.accepted, expected.size()), expected);

    ::shutdown(leg.client, SHUT_WR);
    ASSERT_TRUE(readable(leg.accepted));
    char c;
    // Zero is an orderly end of stream: the client's half-close has reached the server.
    EXPECT_EQ(::recv(leg.accepted, &c, 1, 0), 0);
    // The other direction still works after the half-close.
    auto reply = framed(scrambled({0x40, 5, 6, 7}, false));
    ::send(leg.accepted, reply.data(), reply.size(), 0);
    EXPECT_EQ(readExactly(leg.client, 6), framed({0x40, 5, 6, 7}));
    ::close(leg.accepted);
    // Marks it as closed, or the destructor would close a number that may by then belong to
    // another socket.
    leg.accepted = -1;
    ASSERT_TRUE(readable(leg.client));
    EXPECT_EQ(::recv(leg.client, &c, 1, 0), 0);
}

TEST(ScrambleRelayTest, ServerResetReachesTheClient) {
    TcpLeg leg(false);
    // With a linger time of zero, close sends a reset instead of an orderly end.
    linger l{1, 0};
    ::setsockopt(leg.accepted, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(leg.accepted);
    leg.accepted = -1;
    ASSERT_TRUE(readable(leg.client));
    char c;
    // An orderly close would read as 0, so -1 shows that the relay passes the reset on.
    EXPECT_EQ(::recv(leg.client, &c, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(ScrambleRelayTest, WebProxyHandshakePassesPlain) {
    TcpLeg leg(true);
    // The handshake has no length prefix, so the relay must not treat it as packets.
    const std::string request = "CONNECT vpn.example:443 HTTP/1.0\r\n\r\n";
    ::send(leg.client, request.data(), request.size(), 0);
    auto got = readExactly(leg.accepted, request.size());
    EXPECT_EQ(std::string(got.begin(), got.end()), request);

    // The answer and the first packet arrive in one segment.
    std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    // The relay must find the end of the answer inside the buffer, pass that part unchanged and
    // handle the remaining bytes as a packet.
    Bytes segment(answer.begin(), answer.end());
    auto packet = framed(scrambled({0x40, 1, 2, 3, 4}, false));
    segment.insert(segment.end(), packet.begin(), packet.end());
    ::send(leg.accepted, segment.data(), segment.size(), 0);
    Bytes expected(answer.begin(), answer.end());
    auto plainPacket = framed({0x40, 1, 2, 3, 4});
    expected.insert(expected.end(), plainPacket.begin(), plainPacket.end());
    EXPECT_EQ(readExactly(leg.client, expected.size()), expected);

    auto up = framed({0x38, 9, 9, 9});
    ::send(leg.client, up.data(), up.size(), 0);
    // After the proxy's answer the client's direction changes to scrambled packets as well.
    EXPECT_EQ(readExactly(leg.accepted, up.size()), framed(scrambled({0x38, 9, 9, 9}, false)));
}

}  // namespace
}  // namespace korvex
