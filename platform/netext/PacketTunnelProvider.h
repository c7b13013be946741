#pragma once

// The base of a packet-tunnel provider: the system calls start, stop, sleep,
// wake and app messages; the provider applies network settings, reports
// reasserting and may cancel its tunnel. A settings capture, installed once per
// process, sees every settings application of every provider first.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "PacketTunnelFlow.h"
#include "PacketTunnelNetworkSettings.h"
#include "ProviderHost.h"
#include "TunnelProviderProtocol.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

namespace netext {

enum class ProviderStopReason { none, userInitiated, providerFailed, connectionFailed, superceded, unknown };

class PacketTunnelProvider {
public:
    using StartCompletion = std::function<void(std::optional<foundation::Error>)>;
    using StopCompletion = std::function<void()>;
    using MessageCompletion = std::function<void(std::optional<foundation::Data>)>;
    using SettingsCompletion = ProviderHost::SettingsCompletion;
    using SettingsCapture =
        std::function<void(PacketTunnelProvider&, const std::optional<PacketTunnelNetworkSettings>&)>;

    PacketTunnelProvider() = default;
    virtual ~PacketTunnelProvider() = default;
    PacketTunnelProvider(const PacketTunnelProvider&) = delete;
    PacketTunnelProvider& operator=(const PacketTunnelProvider&) = delete;

    // The system side attaches itself and the configuration before the start.
    void attach(std::shared_ptr<ProviderHost> host, TunnelProviderProtocol configuration);

    virtual void startTunnel(const foundation::Dictionary& options, StartCompletion completion) = 0;
    virtual void stopTunnel(ProviderStopReason reason, StopCompletion completion) = 0;
    virtual void handleAppMessage(const foundation::Data& message, MessageCompletion completion);
    virtual void sleep(StopCompletion completion);
    virtual void wake();

    void setTunnelNetworkSettings(const std::optional<PacketTunnelNetworkSettings>& settings,
                                  SettingsCompletion completion);
    bool reasserting() const { return reasserting_.load(); }
    void setReasserting(bool reasserting);
    void cancelTunnelWithError(const std::optional<foundation::Error>& error);
    PacketTunnelFlow& packetFlow() { return packetFlow_; }
    const std::optional<TunnelProviderProtocol>& protocolConfiguration() const { return protocolConfiguration_; }

    // False when a capture is installed already: the first one stays.
    static bool installSettingsCapture(SettingsCapture capture);

protected:
    void exitProcess(int status);

private:
    std::shared_ptr<ProviderHost> host_;
    std::optional<TunnelProviderProtocol> protocolConfiguration_;
    PacketTunnelFlow packetFlow_;
    std::atomic<bool> reasserting_{false};
};

}  // namespace netext
