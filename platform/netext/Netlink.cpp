/*
 * Changes and reads the kernel's links, addresses, routes and rules over one rtnetlink socket. An
 * operation builds a message, a fixed body followed by attributes, and gives it to request() for
 * an acknowledged change or to dump() for a list of replies. Both go through exchange(), which
 * numbers the message and picks out the answers by that number. Deleting an address, route or rule
 * that is already gone counts as success, so a teardown can be repeated. Socket and counter are
 * used without a lock here, so calls on one object must not overlap.
 */
#include "Netlink.h"

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

namespace netext {
namespace {

foundation::Error posix(int code, std::string_view what) {
    return foundation::Error("NSPOSIXErrorDomain", code, std::string(what) + ": " + std::strerror(code));
}

// Keeps a message consistent while it grows: after the constructor and after each attribute,
// nlmsg_len covers what has been added. take() moves the bytes out, so it has to be the last call.
class Message {
public:
    Message(std::uint16_t type, std::uint16_t flags, const void* body, std::size_t bodySize) {
        // NLMSG_SPACE includes the padding up to the place where the first attribute has to start,
        // and resize() fills it with zeros.
        bytes_.resize(NLMSG_SPACE(bodySize));
        auto* header = reinterpret_cast<nlmsghdr*>(bytes_.data());
        header->nlmsg_type = type;
        header->nlmsg_flags = flags;
        std::memcpy(NLMSG_DATA(header), body, bodySize);
        header->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(bodySize));
    }
    void attribute(std::uint16_t type, const void* data, std::size_t size) {
        auto* header = reinterpret_cast<nlmsghdr*>(bytes_.data());
        std::size_t offset = NLMSG_ALIGN(header->nlmsg_len);
        bytes_.resize(offset + RTA_SPACE(size));
        // resize() may have moved the bytes, which leaves the earlier pointer dangling, so the
        // header is looked up again.
        header = reinterpret_cast<nlmsghdr*>(bytes_.data());
        auto* rta = reinterpret_cast<rtattr*>(bytes_.data() + offset);
        rta->rta_type = type;
        // rta_len leaves the padding out, while the message grows by the padded size: a one-byte
        // value has length 5 and takes up 8 bytes.
        rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(rta), data, size);
        header->nlmsg_len = static_cast<std::uint32_t>(offset + RTA_SPACE(size));
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// bytes is in network order, as inet_pton writes it and the kernel expects it; IPv4 fills only the
// first four. size() takes any family other than AF_INET for IPv6, so it means something only once
// parseAddress() has set the family.
struct Address {
    int family = 0;
    std::uint8_t bytes[16] = {};
    std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

foundation::Expected<Address> parseAddress(const std::string& text) {
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) a.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) a.family = AF_INET6;
    else return foundation::fail(posix(EINVAL, "not an address"));
    return a;
}

// data has to point at 4 bytes for AF_INET and 16 for AF_INET6. The buffer has room for the
// longest text of either family.
std::string addressText(int family, const void* data) {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, data, buffer, sizeof(buffer));
    return buffer;
}

}  // namespace

// A constructor has no result to return, so a failed socket shows up later: fd_ stays negative and
// exchange() answers with EBADF.
Netlink::Netlink() { fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); }

Netlink::~Netlink() {
    if (fd_ >= 0) ::close(fd_);
}

foundation::Expected<int> Netlink::interfaceIndex(const std::string& name) {
    // Device indexes start at 1, so 0 can stand for a name that was not found.
    unsigned index = if_nametoindex(name.c_str());
    if (index == 0) return foundation::fail(posix(errno ? errno : ENODEV, "no device " + name));
    return static_cast<int>(index);
}

namespace {

// The kernel's answer in an NLMSG_ERROR reply: 0 acknowledges.
foundation::Expected<void> acknowledged(const nlmsghdr& reply) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(&reply));
    if (error->error == 0) return {};
    // The kernel sends a negated errno: -17 becomes 17, which is EEXIST. The deletions below
    // compare this positive code to recognise what is already gone.
    return foundation::fail(posix(-error->error, "netlink"));
}

}  // namespace

