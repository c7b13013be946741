#pragma once

// The provider that carries one IKEv2 or IPSec (IKEv1 with XAuth) connection:
// it runs a charon of its own, hands it the connection and the secrets over the
// control socket, dials, points the system at the device charon's user-space
// IPsec opened and at the name servers the server handed out, and watches the
// connection: a lost one is reported as reasserting and dialled again until it
// is back or the tunnel is stopped.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "CharonProcess.h"
#include "EngineCredentials.h"
#include "ViciMessage.h"
#include "foundation/Log.h"
#include "netext/PacketTunnelProvider.h"

namespace korvex {

class ViciClient;

inline constexpr std::string_view IkeEngineErrorDomain = "KorvexIkeEngineErrorDomain";

class IkeTunnelProvider : public netext::PacketTunnelProvider,
                          public std::enable_shared_from_this<IkeTunnelProvider> {
public:
    // The dial as the provider configuration gives it. The secrets stay out of every log line.
    struct Dial {
        bool ikev1 = false;
        std::string server;
        std::string remoteIdentity;
        std::string caCertificate;  // PEM, IKEv2 only
        EngineCredentials credentials;
        std::string sharedSecret;  // IKEv1 only
    };

    static std::shared_ptr<IkeTunnelProvider> make();
    static std::shared_ptr<IkeTunnelProvider> make(CharonProcess::Options options);
    ~IkeTunnelProvider() override;

    // Nothing when a field is missing or malformed.
    static std::optional<Dial> dialFrom(const foundation::Dictionary& configuration);
    // The connection and the secrets charon is handed.
    static ViciSection connection(const Dial& dial);
    static std::vector<ViciSection> secrets(const Dial& dial);

    void startTunnel(const foundation::Dictionary& options, StartCompletion completion) override;
    void stopTunnel(netext::ProviderStopReason reason, StopCompletion completion) override;

protected:
    explicit IkeTunnelProvider(CharonProcess::Options options);

private:
    void run(Dial dial, StartCompletion completion);
    std::optional<foundation::Error> dial(ViciClient& vici);
    // The virtual address while the connection is up; nothing otherwise.
    std::optional<std::string> establishedAddress(ViciClient& vici);
    std::optional<foundation::Error> applySettings(const std::string& address, const std::string& server);
    // Waits for the seconds given; false once a stop asked the worker to end.
    bool idle(std::chrono::milliseconds time);

    CharonProcess charon_;
    foundation::Logger log_{"com.kelvosdktunnel", "Ike"};
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Set once charon runs; a stop reaches charon through it while the worker dials.
    std::string controlSocket_;
};

}  // namespace korvex
