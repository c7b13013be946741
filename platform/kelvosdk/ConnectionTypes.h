/*
 * Holds plain data that passes between the app and the SDK, with little logic beyond setters. A
 * KelvoProperties describes what to dial and is read by DialRouting, KelvoConfiguration supplies
 * the extension identifiers that ExtensionManager compares with, and KelvoConnectionDetails
 * describes a connection. Optional fields keep "not given" apart from an empty value.
 */
#pragma once

// The SDK's configuration, credential, connection-request and connection values.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvosdk/LocationTypes.h"

namespace kelvosdk {

// The SDK's status integers (those of the platform's VPN status): the app
// relies on 3 connected and 2 connecting only.
enum class KelvoVPNState : std::int64_t {
    Invalid = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,
    Disconnecting = 5,
};

struct KelvoConfiguration {
    bool enableVPNLogs = false;
    bool persistVPNDetails = false;
    std::string secretKey;
    // A secret: the IPSec servers' pre-shared key, from the app's secrets file.
    std::string ipsecSharedSecret;
    // ExtensionManager takes an empty identifier, here or in the WireGuard field, as an extension
    // that is not configured and skips it when it probes both.
    std::string tunnelProviderBundleIdentifier;
    std::string wireGuardTunnelProviderBundleIdentifier;
    std::string appGroupIdentifier;
};

// The password is a secret: no printing, no logging.
struct KelvoCredential {
    std::string username;
    std::string password;
    // With this constructor there is no default one, so a credential cannot be made without giving
    // both parts.
    KelvoCredential(std::string user, std::string pass) : username(std::move(user)), password(std::move(pass)) {}
};

struct ServerFilter {
    std::string nasIdentifier;
    std::int64_t filter = 0;  // 1 excludes the server, 0 includes it
    ServerFilter(std::string nas, std::int64_t f) : nasIdentifier(std::move(nas)), filter(f) {}
    // Compares both fields: the same nasIdentifier with filter 1 and with filter 0 makes two
    // different filters.
    friend bool operator==(const ServerFilter&, const ServerFilter&) = default;
};

// The raw values are what a request and the inventory's data centres carry.
enum class KelvoSmartConnectTag : std::int64_t {
    General = 0,
    P2P = 1,
    Streaming = 2,
    QuantumResistant = 3,
    Obfuscated = 4,
    DedicatedIP = 5,
    MultiHop = 6,
    Fastest = 7,
};

// A connect request. The factories set the target and the main protocol; the setters add options
// afterwards. Nothing here checks that the fields fit together, so a country and a city can both
// be set.
struct KelvoProperties {
    std::optional<KelvoCountry> country;
    std::optional<KelvoCity> city;
    // Its mere presence, even with an empty string, makes DialRouting treat the protocol as the
    // SDK's choice.
    std::optional<std::string> dedicatedHostName;
    std::vector<KelvoSmartConnectTag> tags;
    KelvoProtocol protocol;
    std::optional<KelvoProtocol> secondaryProtocol;
    std::optional<KelvoProtocol> tertiaryProtocol;
    // Either this flag or enableProtocolSwitch lets DialRouting::route add further protocols after
    // the chosen one.
    bool useLastSuccessfulDialedProtocol = false;
    bool enableProtocolSwitch = false;
    bool useAutomaticPort = false;
    std::vector<ServerFilter> serverFilters;

    static KelvoProperties initWithCountry(KelvoCountry country, KelvoProtocol protocol);
    static KelvoProperties initWithCity(KelvoCity city, KelvoProtocol protocol);
    static KelvoProperties initWithDedicatedHostName(std::string host, KelvoProtocol protocol);
    static KelvoProperties initWithProtocol(KelvoProtocol protocol, std::vector<KelvoSmartConnectTag> tags);

    void setProtocol(KelvoProtocol p) { protocol = std::move(p); }
    // Takes a protocol, not an optional, so it can set the field but not clear it; the same holds
    // for the tertiary one.
    void setSecondaryProtocol(KelvoProtocol p) { secondaryProtocol = std::move(p); }
    void setTertiaryProtocol(KelvoProtocol p) { tertiaryProtocol = std::move(p); }
    void setUseLastSuccessfulDialedProtocol(bool on) { useLastSuccessfulDialedProtocol = on; }
    void setEnableProtocolSwitch(bool on) { enableProtocolSwitch = on; }
    void setServerFilters(std::vector<ServerFilter> filters) { serverFilters = std::move(filters); }
    void setUseAutomaticPort(bool on) { useAutomaticPort = on; }
};

struct KelvoOnDemandConfiguration {
    bool alwaysOnEnable = false;
    bool onDemandRulesEnabled = false;
    // No value and an empty list are different states, and the setter can store either.
    std::optional<std::vector<std::string>> connectOnDemandMatchDomains;
    void setAlwaysOnEnable(bool on) { alwaysOnEnable = on; }
    void setOnDemandRulesEnabled(bool on) { onDemandRulesEnabled = on; }
    void setConnectOnDemandMatchDomains(std::optional<std::vector<std::string>> d) {
        connectOnDemandMatchDomains = std::move(d);
    }
};

// A default-made value has no place, server or protocol, zero counts and times, and false flags.
struct KelvoConnectionDetails {
    std::optional<std::string> country;
    std::optional<KelvoCity> city;
    std::optional<std::string> serverIp;
    std::optional<std::string> serverAddress;
    std::optional<KelvoProtocol> protocol;
    std::optional<std::string> nasIdentifier;
    bool isDialedWithQuantumResistantServer = false;
    bool IsDialedWithOVPNObfuscatedServer = false;
    double timeTakenToConnectServer = 0;
    double timeTakenToFindFastestServer = 0;
    double timeElapsedSinceConnect = 0;
    bool isFiltered = false;
    std::int64_t connectionAttempts = 0;
    std::string connectionMethod;
    std::string sessionId;
    std::string fastestServerFindingMethod;
    std::string fastestServerFindingApiResponse;
    std::int64_t disconnectionType = 0;  // 1 and 2: on request; others: dropped
    bool isCancelled = false;
    bool isDisconnectedManually = false;
};

}  // namespace kelvosdk
