#pragma once

// A throw-away VPN lab for one test process: a server and a client network
// namespace joined by a veth pair, a test PKI made at set-up, and openvpn 2.6
// servers on UDP and TCP that check user and password. Everything it makes is
// named after the process, and labs left by dead test processes are swept.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Error.h"

namespace support {

struct CommandResult {
    int status = -1;
    std::string output;
    std::string error;
    bool ok() const { return status == 0; }
};

// Runs a program to its end (at most a minute); a failure to start is status -1.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments);
std::string readTextFile(const std::filesystem::path& path);
// The fields of /proc/<pid>/status by name ("Uid", "CapEff", ...), without the blanks before a value.
std::map<std::string, std::string> processStatus(pid_t pid);

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return predicate();
}

class VpnLab final {
public:
    static constexpr std::string_view ServerAddress = "10.231.0.1";
    // The client's default gateway, the server namespace, behind which ServerAddress sits.
    static constexpr std::string_view ClientGateway = "10.231.0.5";
    // Beyond every tunnel's subnet, answered by the server namespace only through a tunnel.
    static constexpr std::string_view BeyondTunnelsAddress = "10.238.0.1";
    static constexpr int Port = 1194;
    // IPv6, kept inside the lab's namespaces: the client's gateway on its link, and an
    // address beyond it that the client reaches by its IPv6 default route.
    static constexpr std::string_view ClientGateway6 = "fd00:4b:231::5";
    static constexpr std::string_view BeyondTunnelsAddress6 = "fd00:4b:238::1";
    static constexpr std::string_view Username = "alice";
    static constexpr std::string_view Password = "correct horse";
    static constexpr std::string_view PushedRoute = "10.234.0.0/24";
    static constexpr std::string_view PushedNameserver = "10.9.9.9";
    // The data centre whose profile the lab's profile folder holds ("nas-70.ovpn").
    static constexpr std::int64_t DataCentre = 70;

    // The IKE server: its certificate names it, an address behind it answers only through the tunnel.
    static constexpr std::string_view IkeServerName = "ike.lab.test";
    static constexpr std::string_view IkeTunnelAddress = "10.236.0.1";
    // The pool IKE clients take their virtual address from; apart from the WireGuard tunnel's
    // subnet, which the demo run serves at the same time.
    static constexpr std::string_view IkeClientPrefix = "10.239.0.";
    static constexpr std::string_view IkeSharedSecret = "lab shared secret";
    // Two more IKE servers of the same charon, behind the server: one requires PFS,
    // one offers only AES-GCM. Both answer as IkeServerName.
    static constexpr std::string_view IkePfsServerAddress = "10.237.0.1";
    static constexpr std::string_view IkeGcmServerAddress = "10.237.0.2";
    // IPSec servers whose Quick Mode requires PFS with one group each; the last
    // one's group (MODP-1536) is none the client offers.
    static constexpr std::string_view IkeModp3072ServerAddress = "10.237.0.3";
    static constexpr std::string_view IkeEcp256ServerAddress = "10.237.0.4";
    static constexpr std::string_view IkeCurve25519ServerAddress = "10.237.0.5";
    static constexpr std::string_view IkeModp1536ServerAddress = "10.237.0.6";
    // A fourth, dual-stack: IKEv2 clients get an IPv6 address of this prefix too, and IPv6 goes through.
    static constexpr std::string_view IkeDualStackServerAddress = "10.237.0.7";
    static constexpr std::string_view IkeClientPrefix6 = "fd00:4b:239::";

    // The tunnel addresses of a transport ("udp" or "tcp"): each server has a subnet of its own.
    static std::string serverTunnelAddress(std::string_view transport);
    static std::string clientTunnelAddress(std::string_view transport);

    // What this machine lacks for a lab (root, /dev/net/tun, openvpn); empty when nothing.
    static std::string unavailableReason();
    // As root, for engines this program starts itself: an engine identity of its own
    // (KORVEX_ENGINE_UID), as the service leases one to each tunnel. Changes nothing on the host.
    static void useEngineIdentity();
    // Lets the engines pass through every folder above this one, as they do through /tmp,
    // until it is dropped: then each folder it opened has its mode back. Reaches that
    // overlap are dropped in the reverse order of their making.
    class EngineReach final {
    public:
        explicit EngineReach(const std::filesystem::path& folder);
        ~EngineReach();
        EngineReach(EngineReach&& other) noexcept : opened_(std::exchange(other.opened_, {})) {}
        EngineReach& operator=(EngineReach&&) = delete;
        EngineReach(const EngineReach&) = delete;
        EngineReach& operator=(const EngineReach&) = delete;

    private:
        void restore();
        std::vector<std::pair<std::filesystem::path, mode_t>> opened_;
    };
    [[nodiscard]] static EngineReach letEngineReach(const std::filesystem::path& folder) { return EngineReach(folder); }

