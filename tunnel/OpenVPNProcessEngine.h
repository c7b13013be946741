#pragma once

// The real engine client: Debian's openvpn 2.6 as a child process, driven over
// its management socket, a Unix socket in a private directory that only root
// and the engine's group may enter. openvpn runs as the unprivileged engine
// user, without capabilities, on a persistent TUN device made for that user,
// which it can open again after a restart; it configures nothing itself and
// reports the pushed settings, which the provider applies. Credentials travel
// only over the management channel.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OpenVPNEngine.h"
#include "TunnelSettingsComposer.h"
#include "foundation/Log.h"

namespace foundation {
class Process;
}

namespace korvex {

// Where the scramble relay plugs in: the profile is transformed before openvpn
// sees it, and the relay runs from connect until the session ends.
struct EngineHooks {
    std::function<foundation::Expected<std::string>(const std::string& profile)> transformProfile;
    std::function<foundation::Expected<void>()> startRelay;
    std::function<void()> stopRelay;
};

class OpenVPNProcessEngine final : public OpenVPNEngine {
public:
    struct Options {
        std::string openvpnPath = "/usr/sbin/openvpn";
        std::string temporaryDirectory;  // empty: $TMPDIR or /tmp
        double exitGracePeriod = 3;
        // While connected, openvpn is asked for its pid after a second of
        // silence; one that stays silent this long is frozen and is replaced.
        double unresponsiveTimeout = 4;
        // Over UDP, a server that leaves openvpn's request for its settings unanswered
        // this long may hold a stale session of the same source port (an earlier client
        // that ended without notice): openvpn is started again on another port, at most
        // twice per connect, each time waiting twice as long.
        double pushAnswerTimeout = 3;
        EngineHooks hooks;
    };

    OpenVPNProcessEngine(OpenVPNEngineDelegate& delegate, Options options);
    ~OpenVPNProcessEngine() override;
    OpenVPNProcessEngine(const OpenVPNProcessEngine&) = delete;
    OpenVPNProcessEngine& operator=(const OpenVPNProcessEngine&) = delete;

    foundation::Expected<EngineEvaluation> applyConfiguration(const EngineConfiguration& configuration) override;
    foundation::Expected<void> provideCredentials(const EngineCredentials& credentials) override;
    void connect(netext::PacketTunnelFlow& packetFlow) override;
    void disconnect() override;

    // The arguments openvpn is started with (without the executable).
    std::vector<std::string> arguments(const std::string& profilePath, const std::string& socketPath,
                                       const std::string& device) const;

    struct Worker;

private:
    std::vector<std::string> argumentsFor(const std::optional<EngineConfiguration>& configuration,
                                          const std::string& profilePath, const std::string& socketPath,
                                          const std::string& device) const;
    // openvpn with the profile, waiting under its management hold; nullptr when it
    // cannot start (connect then starts it and reports why).
    std::shared_ptr<Worker> startAhead(const std::string& profile, const EngineConfiguration& configuration) const;
    // openvpn's reason for refusing the profile; empty when it reads it.
    std::string checkWithOpenVPN(const std::string& profile) const;

    OpenVPNEngineDelegate& delegate_;
    Options options_;
    std::optional<EngineConfiguration> configuration_;
    std::string profile_;
    TunnelSettingsComposer::ProfileRouting profileRouting_;
    std::optional<EngineCredentials> credentials_;
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
    foundation::Logger log_{"com.kelvosdktunnel", "Logging"};
};

}  // namespace korvex
