/*
 * Makes persistent TUN devices for an unprivileged user, and later finds and deletes them by the
 * process number in their names. The names are the only record kept here, so a restarted service
 * can still tell whose device is whose. That works only while tunnelDeviceName and deviceTunnel
 * agree on the form: prefix, number, dash. The bulk deletions go through deleteWhere, which hands
 * each matching interface to deleteTunnelDevice.
 */
#include "TunnelDevices.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "TunnelFolders.h"

namespace netext {
namespace {

// Cuts the trailing star off the firewall pattern, "kvov*" to "kvov", so rule and names cannot
// drift apart.
constexpr std::string_view DevicePrefix = tunnelDevicePattern.substr(0, tunnelDevicePattern.size() - 1);

// WireGuard's devices (made by wireguard-go for the tunnel) are named the same way.
constexpr std::string_view WireGuardPrefix = "kvwg";

std::optional<pid_t> deviceTunnel(std::string_view name) {
    if (name.starts_with(DevicePrefix)) name.remove_prefix(DevicePrefix.size());
    else if (name.starts_with(WireGuardPrefix)) name.remove_prefix(WireGuardPrefix.size());
    else return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The number must be positive and end at a dash: "kvov1234-0" gives 1234, while "kvov1234",
    // "kvovx-0" and "kvov-5-0" (read as -5) belong to no tunnel.
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' || pid <= 0)
        return std::nullopt;
    return pid;
}

void deleteWhere(const std::function<bool(pid_t)>& predicate) {
    struct if_nameindex* names = ::if_nameindex();
    if (!names) return;
    // The list is a copy ended by an entry with index 0, so deleting devices on the way does not
    // disturb the walk.
    for (auto* entry = names; entry->if_index != 0; ++entry)
        if (auto pid = deviceTunnel(entry->if_name); pid && predicate(*pid)) deleteTunnelDevice(entry->if_name);
    ::if_freenameindex(names);
}

foundation::Error deviceError(std::string_view what, const std::string& name) {
    // Read before the strings are built, as their allocations may change errno.
    int code = errno;
    return foundation::Error("NSPOSIXErrorDomain", code,
                             std::string(what) + " " + name + ": " + std::strerror(code));
}

}  // namespace

std::string tunnelDeviceName(pid_t tunnel, unsigned counter) {
    // Two digits at most keep the name below IFNAMSIZ (16 with its final zero): a seven-digit pid
    // gives 4 + 7 + 1 + 2 = 14 characters. Counter 100 yields the same name as 0.
    return std::string(DevicePrefix) + std::to_string(tunnel) + "-" + std::to_string(counter % 100);
}

foundation::Expected<void> makeTunnelDevice(const std::string& name, uid_t owner, gid_t group) {
    if (name.size() >= IFNAMSIZ) return foundation::fail(foundation::Error("NSPOSIXErrorDomain", ENAMETOOLONG, name));
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return foundation::fail(deviceError("Cannot open /dev/net/tun for", name));
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    bool made = ::ioctl(fd, TUNSETIFF, &request) == 0;
    // Persistence comes last, once owner and group are set; without it the device would vanish
    // when fd is closed below.
    bool owned = made && ::ioctl(fd, TUNSETOWNER, static_cast<unsigned long>(owner)) == 0 &&
                 ::ioctl(fd, TUNSETGROUP, static_cast<unsigned long>(group)) == 0 &&
                 ::ioctl(fd, TUNSETPERSIST, 1UL) == 0;
    // Built before the close, which could overwrite errno.
    auto error = owned ? foundation::Error() : deviceError("Cannot make the TUN device", name);
    ::close(fd);
    if (!owned) {
        // Only a device we attached to is deleted; if TUNSETIFF failed, the name may be someone
        // else's.
        if (made) deleteTunnelDevice(name);
        return foundation::fail(error);
    }
    return {};
}

void deleteTunnelDevice(const std::string& name) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return;
    struct {
        nlmsghdr header;
        ifinfomsg info;
        char attributes[64];
    } message{};
    message.header.nlmsg_type = RTM_DELLINK;
    // With NLM_F_ACK the kernel answers a success too, so the recv below has something to wait
    // for. The answer is not looked at: a failed deletion goes unreported.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    message.header.nlmsg_seq = 1;
    message.info.ifi_family = AF_UNSPEC;
    auto* attribute = reinterpret_cast<rtattr*>(message.attributes);
    attribute->rta_type = IFLA_IFNAME;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(name.size() + 1));
    std::memcpy(RTA_DATA(attribute), name.c_str(), name.size() + 1);
    // For "kvov1234-0" the attribute is 4 + 11 = 15 bytes, padded to 16; with 16 bytes each for
    // the header and ifinfomsg, 48 are sent.
    message.header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_ALIGN(attribute->rta_len));
    if (name.size() < IFNAMSIZ && ::send(fd, &message, message.header.nlmsg_len, 0) >= 0) {
        char answer[512];
        (void)::recv(fd, answer, sizeof answer, 0);
    }
    ::close(fd);
}

void deleteTunnelDevices(pid_t tunnel) {
    deleteWhere([tunnel](pid_t pid) { return pid == tunnel; });
}

void deleteDevicesOfEndedTunnels() {
    deleteWhere([](pid_t pid) { return !isTunnelRunning(pid); });
}

}  // namespace netext
