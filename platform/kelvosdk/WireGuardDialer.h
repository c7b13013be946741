#pragma once

// Dials WireGuard through the network-extension service. The key pair is made
// here and its private key kept in the keychain; the server's key, endpoint
// and the client's address come from the backend's peer route, which learns
// the client's public key. The route's answer is kept beside the key once a
// tunnel came up with it, and the next dials to that server use it without
// registering again; a kept answer that draws no handshake is registered anew.
// The tunnel counts as connected at its first handshake; its status events and
// traffic are followed as for OpenVPN.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "kelvosdk/Dialer.h"
#include "kelvosdk/ServiceTunnel.h"
#include "kelvosdk/SdkError.h"

namespace keychain {
class Store;
}

namespace kelvosdk {

// What the peer route answers for a client key.
struct WireGuardPeer {
    std::string serverPublicKey;
    std::string endpointHost;
    std::int64_t endpointPort = 0;
    std::string address;
    std::vector<std::string> allowedIPs;
    std::vector<std::string> dns;

    static foundation::Expected<WireGuardPeer> fromJson(const std::string& body);
    std::string toJson() const;
};

struct WireGuardKeyPair {
    std::string privateKey;  // base64; a secret
    std::string publicKey;   // base64

    static foundation::Expected<WireGuardKeyPair> generate();
    static foundation::Expected<std::string> publicKeyOf(const std::string& privateKey);
};

class WireGuardDialer final : public Dialer {
public:
    struct Settings {
        // The backend's peer route (HTTPS); empty: no WireGuard server is known.
        std::string peerUrl;
        // A CA trusted beside the system's for that route.
        std::filesystem::path extraCaFile;
        // The service's socket; empty for $RUNDIR/netext.sock.
        std::string serviceSocket;
        // The keychain the private key is kept in; null for the process's default.
        std::shared_ptr<keychain::Store> keychainStore;
        std::int64_t handshakeTimeout = 30;
        // A kept answer's tunnel is given this long for its first handshake; after
        // keptPeerRegisterAfter without one, the key is registered again meanwhile, and the
        // dial then goes on with that answer at once.
        std::int64_t keptPeerHandshakeTimeout = 2;
        std::chrono::milliseconds keptPeerRegisterAfter{1000};
        std::int64_t staleAfter = 180;
        std::int64_t keepalive = 25;
        std::chrono::milliseconds statisticsInterval{1000};
        std::chrono::milliseconds stopTimeout{5000};
    };

    static constexpr std::int64_t ServiceMissingCode = codeOf(SdkErrorCode::serviceMissing);
    static constexpr std::int64_t NoServerCode = codeOf(SdkErrorCode::noServer);
    static constexpr std::int64_t KeyCode = codeOf(SdkErrorCode::wireGuardKey);
    static constexpr std::int64_t PeerRouteCode = codeOf(SdkErrorCode::wireGuardPeerRoute);
    static constexpr std::string_view KeychainKey = "KelvoSDK.wireguardPrivateKey";
    // The peer route's answers for the kept key, by server; no secret.
    static constexpr std::string_view PeersKeychainKey = "KelvoSDK.wireguardPeers";
    static constexpr std::string_view ProviderClass = "KelvoWireGuardTunnelProvider";
    // Each tunnel's device is named "kvwg<tunnel pid>-<n>".
    static constexpr std::string_view DevicePattern = "kvwg*";

    // KORVEX_WIREGUARD_PEERS (the route) and KORVEX_WIREGUARD_CA (its CA file).
    static Settings settingsFromEnvironment();
    static std::shared_ptr<WireGuardDialer> make(Settings settings);
    ~WireGuardDialer() override;

    // The private key kept in the keychain, made and stored on first use.
    foundation::Expected<WireGuardKeyPair> keyPair() const;
    static foundation::Dictionary providerConfiguration(const WireGuardKeyPair& keys, const WireGuardPeer& peer,
                                                        const Settings& settings);

    void follow(DialEvents events) override;
    void dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) override;
    void hangUp() override;

private:
    // What a dial's own thread touches; it never owns the dialer.
    struct Route;
    struct Registration;
    explicit WireGuardDialer(Settings settings);
    static foundation::Expected<WireGuardKeyPair> keyPairIn(const Settings& settings);
    static foundation::Expected<WireGuardPeer> lookUpPeer(Route& route, const Settings& settings,
                                                          const DialTarget& target, const std::string& publicKey);
    static void proceed(const std::shared_ptr<Route>& route, const Settings& settings, const DialTarget& target,
                        const ServiceTunnel::Dial& dial, const std::function<void(foundation::Expected<void>)>& done,
                        bool registerKey, const std::shared_ptr<Registration>& registration = nullptr);

    const Settings settings_;
    const std::shared_ptr<Route> route_;
    ServiceTunnel tunnel_;
};

}  // namespace kelvosdk