// Sends one message and passes each reply that carries its number to onReply. An empty optional
// from the handler means read on, and a value ends the exchange with that result. The handler
// therefore has to recognise the last reply to its kind of request, or the next recv() would
// block.
foundation::Expected<void> Netlink::exchange(std::vector<std::uint8_t> message, std::uint16_t flags,
                                             const ReplyHandler& onReply) {
    if (fd_ < 0) return foundation::fail(posix(EBADF, "netlink"));
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    // Added to the flags the message was built with, so that NLM_F_CREATE, NLM_F_EXCL or
    // NLM_F_DUMP stay set.
    header->nlmsg_flags |= flags;
    header->nlmsg_seq = sequence_++;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, message.data(), header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return foundation::fail(posix(errno, "netlink send"));
    // Aligned because the replies are read in place as nlmsghdr, which a plain char array would
    // not guarantee.
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return foundation::fail(posix(errno, "netlink receive"));
        }
        for (auto* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, static_cast<unsigned>(n));
             reply = NLMSG_NEXT(reply, n)) {
            // Another number marks a reply to some earlier request, for example one whose exchange
            // ended before all its replies were read.
            if (reply->nlmsg_seq != header->nlmsg_seq) continue;
            if (auto ended = onReply(*reply)) return *ended;
        }
    }
}

foundation::Expected<void> Netlink::request(std::vector<std::uint8_t> message) {
    // NLM_F_ACK makes the kernel confirm a successful change too, with error 0. Without it success
    // would bring no reply and exchange() would keep waiting.
    return exchange(std::move(message), NLM_F_REQUEST | NLM_F_ACK,
                    [](const nlmsghdr& reply) -> std::optional<foundation::Expected<void>> {
                        if (reply.nlmsg_type != NLMSG_ERROR) return std::nullopt;
                        return acknowledged(reply);
                    });
}

// Returns each reply as a copy of the whole message, header included, because exchange() reuses
// its buffer for the next read. When an error ends the listing, the replies gathered so far are
// dropped and only the error is returned.
foundation::Expected<std::vector<std::vector<std::uint8_t>>> Netlink::dump(std::vector<std::uint8_t> message) {
    std::vector<std::vector<std::uint8_t>> replies;
    auto read = exchange(std::move(message), NLM_F_REQUEST,
                         [&](const nlmsghdr& reply) -> std::optional<foundation::Expected<void>> {
                             if (reply.nlmsg_type == NLMSG_DONE) return foundation::Expected<void>{};
                             if (reply.nlmsg_type == NLMSG_ERROR) return acknowledged(reply);
                             const auto* start = reinterpret_cast<const std::uint8_t*>(&reply);
                             replies.emplace_back(start, start + reply.nlmsg_len);
                             // A reply without NLM_F_MULTI is the whole answer and no NLMSG_DONE
                             // follows it. That is the case for the single lookup in routeTo(),
                             // which would otherwise wait for good.
                             if (!(reply.nlmsg_flags & NLM_F_MULTI)) return foundation::Expected<void>{};
                             return std::nullopt;
                         });
    if (!read) return foundation::fail(read.error());
    return replies;
}

foundation::Expected<void> Netlink::setLink(int index, bool up, int mtu) {
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    // ifi_change is the mask of the flags to alter, so the device's other flags stay as they are.
    info.ifi_change = IFF_UP;
    info.ifi_flags = up ? IFF_UP : 0;
    Message message(RTM_NEWLINK, 0, &info, sizeof(info));
    // Zero or a negative number leaves the device's MTU unchanged.
    if (mtu > 0) {
        std::uint32_t value = static_cast<std::uint32_t>(mtu);
        message.attribute(IFLA_MTU, &value, sizeof(value));
    }
    return request(message.take());
}

