#pragma once

// The kill-switch firewall: a client of the privileged helper. It writes the
// rule text (loopback, the dialled server for its protocol, the tunnel, DHCP;
// the rest dropped) and hands it to the helper. Every completion runs once, on
// the manager's own thread; with no helper reachable it answers false.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "kelvosdk/SdkQueue.h"

namespace pf {
struct FirewallPolicy;
}
namespace xpc {
class HelperClient;
}

namespace kelvosdk {

class FirewallManager final {
public:
    using Completion = std::function<void(bool)>;
    struct Options {
        std::string machServiceName = "KorvexHelperTool";
        std::optional<uid_t> requiredPeerUid = 0;
        std::chrono::duration<double> timeout = std::chrono::seconds(10);
    };

    static FirewallManager& shared();

    FirewallManager();
    ~FirewallManager();
    FirewallManager(const FirewallManager&) = delete;
    FirewallManager& operator=(const FirewallManager&) = delete;

    // ipAddress empty: the server last dialled.
    void enableFirewall(std::string ipAddress, std::string protocol, Completion completion);
    void disableFirewall(Completion completion);
    // When rules this manager loaded are in force, replaces them with the rules for the
    // server about to be dialled; waits for the helper's answer (never on the main thread).
    void retargetIfEnabled(std::string ipAddress, std::string protocol);
    void isAnyFirewallEnabled(Completion completion);
    // Whether the rules this manager loaded are in force.
    void firewallStatus(Completion completion);

    // Whether the helper's socket answers a request.
    void isHelperReady(Completion completion);
    // Runs the services installer and answers whether the helper answers afterwards.
    // Synchronous: never call it on the main thread.
    foundation::Expected<bool> installHelper();

    // Told by the manager whenever a dial succeeds.
    void noteDialledServer(std::string ipAddress, std::string protocol);
    // The WireGuard endpoint really dialled; a WireGuard rule allows that address and port alone.
    void noteWireGuardEndpoint(std::string address, int port);

    void setOptions(Options options);
    std::optional<std::string> lastRuleText() const;
    bool waitUntilIdle(std::chrono::duration<double> timeout) { return queue_.waitUntilIdle(timeout); }

private:
    std::shared_ptr<xpc::HelperClient> client();
    void answer(Completion completion, bool value);
    void load(pf::FirewallPolicy policy, Completion completion);

    mutable std::mutex mutex_;
    Options options_;
    std::string dialledAddress_;
    std::string dialledProtocol_;
    std::string wireGuardAddress_;
    int wireGuardPort_ = 0;
    std::optional<std::string> lastRules_;
    std::string enabledAddress_;
    std::shared_ptr<xpc::HelperClient> client_;
    SdkQueue queue_{"kelvosdk.firewall"};
};

}  // namespace kelvosdk
