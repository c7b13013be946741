#pragma once

// One client of the network-extension service: it may start one tunnel
// process, whose commands and answers the session relays, and whose status it
// keeps. When the client goes away, its tunnel is stopped. A tunnel told to
// stop loses its devices and what its record names at once, so nothing of it
// stands in the way of the next tunnel, whoever starts it; the tunnel program
// that has not ended within the stop grace period is killed. No start waits
// for another tunnel.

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
    // The service is ending: tells the tunnel to stop, without waiting.
    void stopTunnel();
    // Closes the tunnel's control socket, so one that does not end on stop is
    // waited for within the grace period, then killed, and undone.
    void cutTunnel();
    // Whether the tunnel, if any, has ended and been undone by the deadline.
    bool waitUntilEnded(std::chrono::steady_clock::time_point deadline);

private:
    void handle(const foundation::Dictionary& message);
    foundation::Expected<void> launchTunnel();
    void relayTunnel(std::shared_ptr<MessageChannel> tunnel);
    void setStatus(std::string status);
    void stopTunnelAndWait();
    void tunnelEnded(pid_t pid);
    void tunnelStopping();
    void takeAwayStoppedNetwork();

    std::optional<uid_t> clientUser_;
    MessageChannel client_;
    Options options_;
    std::shared_ptr<void> slot_;
    std::mutex mutex_;
    std::string status_ = "disconnected";
    std::shared_ptr<MessageChannel> tunnel_;
    std::unique_ptr<foundation::Process> process_;
    bool stopping_ = false;
    // Told when the tunnel program has ended, so the stop's deadline lets it be.
    struct StopWatch {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    std::shared_ptr<StopWatch> stopWatch_;
    // The running tunnel's engine identity, held until its teardown is done.
    EngineIdentities::Lease engineIdentity_;
    std::thread tunnelReader_;
};

}  // namespace netext
