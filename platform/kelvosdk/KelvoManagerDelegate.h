#pragma once

// The manager's delegate, called on the SDK's threads, one call an event. The
// manager holds it weakly and keeps it alive for the length of each call.

#include <optional>

#include "foundation/Error.h"
#include "kelvosdk/ConnectionTypes.h"

namespace kelvosdk {

class KelvoManager;

class KelvoManagerDelegate {
public:
    virtual ~KelvoManagerDelegate() = default;
    virtual void kelvoManagerDidInitialized(KelvoManager& manager) = 0;
    virtual void kelvoManagerDidConnecting(KelvoManager& manager) = 0;
    virtual void kelvoManagerDidConnect(const KelvoConnectionDetails& details) = 0;
    virtual void kelvoManagerDidPaused(KelvoManager& manager) = 0;
    virtual void kelvoManagerDidDisconnect(const KelvoConnectionDetails& details) = 0;
    virtual void kelvoManagerOnUnableToAccessInternet(KelvoManager& manager,
                                                      const KelvoConnectionDetails& details) = 0;
    virtual void kelvoManagerOnRedialing(const KelvoConnectionDetails& details,
                                         const std::optional<foundation::Error>& error) = 0;
    virtual void kelvoManagerDialErrorReceived(const std::optional<foundation::Error>& error,
                                               const KelvoConnectionDetails& details) = 0;
    virtual void kelvoManagerDidReceivedConnectedLocation(const std::optional<KelvoLocation>& location,
                                                          const std::optional<foundation::Error>& error) = 0;
};

}  // namespace kelvosdk
