#pragma once

// One end of a connection over a Unix stream socket. Messages are keyed
// archives, each preceded by its length (4 bytes, big-endian). A message calls
// a method of the other side's exported object, optionally with a reply block
// that runs at most once. Everything a connection delivers (calls, replies,
// its invalidation) runs on its own serial queue.
//
// A root service's side of a connection judges every message by the process
// that sent it (see FrameReader) and, once resumed, sends a fresh random
// challenge; the client's first message must carry it back within the frame
// time, so nothing written before the check can pass. A client made by
// connectToPath answers the challenge first and holds its calls until then.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ArchiveValue.h"
#include "foundation/DispatchQueue.h"
#include "codesign/PeerProcess.h"
#include "foundation/Error.h"
#include "xpc/ConnectionLimit.h"
#include "xpc/Interface.h"

namespace xpc {

inline constexpr std::string_view ErrorDomain = "XPCConnection";
inline constexpr std::int64_t ConnectionInvalid = 4099;
inline constexpr std::int64_t ConnectionRefused = 4097;

class Connection final : public std::enable_shared_from_this<Connection> {
public:
    using Reply = std::function<void(foundation::ArchiveArray reply)>;
    using Handler = std::function<void(const std::string& selector,
                                       foundation::ArchiveArray arguments, Reply reply)>;
    using ReplyHandler = std::function<void(foundation::Expected<foundation::ArchiveArray>)>;

    static constexpr std::uint32_t maximumMessageSize = 4u << 20;

    // Client side: the socket standing in for the named Mach service.
    static foundation::Expected<std::shared_ptr<Connection>> connectToService(
        std::string_view machServiceName);
    static foundation::Expected<std::shared_ptr<Connection>> connectToPath(
        const std::filesystem::path& path);
    // Takes over a connected socket; the peer's credentials are read now.
    static std::shared_ptr<Connection> adopt(int fd);
    // A root service's side of an accepted socket: the peer pinned at accept
    // (null when it could not be pinned; the check then refuses it) and the
    // peer user's connection slot, held until the connection ends.
    static std::shared_ptr<Connection> accepted(int fd, std::shared_ptr<const codesign::PeerProcess> peer,
                                                ConnectionLimit::Slot slot);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Set before resume().
    void setExportedInterface(Interface interface);
    void setExportedObject(Handler handler);
    void setRemoteObjectInterface(Interface interface);
    void setInvalidationHandler(std::function<void()> handler);

    // Starts reading messages.
    void resume();
    // Closes the socket; pending replies fail and the invalidation handler runs, once.
    void invalidate();
    bool isValid() const { return !invalid_.load(); }

    // Calls a method of the remote object. A reply handler, when the method
    // has a reply, runs once: with the reply, or with an error when the
    // connection ends first.
    void send(const std::string& selector, foundation::ArchiveArray arguments,
              ReplyHandler replyHandler = {});

    pid_t processIdentifier() const { return pid_; }
    uid_t effectiveUserIdentifier() const { return uid_; }
    // The process pinned at accept (root service side only).
    const std::shared_ptr<const codesign::PeerProcess>& peer() const { return peer_; }

    // The connection whose call is being delivered on this thread, if any.
    static std::shared_ptr<Connection> current();

    struct Socket;

private:
    enum class Role { plain, service, client };
    Connection(int fd, Role role);
    void readLoop(std::weak_ptr<Connection> self, std::shared_ptr<Socket> socket,
                  std::shared_ptr<const codesign::PeerProcess> peer, foundation::Data challenge);
    void deliver(foundation::ArchiveValue message);
    void answerChallenge(const foundation::Data& challenge);
    bool write(const foundation::ArchiveValue& message);
    bool writeLocked(const foundation::ArchiveValue& message);
    void sendReply(std::int64_t id, foundation::ArchiveArray reply);

    std::shared_ptr<Socket> socket_;
    Role role_;
    std::shared_ptr<const codesign::PeerProcess> peer_;
    ConnectionLimit::Slot slot_;
    pid_t pid_ = 0;
    uid_t uid_ = static_cast<uid_t>(-1);
    foundation::DispatchQueue queue_;

    std::mutex mutex_;
    Interface exportedInterface_;
    Interface remoteInterface_;
    Handler exported_;
    std::function<void()> invalidationHandler_;
    std::map<std::int64_t, ReplyHandler> pending_;
    std::int64_t nextId_ = 1;
    bool resumed_ = false;
    // Client side: calls written before the service's challenge is answered.
    bool awaitingChallenge_ = false;
    std::vector<foundation::ArchiveValue> held_;
    std::atomic<bool> invalid_{false};
    std::mutex writeMutex_;
};

}  // namespace xpc