namespace {

// An address's message as adding and deleting name it: its family, prefix, device and address.
foundation::Expected<Message> addressMessage(std::uint16_t type, std::uint16_t flags, int index,
                                             const std::string& address, int prefixLength) {
    auto parsed = parseAddress(address);
    if (!parsed) return foundation::fail(parsed.error());
    ifaddrmsg info{};
    info.ifa_family = static_cast<std::uint8_t>(parsed->family);
    info.ifa_prefixlen = static_cast<std::uint8_t>(prefixLength);
    info.ifa_index = static_cast<std::uint32_t>(index);
    // A new IPv6 address skips duplicate address detection, so it can be used at once and does not
    // start out as tentative.
    if (type == RTM_NEWADDR && parsed->family == AF_INET6) info.ifa_flags = IFA_F_NODAD;
    Message message(type, flags, &info, sizeof(info));
    message.attribute(IFA_LOCAL, parsed->bytes, parsed->size());
    // IFA_ADDRESS repeats the local address, which means that no separate peer is set. A deletion
    // does without it and names the address by IFA_LOCAL.
    if (type == RTM_NEWADDR) message.attribute(IFA_ADDRESS, parsed->bytes, parsed->size());
    return message;
}

}  // namespace

foundation::Expected<void> Netlink::addAddress(int index, const std::string& address, int prefixLength) {
    // NLM_F_EXCL turns an address that is already on the device into an EEXIST error, so the
    // caller can tell it from one added now.
    auto message = addressMessage(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, index, address, prefixLength);
    if (!message) return foundation::fail(message.error());
    return request(message->take());
}

foundation::Expected<void> Netlink::deleteAddress(int index, const std::string& address, int prefixLength) {
    auto message = addressMessage(RTM_DELADDR, 0, index, address, prefixLength);
    if (!message) return foundation::fail(message.error());
    auto done = request(message->take());
    // Gone already, or gone with its device.
    if (!done && (done.error().code == EADDRNOTAVAIL || done.error().code == ENODEV)) return {};
    return done;
}

namespace {

// A route's message as adding and deleting name it: its destination and its table.
foundation::Expected<Message> routeMessage(std::uint16_t type, std::uint16_t flags, const Netlink::Route& route,
                                           std::uint8_t protocol, std::uint8_t scope, std::uint8_t kind) {
    auto destination = parseAddress(route.destination);
    if (!destination) return foundation::fail(destination.error());
    rtmsg info{};
    info.rtm_family = static_cast<std::uint8_t>(destination->family);
    info.rtm_dst_len = static_cast<std::uint8_t>(route.prefixLength);
    // The header field is one byte wide. Table 220 fits; table 1000 is written as RT_TABLE_UNSPEC,
    // and the kernel takes the number from the RTA_TABLE attribute, which is added in both cases.
    info.rtm_table = route.table < 256 ? static_cast<std::uint8_t>(route.table) : std::uint8_t{RT_TABLE_UNSPEC};
    info.rtm_protocol = protocol;
    info.rtm_scope = scope;
    info.rtm_type = kind;
    Message message(type, flags, &info, sizeof(info));
    message.attribute(RTA_DST, destination->bytes, destination->size());
    message.attribute(RTA_TABLE, &route.table, sizeof(route.table));
    return message;
}

}  // namespace

foundation::Expected<void> Netlink::addRoute(const Route& route) {
    // An unreachable route makes the kernel refuse matching packets instead of forwarding them, so
    // it is sent without gateway or device.
    if (route.unreachable) {
        auto message = routeMessage(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, route, korvexProtocol,
                                    RT_SCOPE_UNIVERSE, RTN_UNREACHABLE);
        if (!message) return foundation::fail(message.error());
        return request(message->take());
    }
    // Without a gateway the destination lies on the device's own link, hence link scope; with one
    // it is reached through another host and gets universe scope.
    auto message = routeMessage(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, route, korvexProtocol,
                                route.gateway.empty() ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE, RTN_UNICAST);
    if (!message) return foundation::fail(message.error());
    if (!route.gateway.empty()) {
        auto gateway = parseAddress(route.gateway);
        if (!gateway) return foundation::fail(gateway.error());
        message->attribute(RTA_GATEWAY, gateway->bytes, gateway->size());
    }
    std::uint32_t oif = static_cast<std::uint32_t>(route.interfaceIndex);
    message->attribute(RTA_OIF, &oif, sizeof(oif));
    return request(message->take());
}

