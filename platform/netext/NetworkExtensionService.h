#pragma once

// The network-extension service: root, socket-activated, it serves only
// clients whose code signature matches its own and starts one tunnel process
// per client tunnel. Without socket activation it binds $RUNDIR/netext.sock.

#include <functional>
#include <string>
#include <sys/types.h>

#include "ServiceClientSession.h"
#include "foundation/Error.h"

namespace netext {

class NetworkExtensionService final {
public:
    using ClientCheck = std::function<bool(pid_t pid)>;

    // The socket systemd (or its stand-in) handed over, else a bound one.
    static foundation::Expected<int> listeningSocket();

    NetworkExtensionService(int listenFd, ClientCheck check, ServiceClientSession::Options sessionOptions);
    ~NetworkExtensionService();
    NetworkExtensionService(const NetworkExtensionService&) = delete;
    NetworkExtensionService& operator=(const NetworkExtensionService&) = delete;

    // Accepts clients until the listening socket fails.
    void run();

private:
    int listenFd_;
    ClientCheck check_;
    ServiceClientSession::Options sessionOptions_;
};

}  // namespace netext