    // The namespaces, the PKI and both servers, running.
    static foundation::Expected<std::unique_ptr<VpnLab>> make();
    ~VpnLab();
    VpnLab(const VpnLab&) = delete;
    VpnLab& operator=(const VpnLab&) = delete;

    const std::string& name() const { return name_; }
    std::string clientNamespace() const { return name_ + "c"; }
    const std::filesystem::path& work() const { return work_; }

    // A client profile without transport and server: the dialler adds those.
    std::string clientProfile() const;
    // The client profile for one server of the lab.
    std::string clientProfile(std::string_view transport, int port = Port) const;
    // A folder of data-centre profiles, as the SDK stand-in's dialler reads them.
    std::filesystem::path profileFolder() const { return work_ / "profiles"; }

    // The WireGuard server (wireguard-go) in the server namespace, started on demand.
    static constexpr int WireGuardPort = 51820;
    static constexpr std::string_view WireGuardServerTunnel = "10.235.0.1";
    static constexpr std::string_view WireGuardClientAddress = "10.235.0.2";
    // The server's tunnel carries IPv6 too; each admitted key has the IPv6 address of its IPv4 one's number.
    static constexpr std::string_view WireGuardServerTunnel6 = "fd00:4b:235::1";
    static constexpr std::string_view WireGuardClientAddress6 = "fd00:4b:235::2";
    bool startWireGuardServer() const;
    bool stopWireGuardServer(std::string_view signal = "TERM") const;
    std::string wireGuardServerPublicKey() const;
    // Admits a client key at an address of the server's tunnel; kept across restarts.
    bool addWireGuardPeer(std::string_view publicKey, std::string_view address) const;
    // The server forgets every client key, as a backend that lost its peers.
    bool forgetWireGuardPeers() const;
    // The WireGuard server's own keepalives to its admitted clients, every so many seconds (0: none).
    bool setWireGuardServerKeepalive(int seconds) const;

    // The server side drops everything the client sends until the link is restored.
    bool cutLink() const;
    bool restoreLink() const;

    // A shifted pool hands out addresses from .100 on, never those of the usual one.
    bool startServer(std::string_view transport, bool shiftedPool = false) const;
    // A server (after the running one is stopped) that pushes redirect-gateway def1, with ipv6
    // and an IPv6 pool when asked; restartServer brings the usual one back.
    bool startFullTunnelServer(std::string_view transport, bool ipv6) const;
    // Packets from the client that left by its link for an address no server has: sent
    // outside any tunnel, and dropped at the gateway.
    std::uint64_t outerLinkDrops() const;
    // A fresh server hands out its pool from the first address again, so a
    // connection made after it keeps its address across a later restart.
    bool restartServer(std::string_view transport) const {
        return stopServer(transport, "KILL") && startServer(transport);
    }
    // Stops a server with the signal (a name such as TERM or KILL) and waits until it is gone.
    bool stopServer(std::string_view transport, std::string_view signal = "TERM") const;

    // The IKE server (charon), made on first start; the lab's CA signs its certificate.
    bool startIkeServer() const;
    bool stopIkeServer(std::string_view signal = "TERM") const;
    // swanctl against the IKE server's charon, for instance to make it rekey.
    CommandResult ikeServerControl(std::vector<std::string> arguments) const;
    std::filesystem::path caFile() const { return work_ / "lab" / "pki" / "ca.crt"; }
    // The lab's PKI: ca.crt, issued/{server,client}.crt, private/*.key, and other-ca.crt,
    // a CA that signed nothing of the lab's.
    std::filesystem::path pki() const { return work_ / "lab" / "pki"; }

    // `ip -n <client namespace> arguments...`
    CommandResult ipInClient(std::vector<std::string> arguments) const;
    // A program run inside the client namespace.
    CommandResult execInClient(std::vector<std::string> command) const;
    bool ping(std::string_view address) const;
    // IPv6 packets to BeyondTunnelsAddress6 that arrived on the client's link, outside every tunnel.
    std::uint64_t outerLinkIPv6Probes() const;
    bool hasDevice(std::string_view device) const;
    // The persistent TUN the tunnel program made for openvpn in the client namespace; empty when there is none.
    std::string openvpnDevice() const;
    bool hasOpenVPNDevice() const { return !openvpnDevice().empty(); }
    std::vector<pid_t> clientProcesses() const;
    // The client namespace's process running that program (by file name), or 0.
    pid_t clientProcessOf(std::string_view program) const;
    void killClientProcesses() const;

private:
    VpnLab(std::string name, std::filesystem::path work);
    CommandResult script(std::vector<std::string> arguments) const;

    std::string name_;
    std::filesystem::path work_;
};

}  // namespace support