foundation::Expected<void> Netlink::deleteRoute(const Route& route) {
    // RT_SCOPE_NOWHERE and RTN_UNSPEC leave scope and type open in the kernel's match, so the same
    // call serves on-link, gateway and unreachable routes. The protocol goes out as the caller's
    // route has it.
    auto message = routeMessage(RTM_DELROUTE, 0, route, route.protocol, RT_SCOPE_NOWHERE, RTN_UNSPEC);
    if (!message) return foundation::fail(message.error());
    std::uint32_t oif = static_cast<std::uint32_t>(route.interfaceIndex);
    // Index 0 is no device, so the attribute is left out and the other fields alone pick the
    // route.
    if (oif) message->attribute(RTA_OIF, &oif, sizeof(oif));
    auto done = request(message->take());
    // Gone already, or gone with its device.
    if (!done && (done.error().code == ESRCH || done.error().code == ENODEV)) return {};
    return done;
}

foundation::Expected<std::vector<Netlink::Route>> Netlink::routes(int family) {
    rtmsg query{};
    query.rtm_family = static_cast<std::uint8_t>(family);
    auto replies = dump(Message(RTM_GETROUTE, NLM_F_DUMP, &query, sizeof(query)).take());
    if (!replies) return foundation::fail(replies.error());
    std::vector<Route> out;
    for (auto& reply : *replies) {
        auto* header = reinterpret_cast<nlmsghdr*>(reply.data());
        auto* info = static_cast<rtmsg*>(NLMSG_DATA(header));
        // The query names only a family, so the answer can span several tables; routes outside the
        // main one are dropped here.
        if (info->rtm_table != RT_TABLE_MAIN) continue;
        Route route;
        route.family = info->rtm_family;
        route.prefixLength = info->rtm_dst_len;
        route.protocol = info->rtm_protocol;
        // The kernel sends no RTA_DST for a default route. The zero address set here then stands,
        // together with prefix length 0, and any other route overwrites it in the loop.
        route.destination = info->rtm_family == AF_INET ? "0.0.0.0" : "::";
        int length = static_cast<int>(RTM_PAYLOAD(header));
        for (auto* rta = RTM_RTA(info); RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
            if (rta->rta_type == RTA_DST) route.destination = addressText(info->rtm_family, RTA_DATA(rta));
            else if (rta->rta_type == RTA_GATEWAY) route.gateway = addressText(info->rtm_family, RTA_DATA(rta));
            else if (rta->rta_type == RTA_OIF) route.interfaceIndex = static_cast<int>(*static_cast<std::uint32_t*>(RTA_DATA(rta)));
        }
        out.push_back(route);
    }
    return out;
}

