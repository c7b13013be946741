/*
 * Asks the kernel over rtnetlink which route leads to one IPv4 or IPv6 address, and installs or
 * removes a route for exactly that address in the main table. A lookup fills in the family,
 * destination, gateway and interface that the later replace or remove sends back. Every operation
 * builds its own request and opens its own netlink socket, so nothing is shared between calls.
 * Failures surface as an empty optional or false, without the kernel's error code.
 */
#include "HostRoute.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace korvex {

namespace {

// Owns its descriptor, hence no copying: two owners would close it twice. If the socket cannot be
// opened, exchange returns an empty reply, which callers treat as failure.
class NetlinkSocket {
public:
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (fd_ < 0) return;
        // Two seconds without a message make recv fail, so a missing reply ends the exchange
        // instead of blocking it.
        timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~NetlinkSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    // Sends one request and returns the kernel's first reply message.
    std::vector<std::uint8_t> exchange(std::vector<std::uint8_t> request) {
        if (fd_ < 0) return {};
        auto* header = reinterpret_cast<nlmsghdr*>(request.data());
        // The length can only be set here, once the attributes have been appended.
        header->nlmsg_len = static_cast<std::uint32_t>(request.size());
        header->nlmsg_seq = ++sequence_;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return {};
        std::vector<std::uint8_t> reply(16384);
        for (;;) {
            ssize_t n = ::recv(fd_, reply.data(), reply.size(), 0);
            if (n < 0) return {};
            auto* answer = reinterpret_cast<const nlmsghdr*>(reply.data());
            // Checks that the received bytes cover the whole length the header claims, so the
            // resize below only ever shortens the buffer.
            if (!NLMSG_OK(answer, static_cast<unsigned>(n))) return {};
            // A message with another sequence number does not answer this request, so reading goes
            // on.
            if (answer->nlmsg_seq != sequence_) continue;
            reply.resize(answer->nlmsg_len);
            return reply;
        }
    }

private:
    int fd_;
    std::uint32_t sequence_ = 0;
};

std::size_t addressSize(int family) { return family == AF_INET ? 4 : 16; }

// A route message: header, rtmsg and the attributes appended after them.
struct RouteRequest {
    std::vector<std::uint8_t> bytes;

    // Starts at 28 bytes: a 16-byte netlink header and a 12-byte rtmsg.
    RouteRequest(std::uint16_t type, std::uint16_t flags, const rtmsg& route)
        : bytes(NLMSG_LENGTH(sizeof(rtmsg))) {
        auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        std::memcpy(NLMSG_DATA(header), &route, sizeof route);
    }

    // Appends one attribute at the next 4-byte boundary. An IPv4 destination takes 4 bytes of
    // header and 4 of data, growing the request from 28 to 36. The attribute pointer is taken
    // after the resize, which may move the buffer.
    void add(std::uint16_t type, const void* data, std::size_t size) {
        std::size_t at = NLMSG_ALIGN(bytes.size());
        bytes.resize(at + RTA_SPACE(size));
        auto* attribute = reinterpret_cast<rtattr*>(bytes.data() + at);
        attribute->rta_type = type;
        attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attribute), data, size);
    }
};

// The kernel acknowledges with an NLMSG_ERROR message whose error is 0; a refusal carries a
// negative errno. An empty reply counts as not acknowledged.
bool acknowledged(const std::vector<std::uint8_t>& reply) {
    if (reply.size() < NLMSG_LENGTH(sizeof(nlmsgerr))) return false;
    auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
    if (header->nlmsg_type != NLMSG_ERROR) return false;
    return static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == 0;
}

// False also covers an interface that has vanished or cannot be queried.
bool isLoopback(int index) {
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(static_cast<unsigned>(index), name)) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    static_assert(sizeof request.ifr_name == IF_NAMESIZE);
    std::memcpy(request.ifr_name, name, IF_NAMESIZE);
    bool loopback = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK);
    ::close(fd);
    return loopback;
}

