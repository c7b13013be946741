#pragma once

// One client of the network-extension service: it may start one tunnel
// process, whose commands and answers the session relays, and whose status it
// keeps. When the client goes away, its tunnel is stopped.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "EngineIdentity.h"
#include "MessageChannel.h"
#include "ResolverOriginal.h"
#include "foundation/Process.h"

namespace netext {

// Tunnels told to stop whose teardown (their own, then the service's: devices
// deleted, route record undone) has not ended, whichever client they were for.
// Their routes and addresses still stand, and a new tunnel's would collide with them.
class TunnelTeardowns {
public:
    void begin();
    void end();
    // False when some are still pending at the deadline.
    bool waitUntilNone(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int pending_ = 0;
};

class ServiceClientSession final : public std::enable_shared_from_this<ServiceClientSession> {
public:
    struct Options {
        std::string tunnelProgram;
        std::map<std::string, std::string> tunnelEnvironment;
        double stopGracePeriod = 10;
        // Shared by all sessions: the resolver's original outlives each tunnel.
        std::shared_ptr<ResolverOriginal> resolverOriginal;
        // Where tunnels make their private folders; those of an ended tunnel are removed.
        std::string temporaryDirectory;
        // Shared by all sessions, as a client's next tunnel may come through another session.
        std::shared_ptr<TunnelTeardowns> teardowns = std::make_shared<TunnelTeardowns>();
        // Shared by all sessions: under a root service, each tunnel's engine runs as one of these.
        std::shared_ptr<EngineIdentities> engineIdentities = std::make_shared<EngineIdentities>();
    };

    // The client pinned at accept; its every message is judged by the
    // process that sent it. The slot is the client user's, held until the
    // session ends.
    ServiceClientSession(int clientFd, Options options,
                         std::shared_ptr<const codesign::PeerProcess> client = nullptr,
                         std::shared_ptr<void> slot = nullptr);
    ~ServiceClientSession();
    ServiceClientSession(const ServiceClientSession&) = delete;
    ServiceClientSession& operator=(const ServiceClientSession&) = delete;

    // Sends the client a fresh challenge, which its first message must carry
    // back within the frame time; then serves it until it hangs up, and
    // stops its tunnel.
    void run();

private:
    void handle(const foundation::Dictionary& message);
    foundation::Expected<void> launchTunnel();
    void relayTunnel(std::shared_ptr<MessageChannel> tunnel);
    void setStatus(std::string status);
    void stopTunnelAndWait();
    void tunnelEnded(pid_t pid);
    void tunnelStopping();

    std::optional<uid_t> clientUser_;
    MessageChannel client_;
    Options options_;
    std::shared_ptr<void> slot_;
    std::mutex mutex_;
    std::string status_ = "disconnected";
    std::shared_ptr<MessageChannel> tunnel_;
    std::unique_ptr<foundation::Process> process_;
    // The running tunnel's engine identity, held until its teardown is done.
    EngineIdentities::Lease engineIdentity_;
    bool teardownPending_ = false;
    std::thread tunnelReader_;
};

}  // namespace netext