namespace {

// Adding and deleting build the same message, so a deletion names each field the rule was added
// with. The protocol number is among them, which keeps an otherwise equal rule with a different
// protocol from being matched.
foundation::Expected<std::vector<std::uint8_t>> ruleMessage(std::uint16_t type, std::uint16_t flags,
                                                            const Netlink::Rule& rule) {
    fib_rule_hdr header{};
    header.family = static_cast<std::uint8_t>(rule.family);
    header.action = FR_ACT_TO_TBL;
    header.flags = rule.invert ? FIB_RULE_INVERT : 0;
    std::optional<Address> destination;
    if (!rule.destination.empty()) {
        auto parsed = parseAddress(rule.destination);
        // An address of the other family has to stop here: its size and prefix length would not
        // fit the family already written to the header.
        if (!parsed || parsed->family != rule.family) return foundation::fail(posix(EINVAL, "not an address of the rule's family"));
        destination = *parsed;
        header.dst_len = static_cast<std::uint8_t>(rule.prefixLength);
    }
    Message message(type, flags, &header, sizeof(header));
    message.attribute(FRA_PRIORITY, &rule.priority, sizeof(rule.priority));
    message.attribute(FRA_TABLE, &rule.table, sizeof(rule.table));
    std::uint8_t protocol = Netlink::korvexProtocol;
    message.attribute(FRA_PROTOCOL, &protocol, sizeof(protocol));
    if (destination) message.attribute(FRA_DST, destination->bytes, destination->size());
    // A mark of 0 means that the rule does not look at marks. Otherwise the full mask demands that
    // all 32 bits agree.
    if (rule.fwmark) {
        std::uint32_t mask = 0xffffffff;
        message.attribute(FRA_FWMARK, &rule.fwmark, sizeof(rule.fwmark));
        message.attribute(FRA_FWMASK, &mask, sizeof(mask));
    }
    // Only a negative number means no suppression. 0 is a real setting: a default route found in
    // the table, prefix length 0, is then ignored and the lookup goes on with the next rule, while
    // longer prefixes still count.
    if (rule.suppressPrefixLength >= 0) {
        std::uint32_t length = static_cast<std::uint32_t>(rule.suppressPrefixLength);
        message.attribute(FRA_SUPPRESS_PREFIXLEN, &length, sizeof(length));
    }
    return message.take();
}

}  // namespace

foundation::Expected<void> Netlink::addRule(const Rule& rule) {
    auto message = ruleMessage(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, rule);
    if (!message) return foundation::fail(message.error());
    return request(std::move(*message));
}

foundation::Expected<void> Netlink::deleteRule(const Rule& rule) {
    auto message = ruleMessage(RTM_DELRULE, 0, rule);
    if (!message) return foundation::fail(message.error());
    auto done = request(std::move(*message));
    // ENOENT means that no such rule exists, which is the state a deletion is after.
    if (!done && done.error().code == ENOENT) return {};
    return done;
}

// Asks the kernel which route it would use for one address. Unlike routes(), which lists the main
// table, this is a real lookup, so policy rules and other tables take part in the answer.
foundation::Expected<Netlink::Route> Netlink::routeTo(const std::string& address) {
    auto destination = parseAddress(address);
    if (!destination) return foundation::fail(destination.error());
    rtmsg query{};
    query.rtm_family = static_cast<std::uint8_t>(destination->family);
    // A single host is asked for with its full length: 4 bytes give 32 and 16 bytes give 128.
    query.rtm_dst_len = static_cast<std::uint8_t>(destination->size() * 8);
    Message message(RTM_GETROUTE, 0, &query, sizeof(query));
    message.attribute(RTA_DST, destination->bytes, destination->size());
    // Without NLM_F_DUMP the kernel answers with one message, and dump() returns it as a list of
    // one.
    auto replies = dump(message.take());
    if (!replies) return foundation::fail(replies.error());
    for (auto& reply : *replies) {
        auto* header = reinterpret_cast<nlmsghdr*>(reply.data());
        if (header->nlmsg_type != RTM_NEWROUTE) continue;
        auto* info = static_cast<rtmsg*>(NLMSG_DATA(header));
        Route route;
        route.family = info->rtm_family;
        // The destination is the address as the caller wrote it, while the prefix length comes
        // from the reply.
        route.destination = address;
        route.prefixLength = info->rtm_dst_len;
        int length = static_cast<int>(RTM_PAYLOAD(header));
        for (auto* rta = RTM_RTA(info); RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
            if (rta->rta_type == RTA_GATEWAY) route.gateway = addressText(info->rtm_family, RTA_DATA(rta));
            else if (rta->rta_type == RTA_OIF) route.interfaceIndex = static_cast<int>(*static_cast<std::uint32_t*>(RTA_DATA(rta)));
        }
        return route;
    }
    // Reached only when the answer held no route message; a refusal by the kernel has already been
    // returned with its own code.
    return foundation::fail(posix(ENETUNREACH, "no route to " + address));
}

}  // namespace netext
