#pragma once

// A client of the network-extension service: starts, stops and messages one
// tunnel and asks for its status. Answers and events arrive on the client's
// own reader thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "MessageChannel.h"
#include "TunnelProviderProtocol.h"
#include "foundation/Error.h"

namespace netext {

class TunnelClient final : public std::enable_shared_from_this<TunnelClient> {
public:
    using StartCompletion = std::function<void(std::optional<foundation::Error>)>;
    using MessageCompletion = std::function<void(std::optional<foundation::Data>)>;
    using StatusCompletion = std::function<void(std::string status)>;
    // Events: {"event": "status", "status": ...}, {"event": "cancelled", "error": ...},
    // {"event": "exited", "status": n}, and {"event": "closed"} once the service hung up.
    using EventHandler = std::function<void(const foundation::Dictionary& event)>;

    // $RUNDIR/netext.sock unless a path is given.
    static foundation::Expected<std::shared_ptr<TunnelClient>> connect(std::string path = {});
    ~TunnelClient();

    void setEventHandler(EventHandler handler);
    void startTunnel(const std::string& providerClass, const TunnelProviderProtocol& protocol,
                     const foundation::Dictionary& options, StartCompletion completion);
    void stopTunnel(std::function<void()> completion);
    void sendProviderMessage(const foundation::Data& message, MessageCompletion completion);
    void status(StatusCompletion completion);
    // Bytes received and sent through the tunnel's device; nothing while no tunnel runs.
    void statistics(std::function<void(std::optional<std::pair<std::uint64_t, std::uint64_t>>)> completion);
    void close();

private:
    explicit TunnelClient(int fd);
    using ReplyHandler = std::function<void(const foundation::Dictionary& reply)>;
    void send(foundation::Dictionary message, ReplyHandler handler);
    void readLoop();

    MessageChannel channel_;
    std::mutex mutex_;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, ReplyHandler> pending_;
    EventHandler eventHandler_;
    std::thread reader_;
};

}  // namespace netext
