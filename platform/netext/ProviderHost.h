#pragma once

// What the system side does for a provider inside the tunnel process: apply
// network settings to the TUN, carry a cancellation and the reasserting flag to
// the service, and end the process. Tests install a host of their own.

#include <functional>
#include <optional>
#include <string>

#include "PacketTunnelNetworkSettings.h"
#include "foundation/Error.h"

namespace netext {

class ProviderHost {
public:
    using SettingsCompletion = std::function<void(std::optional<foundation::Error>)>;

    virtual ~ProviderHost() = default;
    // None clears the device's settings. The completion may run on any thread.
    virtual void applyTunnelNetworkSettings(const std::string& interfaceName,
                                            const std::optional<PacketTunnelNetworkSettings>& settings,
                                            SettingsCompletion completion) = 0;
    virtual void cancelTunnel(const std::optional<foundation::Error>& error) = 0;
    virtual void reassertingChanged(bool reasserting) = 0;
    virtual void exitProcess(int status) = 0;
};

}  // namespace netext
