/*
 * Builds a table probe that asks the kernel directly whether the inet table named by NftWriter
 * exists. A call opens its own netlink socket, sends one hand-laid request and reads replies until
 * the acknowledgement or an error for it arrives. A table message seen on the way sets a flag, and
 * the final message turns that flag into the answer. Trouble with the socket itself comes back as
 * an error, not as false.
 */
#include "pfctl/NetlinkTableProbe.h"

#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "pf/NftWriter.h"

namespace pf {

namespace {

foundation::Error netlinkError(int code, std::string_view what) {
    return foundation::Error(std::string(foundation::POSIXErrorDomain), code,
                             "netlink: " + std::string(what) + ": " + std::strerror(code));
}

// Closes the descriptor on every way out of the probe. Keep a single owner: a copy would close the
// same number twice.
struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// nfnetlink puts the subsystem in the high byte and the message in the low one: subsystem 10 with
// message 1 gives 0x0a01.
constexpr std::uint16_t kNftablesMessage(int type) {
    return static_cast<std::uint16_t>((NFNL_SUBSYS_NFTABLES << 8) | type);
}

}  // namespace

Pfctl::TableProbe netlinkTableProbe() {
    return []() -> foundation::Expected<bool> {
        Socket socket{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER)};
        if (socket.fd < 0) return foundation::fail(netlinkError(errno, "socket"));

        // GETTABLE for the name in the inet family, with an acknowledgement
        // that marks the end of the answer.
        constexpr std::string_view name = NftWriter::table;
        constexpr std::uint32_t sequence = 1;
        // The attribute length counts the closing zero but not the padding. For a nine-letter name
        // it is 4 + 9 + 1 = 14, padded to 16, which makes the whole message 20 + 16 = 36 bytes.
        const std::size_t nameAttribute = NLA_HDRLEN + name.size() + 1;
        alignas(nlmsghdr) std::uint8_t request[NLMSG_SPACE(sizeof(nfgenmsg) + NLA_HDRLEN + 64)] = {};
        static_assert(name.size() < 64);
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof(nfgenmsg)) + NLA_ALIGN(nameAttribute));
        header.nlmsg_type = kNftablesMessage(NFT_MSG_GETTABLE);
        header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        header.nlmsg_seq = sequence;
        nfgenmsg family{};
        family.nfgen_family = NFPROTO_INET;
        family.version = NFNETLINK_V0;
        nlattr attribute{};
        attribute.nla_len = static_cast<std::uint16_t>(nameAttribute);
        attribute.nla_type = NFTA_TABLE_NAME;
        std::memcpy(request, &header, sizeof header);
        std::memcpy(request + NLMSG_HDRLEN, &family, sizeof family);
        std::memcpy(request + NLMSG_LENGTH(sizeof family), &attribute, sizeof attribute);
        // The closing zero is not copied: it is already there because the buffer starts zeroed,
        // and the assertion above keeps room for it.
        std::memcpy(request + NLMSG_LENGTH(sizeof family) + NLA_HDRLEN, name.data(), name.size());

        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        ssize_t sent;
        do {
            sent = ::sendto(socket.fd, request, header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                            sizeof kernel);
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(header.nlmsg_len)) return foundation::fail(netlinkError(errno, "send"));

        // Declared outside the loop because the table message and the acknowledgement may arrive
        // in separate reads.
        bool found = false;
        alignas(nlmsghdr) std::uint8_t reply[8192];
        for (;;) {
            ssize_t received = ::recv(socket.fd, reply, sizeof reply, 0);
            if (received < 0 && errno == EINTR) continue;
            if (received < 0) return foundation::fail(netlinkError(errno, "receive"));
            if (received == 0) return foundation::fail(netlinkError(ECONNRESET, "receive"));
            const auto size = static_cast<std::size_t>(received);
            for (std::size_t offset = 0; offset + NLMSG_HDRLEN <= size;) {
                nlmsghdr message;
                std::memcpy(&message, reply + offset, sizeof message);
                // A length shorter than the header could keep the offset from advancing, and one
                // past the end would read stale bytes, so the rest of this read is dropped.
                if (message.nlmsg_len < NLMSG_HDRLEN || offset + message.nlmsg_len > size) break;
                if (message.nlmsg_seq == sequence) {
                    if (message.nlmsg_type == NLMSG_ERROR) {
                        int error = 0;
                        if (message.nlmsg_len < NLMSG_LENGTH(sizeof error))
                            return foundation::fail(netlinkError(EBADMSG, "receive"));
                        std::memcpy(&error, reply + offset + NLMSG_HDRLEN, sizeof error);
                        // The acknowledgement is an error message with code 0. A missing table
                        // gives a negative code such as -ENOENT, which yields false.
                        return error == 0 && found;
                    }
                    if (message.nlmsg_type == kNftablesMessage(NFT_MSG_NEWTABLE)) found = true;
                }
                offset += NLMSG_ALIGN(message.nlmsg_len);
            }
        }
    };
}

}  // namespace pf
