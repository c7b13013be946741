/*
 * Loads, replaces and queries firewall rules through a privileged helper reached over xpc. Public
 * calls put their work on queue_, which gets a connection from client() and sends the request; the
 * helper's reply goes through answer() back to the queue, where the caller's completion runs. The
 * noted endpoints, the options, the client and the last enabled address are shared state under
 * mutex_. A reply counts as true only when it arrived without error and its status is 0.
 */
#include "kelvosdk/FirewallManager.h"

#include "pf/FirewallPolicy.h"
#include "xpc/HelperClient.h"

#include <future>

namespace kelvosdk {

FirewallManager& FirewallManager::shared() {
    static FirewallManager instance;
    return instance;
}

FirewallManager::FirewallManager() = default;

// Queued tasks capture this, so destruction gives them up to 30 seconds to finish before the
// members go.
FirewallManager::~FirewallManager() { queue_.waitUntilIdle(std::chrono::seconds(30)); }

void FirewallManager::setOptions(Options options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
    // Dropping the old connection makes the next client() call connect with the new options.
    if (client_) client_->invalidate();
    client_.reset();
}

// Remembered for an enableFirewall() call that comes without an address.
void FirewallManager::noteDialledServer(std::string ipAddress, std::string protocol) {
    std::lock_guard lock(mutex_);
    dialledAddress_ = std::move(ipAddress);
    dialledProtocol_ = std::move(protocol);
}

void FirewallManager::noteWireGuardEndpoint(std::string address, int port) {
    std::lock_guard lock(mutex_);
    wireGuardAddress_ = std::move(address);
    wireGuardPort_ = port;
}

std::optional<std::string> FirewallManager::lastRuleText() const {
    std::lock_guard lock(mutex_);
    return lastRules_;
}

// Reuses the connection while it is valid and otherwise makes a new one; the result is null when
// connecting fails. The mutex is held during the connect, so callers must not hold it already.
std::shared_ptr<xpc::HelperClient> FirewallManager::client() {
    std::lock_guard lock(mutex_);
    if (client_ && client_->isValid()) return client_;
    client_.reset();
    xpc::HelperClient::Options options;
    options.machServiceName = options_.machServiceName;
    options.requiredPeerUid = options_.requiredPeerUid;
    options.timeout = options_.timeout;
    auto connected = xpc::HelperClient::connect(std::move(options));
    if (connected) client_ = *connected;
    return client_;
}

// Moves the completion to the queue instead of running it wherever the helper's reply arrives. An
// empty completion is allowed.
void FirewallManager::answer(Completion completion, bool value) {
    queue_.async([completion = std::move(completion), value] {
        if (completion) completion(value);
    });
}

void FirewallManager::enableFirewall(std::string ipAddress, std::string protocol, Completion completion) {
    queue_.async([this, ipAddress = std::move(ipAddress), protocol = std::move(protocol),
                  completion = std::move(completion)]() mutable {
        pf::FirewallPolicy policy;
        {
            std::lock_guard lock(mutex_);
            // Without an address the last dialled server is used, and its protocol too unless one
            // is given. With an address both arguments are taken as they are, even an empty
            // protocol.
            if (ipAddress.empty()) {
                policy.serverAddress = dialledAddress_;
                policy.protocolSlug = protocol.empty() ? dialledProtocol_ : protocol;
            } else {
                policy.serverAddress = ipAddress;
                policy.protocolSlug = protocol;
            }
            // A noted WireGuard endpoint overrides the address chosen above and adds its port;
            // with none noted, that address stands.
            if (policy.protocolSlug == "WireGuard" && !wireGuardAddress_.empty()) {
                policy.serverAddress = wireGuardAddress_;
                policy.serverPort = wireGuardPort_;
            }
        }
        load(std::move(policy), std::move(completion));
    });
}

// Runs on the manager's queue.
void FirewallManager::load(pf::FirewallPolicy policy, Completion completion) {
    // The rules pass the protocol's own devices (pf::tunnelPattern), never another program's tunnel.
    auto rules = pf::buildRuleText(policy);
    {
        std::lock_guard lock(mutex_);
        // Stored before the helper is asked, so lastRuleText() gives the latest rules built even
        // if loading them fails.
        lastRules_ = rules;
    }
    auto helper = client();
    if (!helper) return completion ? completion(false) : void();
    helper->enableFirewall(rules, [this, completion = std::move(completion),
                                   address = policy.serverAddress](foundation::Expected<int> status) mutable {
        bool ok = status && *status == 0;
        if (ok) {
            // Only a successful load changes the address that later status queries ask about.
            std::lock_guard lock(mutex_);
            enabledAddress_ = address;
        }
        answer(std::move(completion), ok);
    });
}

// Swaps the rules to a new server, but only if the helper confirms that the rules for the last
// enabled address are active. It blocks the caller until the chain of queued steps and replies
// ends or the limit passes, so it must not be called from the manager's own queue, where it would
// hold up the work it waits for.
void FirewallManager::retargetIfEnabled(std::string ipAddress, std::string protocol) {
    // Shared ownership keeps the promise alive for a reply that comes after the wait has timed
    // out. Each path calls done once, as a second set_value would throw.
    auto finished = std::make_shared<std::promise<void>>();
    auto done = [finished](bool) { finished->set_value(); };
    queue_.async([this, ipAddress = std::move(ipAddress), protocol = std::move(protocol), done]() mutable {
        std::string loaded;
        {
            std::lock_guard lock(mutex_);
            loaded = enabledAddress_;
        }
        // No address was ever enabled, so there is nothing to retarget and no connection is made.
        auto helper = loaded.empty() ? nullptr : client();
        if (!helper) return done(false);
        helper->isVPNFirewallEnabled(loaded, [this, ipAddress = std::move(ipAddress), protocol = std::move(protocol),
                                              done](foundation::Expected<int> status) mutable {
            if (!status || *status != 0) return done(false);
            // The reply may come on another thread, while load() has to run on the queue.
            queue_.async([this, ipAddress = std::move(ipAddress), protocol = std::move(protocol), done]() mutable {
                pf::FirewallPolicy policy;
                policy.serverAddress = std::move(ipAddress);
                policy.protocolSlug = std::move(protocol);
                load(std::move(policy), std::move(done));
            });
        });
    });
    std::chrono::duration<double> limit;
    {
        std::lock_guard lock(mutex_);
        // With a timeout of 5 seconds the wait lasts at most 15.
        limit = options_.timeout * 3;
    }
    // A helper that does not answer leaves the old rules, which block rather than leak.
    (void)finished->get_future().wait_for(limit);
}

void FirewallManager::disableFirewall(Completion completion) {
    queue_.async([this, completion = std::move(completion)]() mutable {
        auto helper = client();
        if (!helper) return completion ? completion(false) : void();
        helper->disableFirewall([this, completion = std::move(completion)](foundation::Expected<int> status) mutable {
            // The completion gets true when the helper reports that disabling succeeded, not when
            // a firewall is on.
            answer(std::move(completion), status && *status == 0);
        });
    });
}

void FirewallManager::isAnyFirewallEnabled(Completion completion) {
    queue_.async([this, completion = std::move(completion)]() mutable {
        auto helper = client();
        if (!helper) return completion ? completion(false) : void();
        helper->isAnyFirewallEnabled(
            [this, completion = std::move(completion)](foundation::Expected<int> status) mutable {
                answer(std::move(completion), status && *status == 0);
            });
    });
}

void FirewallManager::firewallStatus(Completion completion) {
    queue_.async([this, completion = std::move(completion)]() mutable {
        std::string address;
        {
            // Copied under the lock and used after it, because client() takes the same
            // non-recursive mutex.
            std::lock_guard lock(mutex_);
            address = enabledAddress_;
        }
        auto helper = client();
        if (!helper) return completion ? completion(false) : void();
        auto done = [this, completion = std::move(completion)](foundation::Expected<int> status) mutable {
            answer(std::move(completion), status && *status == 0);
        };
        // With no address from an earlier successful load, the question widens to whether any
        // firewall is on; otherwise it is about the rules for that server.
        if (address.empty())
            helper->isAnyFirewallEnabled(std::move(done));
        else
            helper->isVPNFirewallEnabled(address, std::move(done));
    });
}

}  // namespace kelvosdk
