/*
 * Watches the kernel's routes on a thread of its own and hands on a yes or no whenever the answer
 * changes. start opens three descriptors and launches run, which sleeps until a route event or a
 * wake-up arrives. An event is only a signal: its contents are dropped, dumpRoutes reads the whole
 * table again and isReachable judges it. mutex_ serialises start and stop; the thread takes no
 * lock, since the descriptors stay fixed from before its launch until after its join.
 */
#include "net/NetlinkRouteSource.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace net {
namespace {

constexpr std::string_view kDomain = "net.Reachability";

// Reads errno, so it must run before any other call, such as close, can overwrite it.
foundation::Error systemError(std::string_view what) {
    return foundation::Error(std::string(kDomain), errno, fmt::format("{}: {}", what, std::strerror(errno)));
}

// Judges a destination by its leading bytes. An empty one matches neither size and gives false, so
// default routes have to be recognised before asking.
bool isGlobal(const RouteEntry& route) {
    const auto& a = route.destination;
    if (route.family == AF_INET && a.size() == 4) {
        if (a[0] == 127 || a[0] == 0) return false;          // loopback, this network
        if (a[0] == 169 && a[1] == 254) return false;        // link-local
        if (a[0] >= 224) return false;                       // multicast, reserved, broadcast
        return true;
    }
    if (route.family == AF_INET6 && a.size() == 16) {
        static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::equal(a.begin(), a.end(), loopback.begin())) return false;
        if (std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; })) return false;
        if (a[0] == 0xff) return false;                           // multicast
        // The mask keeps the top two bits, which matches a ten-bit prefix: fe80 to febf are
        // refused (0xbf & 0xc0 is 0x80), while fec0 passes.
        if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // link-local
        return true;
    }
    return false;
}

}  // namespace

bool NetlinkRouteSource::isReachable(const std::vector<RouteEntry>& routes) {
    for (const auto& route : routes) {
        if (route.table != RT_TABLE_MAIN || route.type != RTN_UNICAST) continue;
        // Length 0 is a default route, which has no address for isGlobal to look at.
        if (route.destinationLength == 0 || isGlobal(route)) return true;
    }
    return false;
}

// Requests the routes of both families and gathers the reply, which may span many messages and
// reads, until NLMSG_DONE. The socket must be blocking, or a reply not yet queued would end the
// dump as an error.
foundation::Expected<std::vector<RouteEntry>> NetlinkRouteSource::dumpRoutes(int socket) {
    struct {
        nlmsghdr header;
        rtmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    static std::atomic<std::uint32_t> sequence{1};
    request.header.nlmsg_seq = sequence.fetch_add(1);
    request.message.rtm_family = AF_UNSPEC;
    if (::send(socket, &request, request.header.nlmsg_len, 0) < 0) return foundation::fail(systemError("route dump"));

    std::vector<RouteEntry> routes;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const auto received = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            return foundation::fail(systemError("route dump reply"));
        }
        auto length = static_cast<unsigned>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            // Skips messages left on the socket by an earlier dump that returned before its end.
            if (header->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (header->nlmsg_type == NLMSG_DONE) return routes;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // The kernel sends the errno value negated; systemError picks it up from errno.
                errno = -error->error;
                return foundation::fail(systemError("route dump"));
            }
            if (header->nlmsg_type != RTM_NEWROUTE) continue;
            const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
            RouteEntry route;
            route.family = message->rtm_family;
            route.table = message->rtm_table;
            route.type = message->rtm_type;
            route.destinationLength = message->rtm_dst_len;
            int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
            for (auto* attribute = RTM_RTA(message); RTA_OK(attribute, attributesLength);
                 attribute = RTA_NEXT(attribute, attributesLength)) {
                const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(attribute));
                // rtm_table has only eight bits, so a table number such as 1000 arrives in full
                // only here and replaces the header's.
                if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                    std::memcpy(&route.table, data, sizeof(std::uint32_t));
                } else if (attribute->rta_type == RTA_DST) {
                    route.destination.assign(data, data + RTA_PAYLOAD(attribute));
                }
            }
            routes.push_back(std::move(route));
        }
    }
}

NetlinkRouteSource::~NetlinkRouteSource() { stop(); }

foundation::Expected<void> NetlinkRouteSource::start(Handler handler) {
    // Done before locking, because stop takes the same non-recursive mutex.
    stop();
    std::lock_guard lock(mutex_);
    // Non-blocking, so that draining in run ends once the queue is empty.
    const int events = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (events < 0) return foundation::fail(systemError("netlink socket"));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Joining the groups before run makes its first dump means that a change in between is queued
    // and leads to another dump.
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(events, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        auto error = systemError("netlink bind");
        ::close(events);
        return foundation::fail(error);
    }
    const int dump = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (dump < 0 || wake < 0) {
        auto error = systemError("netlink socket");
        ::close(events);
        if (dump >= 0) ::close(dump);
        if (wake >= 0) ::close(wake);
        return foundation::fail(error);
    }
    eventSocket_ = events;
    dumpSocket_ = dump;
    wakeFd_ = wake;
    thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
    return {};
}

// Wakes the thread, waits for it and only then closes the descriptors it polls. Does nothing when
// not started. Must not be called from the handler, since join would wait for the thread it runs
// on.
void NetlinkRouteSource::stop() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof(one));
    thread_.join();
    for (int* fd : {&eventSocket_, &dumpSocket_, &wakeFd_}) {
        ::close(*fd);
        *fd = -1;
    }
}

void NetlinkRouteSource::run(Handler handler) {
    // Empty until a dump succeeds; an empty optional differs from both true and false, so the
    // first result is handed on whatever it is.
    std::optional<bool> reported;
    auto evaluate = [&] {
        auto routes = dumpRoutes(dumpSocket_);
        // A failed dump says nothing new; the next event tries again.
        if (!routes) return;
        const bool reachable = isReachable(*routes);
        if (reported != reachable) {
            reported = reachable;
            handler(reachable);
        }
    };
    evaluate();
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{eventSocket_, POLLIN, 0}, pollfd{wakeFd_, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the events, so that a stop wins when both are ready.
        if (fds[1].revents != 0) return;
        // Drain the burst (or an overrun, ENOBUFS), then read the table afresh.
        while (::recv(eventSocket_, buffer.data(), buffer.size(), 0) > 0 || errno == ENOBUFS) {
        }
        evaluate();
    }
}

}  // namespace net
