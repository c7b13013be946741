/*
 * Checks for the privileged helper and installs it. The readiness probe runs on the manager's
 * queue, and installHelper turns its asynchronous answer into a blocking one after the services
 * installer has exited with 0.
 */
#include "kelvosdk/FirewallManager.h"
#include "kelvosdk/ServicesInstaller.h"
#include "xpc/HelperClient.h"

#include <condition_variable>

namespace kelvosdk {

void FirewallManager::isHelperReady(Completion completion) {
    queue_.async([this, completion = std::move(completion)]() mutable {
        auto helper = client();
        // Already on the queue here, so the completion can run directly.
        if (!helper) return completion ? completion(false) : void();
        // Any reply, rules loaded or not, means the helper is there.
        helper->isAnyFirewallEnabled([this, completion = std::move(completion)](foundation::Expected<int> status) mutable {
            answer(std::move(completion), status.has_value());
        });
    });
}

foundation::Expected<bool> FirewallManager::installHelper() {
    const auto installed = ServicesInstaller::run();
    if (!installed) return std::unexpected(installed.error());
    if (*installed != 0) return false;
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> ready;
    // The lambda borrows this function's locals, which the wait below keeps alive. Notifying under
    // the lock stops the waiter from returning and destroying the condition variable during the
    // call.
    isHelperReady([&](bool value) {
        std::lock_guard lock(mutex);
        ready = value;
        answered.notify_one();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return ready.has_value(); });
    return *ready;
}

}  // namespace kelvosdk
