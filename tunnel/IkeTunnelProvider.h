#pragma once

// The provider that carries one IKEv2 or IPSec (IKEv1 with XAuth) connection:
// it runs a charon of its own, hands it the connection and the secrets over the
// control socket, dials, points the system at the device charon's user-space
// IPsec opened and at the name servers the server handed out, and watches the
// connection: a lost one (no IKE SA with a CHILD_SA up) ends the tunnel, and a
// charon that stops answering is replaced while the tunnel reasserts.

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

// The codes of the engine's errors; the SDK's dialer turns each into a text of its own.
enum class IkeErrorCode : int {
    configuration = 1,
    connection = 3,
    authentication = 4,
    setup = 5,
    engine = 7,
    noProposalChosen = 8,
    certificateRefused = 9,
    unknownIdentity = 10,
    // IKEv1's Main Mode: the server could not read what the shared secret encrypted.
    sharedSecretRefused = 11,
};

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
    // The children charon may bring up, in the order they are tried: IKEv2 offers
    // PFS and none in one; IKEv1's Quick Mode carries one choice: a child per PFS group, then none.
    static std::vector<std::string> childChoices(const Dial& dial);
    // What a failed dial's log lines say went wrong.
    static foundation::Error dialFailure(bool ikev1, const std::vector<std::string>& lines);

    void startTunnel(const foundation::Dictionary& options, StartCompletion completion) override;
    void stopTunnel(netext::ProviderStopReason reason, StopCompletion completion) override;

protected:
    explicit IkeTunnelProvider(CharonProcess::Options options);

private:
    void run(Dial dial, StartCompletion completion);
    std::optional<foundation::Error> dial(ViciClient& vici, const Dial& dial);
    std::optional<foundation::Error> initiate(ViciClient& vici, const Dial& dial, const std::string& child);
    // Drops what is left of the IKE SA, so the next dial starts a fresh one.
    void terminate(ViciClient& vici);
    enum class Watch { up, down, unanswered };
    // Up with its virtual address, down, or charon did not answer.
    Watch watch(ViciClient& vici, std::string* address = nullptr);
    void keepWatch(std::unique_ptr<ViciClient>& vici, const Dial& dial);
    // A charon running the connection, with its secrets loaded; not yet dialled.
    foundation::Expected<std::unique_ptr<ViciClient>> startCharon(const Dial& dial);
    // Kills a charon that stopped answering and dials again on a fresh one; the error when that fails.
    std::optional<foundation::Error> replaceCharon(std::unique_ptr<ViciClient>& vici, const Dial& dial);
    std::optional<foundation::Error> applySettings(const std::string& address, const std::string& server);
    // Waits for the seconds given; false once a stop asked the worker to end.
    bool idle(std::chrono::milliseconds time);

    CharonProcess charon_;
    foundation::Logger log_{"com.kelvosdktunnel", "Ike"};
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Set once charon runs; a stop reaches charon then while the worker dials.
    bool charonStarted_ = false;
    // The IKEv1 child that the server took last; the first choice until one did.
    std::string child_;
};

}  // namespace korvex