bool modify(const HostRoute& route, std::uint16_t type, std::uint16_t flags) {
    rtmsg message{};
    message.rtm_family = static_cast<unsigned char>(route.family);
    // The full address length, 32 bits for IPv4 or 128 for IPv6, limits the route to a single
    // host.
    message.rtm_dst_len = static_cast<unsigned char>(addressSize(route.family) * 8);
    message.rtm_table = RT_TABLE_MAIN;
    message.rtm_protocol = RTPROT_BOOT;
    message.rtm_type = RTN_UNICAST;
    // As the ip tool does: a route without a gateway reaches its link directly.
    message.rtm_scope = route.gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    RouteRequest request(type, flags, message);
    request.add(RTA_DST, route.destination.data(), addressSize(route.family));
    if (route.gateway) request.add(RTA_GATEWAY, route.gateway->data(), addressSize(route.family));
    std::uint32_t index = static_cast<std::uint32_t>(route.interfaceIndex);
    request.add(RTA_OIF, &index, sizeof index);
    NetlinkSocket socket;
    return acknowledged(socket.exchange(std::move(request.bytes)));
}

}  // namespace

// Takes literal addresses only; a host name parses as neither family and gives nothing.
std::optional<HostRoute> HostRoute::lookup(const std::string& address) {
    HostRoute route;
    if (::inet_pton(AF_INET, address.c_str(), route.destination.data()) == 1) {
        route.family = AF_INET;
    } else if (::inet_pton(AF_INET6, address.c_str(), route.destination.data()) == 1) {
        route.family = AF_INET6;
    } else {
        return std::nullopt;
    }
    rtmsg message{};
    message.rtm_family = static_cast<unsigned char>(route.family);
    message.rtm_dst_len = static_cast<unsigned char>(addressSize(route.family) * 8);
    RouteRequest request(RTM_GETROUTE, 0, message);
    request.add(RTA_DST, route.destination.data(), addressSize(route.family));
    NetlinkSocket socket;
    auto reply = socket.exchange(std::move(request.bytes));
    if (reply.size() < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
    auto* header = reinterpret_cast<nlmsghdr*>(reply.data());
    // An unreachable destination is answered with an error message long enough to pass the size
    // check, so the type has to be checked too.
    if (header->nlmsg_type != RTM_NEWROUTE) return std::nullopt;
    auto* found = static_cast<rtmsg*>(NLMSG_DATA(header));
    route.local = found->rtm_type == RTN_LOCAL;
    int left = static_cast<int>(RTM_PAYLOAD(header));
    for (auto* attribute = RTM_RTA(found); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        // The payload size is compared before copying, so an attribute of unexpected length is
        // skipped. Without a gateway attribute the destination is on the link itself.
        auto size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == RTA_OIF && size == sizeof(std::uint32_t)) {
            std::uint32_t index = 0;
            std::memcpy(&index, RTA_DATA(attribute), sizeof index);
            route.interfaceIndex = static_cast<int>(index);
        } else if (attribute->rta_type == RTA_GATEWAY && size == addressSize(route.family)) {
            route.gateway.emplace();
            std::memcpy(route.gateway->data(), RTA_DATA(attribute), size);
        }
    }
    // Interface indexes start at 1, so 0 means there is no link to route through.
    if (route.interfaceIndex == 0) return std::nullopt;
    route.loopback = isLoopback(route.interfaceIndex);
    return route;
}

// Creates the route or overwrites the existing one, so repeating it is harmless. Without NLM_F_ACK
// the kernel would stay silent on success, and the exchange would time out and report failure.
bool HostRoute::replace() const { return modify(*this, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE | NLM_F_ACK); }

// Removing a route that is already gone is refused by the kernel and returns false.
bool HostRoute::remove() const { return modify(*this, RTM_DELROUTE, NLM_F_ACK); }

}  // namespace korvex
