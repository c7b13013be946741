#pragma once

// One end of a connection over a Unix stream socket. Messages are keyed
// archives, each preceded by its length (4 bytes, big-endian). A message calls
// a method of the other side's exported object, optionally with a reply block
// that runs at most once. Everything a connection delivers (calls, replies,
// its invalidation) runs on its own serial queue.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/ArchiveValue.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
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

    // The connection whose call is being delivered on this thread, if any.
    static std::shared_ptr<Connection> current();

    struct Socket;

private:
    explicit Connection(int fd);
    void readLoop(std::weak_ptr<Connection> self, std::shared_ptr<Socket> socket);
    void deliver(foundation::ArchiveValue message);
    bool write(const foundation::ArchiveValue& message);
    void sendReply(std::int64_t id, foundation::ArchiveArray reply);

    std::shared_ptr<Socket> socket_;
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
    std::atomic<bool> invalid_{false};
    std::mutex writeMutex_;
};

}  // namespace xpc
