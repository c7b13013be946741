#pragma once

// The system side inside the tunnel process: reads the service's commands
// from the inherited control socket (start, stop, app messages, sleep, wake),
// runs them on the main queue against the provider, answers each one, and
// applies the provider's network settings to the TUN. Only the process that
// started us may talk on that socket.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "MessageChannel.h"
#include "NetworkSettingsApplier.h"
#include "PacketTunnelProvider.h"
#include "ProviderHost.h"
#include "foundation/DispatchQueue.h"

namespace netext {

class TunnelProviderHost final : public ProviderHost, public std::enable_shared_from_this<TunnelProviderHost> {
public:
    using ProviderFactory = std::function<std::shared_ptr<PacketTunnelProvider>(const std::string& className)>;
    using ExitHandler = std::function<void(int status)>;

    TunnelProviderHost(int controlFd, ProviderFactory factory, std::shared_ptr<NetworkSettingsApplier> applier,
                       ExitHandler exitHandler);
    ~TunnelProviderHost() override;

    // The peer must be our parent, with our own uid.
    foundation::Expected<void> verifyStarter() const;
    // Starts reading commands; each runs on the main queue.
    void start();
    // From any thread: stops the tunnel as the service's loss does (the provider
    // undoes its settings), and ends the process, within the grace period at most.
    void stopAndExit(std::string_view why);
    // Hands the provider over so the program can end it before it exits.
    std::shared_ptr<PacketTunnelProvider> releaseProvider();

    void applyTunnelNetworkSettings(const std::string& interfaceName,
                                    const std::optional<PacketTunnelNetworkSettings>& settings,
                                    SettingsCompletion completion) override;
    void cancelTunnel(const std::optional<foundation::Error>& error) override;
    void reassertingChanged(bool reasserting) override;
    void exitProcess(int status) override;

    static constexpr double orphanGracePeriod = 5;

private:
    void readLoop();
    void handle(const foundation::Dictionary& message);
    void reply(const foundation::Value& id, std::string_view kind, foundation::Dictionary fields = {});

    MessageChannel channel_;
    ProviderFactory factory_;
    std::shared_ptr<NetworkSettingsApplier> applier_;
    ExitHandler exitHandler_;
    foundation::DispatchQueue settingsQueue_{"netext.settings"};
    std::shared_ptr<PacketTunnelProvider> provider_;
    // Set on the main queue once the tunnel is being ended for good.
    bool ending_ = false;
    std::thread reader_;
};

}  // namespace netext
