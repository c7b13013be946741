#pragma once

// The network-extension service: root, socket-activated, it serves only
// clients whose code signature matches its own and starts one tunnel process
// per client tunnel. Without socket activation it binds $RUNDIR/netext.sock.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "ServiceClientSession.h"
#include "codesign/PeerProcess.h"
#include "foundation/Error.h"
#include "xpc/ConnectionLimit.h"

namespace netext {

class NetworkExtensionService final {
public:
    // Judges the client process pinned at accept (the same check as the helper's).
    using ClientCheck = std::function<bool(const codesign::PeerProcess& client)>;

    // The socket systemd (or its stand-in) handed over, else a bound one.
    static foundation::Expected<int> listeningSocket();

    NetworkExtensionService(int listenFd, ClientCheck check, ServiceClientSession::Options sessionOptions);
    ~NetworkExtensionService();
    NetworkExtensionService(const NetworkExtensionService&) = delete;
    NetworkExtensionService& operator=(const NetworkExtensionService&) = delete;

    // Accepts clients until the listening socket fails or stop() is called.
    void run();
    // From any thread, a signal's included: run() returns without accepting more.
    void stop();
    // Stops every client's tunnel and waits until each has ended and its devices,
    // route record and resolver are undone: a bounded wait (twice the stop grace
    // period and 2 s), after which a tunnel that did not end is killed and undone.
    void endTunnels();

private:
    void serve(int fd, pid_t pid, xpc::ConnectionLimit::Slot slot);

    int listenFd_;
    int wakeFd_ = -1;
    std::mutex sessionsMutex_;
    std::vector<std::weak_ptr<ServiceClientSession>> sessions_;
    bool closing_ = false;
    ClientCheck check_;
    ServiceClientSession::Options sessionOptions_;
    std::shared_ptr<xpc::ConnectionLimit> limit_ = std::make_shared<xpc::ConnectionLimit>();
};

}  // namespace netext
