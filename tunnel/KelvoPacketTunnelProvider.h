#pragma once

// The provider that carries one OpenVPN connection: reads the provider
// configuration, configures and connects the engine, follows its events in a
// state word, answers the pause, resume and status app messages, and ends the
// process on stop. Its shared state (pending completions, state word, stored
// settings) sits behind one lock; completions are called outside it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OpenVPNEngine.h"
#include "VPNStateManager.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "netext/PacketTunnelProvider.h"

namespace korvex {

class KelvoPacketTunnelProvider : public netext::PacketTunnelProvider,
                                  public OpenVPNEngineDelegate,
                                  public VPNStateManagerDelegate,
                                  public std::enable_shared_from_this<KelvoPacketTunnelProvider> {
public:
    static constexpr double defaultConnectionTimeout = 30;
    static constexpr double stopGracePeriod = 3;
    static constexpr double maximumPauseInterval = 7 * 24 * 3600;

    static std::shared_ptr<KelvoPacketTunnelProvider> make(OpenVPNEngineFactory engineFactory);
    // Ends the engine (and waits for it) while the provider's state still exists.
    ~KelvoPacketTunnelProvider() override;

    void startTunnel(const foundation::Dictionary& options, StartCompletion completion) override;
    void stopTunnel(netext::ProviderStopReason reason, StopCompletion completion) override;
    void handleAppMessage(const foundation::Data& message, MessageCompletion completion) override;
    void sleep(StopCompletion completion) override;
    void wake() override;

    virtual void pauseVPN(std::optional<double> interval, std::function<void(std::optional<std::string>)> completion);
    virtual void resumeVPN(bool manualResume, std::function<void(const foundation::Dictionary&)> completion);

    void configureTunnel(const std::optional<netext::PacketTunnelNetworkSettings>& settings,
                         ConfigureCompletion completion) override;
    void handleEvent(const std::string& name, const std::string& message) override;
    void handleError(const foundation::Error& error) override;
    void handleLog(const std::string& line) override;
    void didTriggerAutoResume() override;

    std::string vpnStatusString() const;
    std::optional<netext::PacketTunnelNetworkSettings> getStoredTunnelNetworkSettings() const;
    void setVPNStatusString(std::string word);

protected:
    explicit KelvoPacketTunnelProvider(OpenVPNEngineFactory engineFactory);
    // Called by make() once the provider is owned by a shared pointer.
    void attachStateManager();

private:
    struct Loaded {
        EngineConfiguration configuration;
        EngineCredentials credentials;
    };
    std::optional<Loaded> loadProviderConfiguration() const;
    std::shared_ptr<OpenVPNEngine> vpnAdapter();
    void storeCapturedSettings(const netext::PacketTunnelNetworkSettings& settings);
    void finishStop();
    void handleResumeCompletion(bool manualResume, std::optional<std::string> error,
                                const std::function<void(const foundation::Dictionary&)>& completion);

    OpenVPNEngineFactory engineFactory_;
    std::shared_ptr<VPNStateManager> vpnStateManager_;
    foundation::Logger log_{"com.kelvosdktunnel", "Logging"};

    mutable std::mutex mutex_;
    std::shared_ptr<OpenVPNEngine> vpnAdapter_;
    StartCompletion startHandler_;
    StopCompletion stopHandler_;
    bool stopping_ = false;
    bool stopFinished_ = false;
    bool startAnswered_ = false;
    bool cancelled_ = false;
    // The engine's session is over: a stop has nothing to wait for.
    bool engineEnded_ = false;
    std::string vpnStatusString_;
    std::optional<netext::PacketTunnelNetworkSettings> storedSettings_;
};

}  // namespace korvex
