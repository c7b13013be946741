#pragma once

// The OpenVPN engine client as the provider sees it: configure, give the
// credentials, connect over the packet flow, disconnect. Events, errors and log
// lines come back through the delegate on the engine's own thread. The real
// client drives openvpn 2.6; tests script one.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "EngineCredentials.h"
#include "openvpn/OpenVPNProfile.h"
#include "foundation/Error.h"
#include "netext/PacketTunnelFlow.h"
#include "netext/PacketTunnelNetworkSettings.h"

namespace korvex {

struct EngineConfiguration {
    // The profile's text; its own server lines are never used.
    std::string content;
    OpenVPNEndpoint server;
    int connectionTimeoutSeconds = 30;
    int clockTickMilliseconds = 1000;
    std::map<std::string, std::string> contentList;
    bool forceAesCbcCiphersuites = false;
};

struct EngineEvaluation {
    bool autologin = false;
    std::string remoteHost;
    std::string remotePort;
    std::string remoteProtocol;
};

class OpenVPNEngineDelegate {
public:
    using ConfigureCompletion = std::function<void(std::optional<foundation::Error>)>;

    virtual ~OpenVPNEngineDelegate() = default;
    virtual void configureTunnel(const std::optional<netext::PacketTunnelNetworkSettings>& settings,
                                 ConfigureCompletion completion) = 0;
    virtual void handleEvent(const std::string& name, const std::string& message) = 0;
    virtual void handleError(const foundation::Error& error) = 0;
    virtual void handleLog(const std::string& line) = 0;
    virtual void tick() {}
};

class OpenVPNEngine {
public:
    virtual ~OpenVPNEngine() = default;
    virtual foundation::Expected<EngineEvaluation> applyConfiguration(const EngineConfiguration& configuration) = 0;
    virtual foundation::Expected<void> provideCredentials(const EngineCredentials& credentials) = 0;
    // Starts the session on the engine's own thread and returns at once.
    virtual void connect(netext::PacketTunnelFlow& packetFlow) = 0;
    // Asks the running session to stop and returns at once.
    virtual void disconnect() = 0;
};

using OpenVPNEngineFactory = std::function<std::shared_ptr<OpenVPNEngine>(OpenVPNEngineDelegate& delegate)>;

}  // namespace korvex
