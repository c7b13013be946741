#pragma once

// Accepts connections on a listening Unix stream socket: one handed over by
// socket activation (LISTEN_FDS) or one bound at the Mach service's path.
// Every accepted connection goes to the delegate, which configures and
// resumes it and answers whether to keep it; a refused one is closed. Each
// is pinned to its peer process (Connection::peer), and a user who holds
// ConnectionLimit::perUser open connections gets no more. Pinning and the
// delegate run on a thread of each connection's own, since both read what
// the client controls: one client never delays another.

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "foundation/Error.h"
#include "xpc/Connection.h"
#include "xpc/ConnectionLimit.h"

namespace xpc {

class Listener final {
public:
    using Delegate = std::function<bool(const std::shared_ptr<Connection>& connection)>;

    // The socket from LISTEN_FDS when this process was started with one;
    // else the service's socket under the runtime directory (folder 0755,
    // socket 0666: anyone may connect, the delegate decides).
    static foundation::Expected<std::unique_ptr<Listener>> forMachService(
        std::string_view machServiceName);
    // Takes over a listening socket.
    static std::unique_ptr<Listener> forSocket(int fd);

    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void setDelegate(Delegate delegate);
    // Starts accepting on the listener's own thread.
    void resume();
    // Stops accepting; once it returns, no delegate call is running or will
    // start (but one that called suspend itself). Connections waiting to be
    // accepted stay queued in the socket.
    void suspend();

    int fileDescriptor() const { return fd_; }
    const ConnectionLimit& limit() const { return *limit_; }

    // Shared with the threads that vet connections, which may outlive a call.
    struct Vetting;

private:
    Listener(int fd, int wake);
    void acceptLoop();
    void vet(int client, ConnectionLimit::Slot slot);

    int fd_;
    int wake_;
    std::shared_ptr<Vetting> vetting_;
    std::shared_ptr<ConnectionLimit> limit_ = std::make_shared<ConnectionLimit>();
    std::mutex mutex_;
    std::thread thread_;
};

// The peer of an accepted socket, pinned within the client check's deadline
// (null when it could not be); `hold` (the user's connection slot) stays
// held by work that outlives the deadline.
std::shared_ptr<const codesign::PeerProcess> pinPeer(int fd, std::shared_ptr<void> hold);

// The first socket of LISTEN_FDS meant for this process, or -1. The
// variables are removed so children do not inherit them.
int socketFromActivation();

}  // namespace xpc
