#pragma once

// The packet-tunnel system extensions' activation. activate returns at once;
// each result reaches the delegate (held weakly, kept alive for the call) on
// the manager's own thread. On Linux one root service runs every engine: an
// activation by name probes it for the two configured extensions (completed
// when it answers and the protocol's engine programs are there, not installed
// when it does not answer, failed with a code when a program is missing); with
// no name it runs the services installer first, then probes both. Other names
// complete. The control interface's scripted outcomes come before all of it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "foundation/Error.h"
#include "kelvosdk/SdkQueue.h"

namespace kelvosdk {

class ExtensionManagerDelegate;

class ExtensionManager final {
public:
    enum class ExtensionManagerResult : std::int64_t { completed = 0, willCompleteAfterReboot = 1 };
    struct NeedsUserApproval {};
    struct NotInstalled {};
    using Outcome = std::variant<ExtensionManagerResult, NeedsUserApproval, foundation::Error, NotInstalled>;

    static ExtensionManager& shared();

    ExtensionManager() = default;
    ~ExtensionManager() { queue_.waitUntilIdle(std::chrono::seconds(30)); }
    ExtensionManager(const ExtensionManager&) = delete;
    ExtensionManager& operator=(const ExtensionManager&) = delete;

    void activate(std::optional<std::string> systemExtensionName);

    void setDelegate(std::weak_ptr<ExtensionManagerDelegate> delegate);
    std::shared_ptr<ExtensionManagerDelegate> delegate() const;

    void scriptOutcome(std::string bundleId, Outcome outcome);
    void clearScripts();
    bool waitUntilIdle(std::chrono::duration<double> timeout) { return queue_.waitUntilIdle(timeout); }

    // The probe of one configured extension, OpenVPN's or WireGuard's.
    static Outcome probe(bool openVPN);

private:
    void report(const std::shared_ptr<ExtensionManagerDelegate>& delegate, const std::string& id,
                const Outcome& outcome) const;

    mutable std::mutex mutex_;
    std::weak_ptr<ExtensionManagerDelegate> delegate_;
    std::map<std::string, Outcome, std::less<>> scripts_;
    SdkQueue queue_{"kelvosdk.extensions"};
};

class ExtensionManagerDelegate {
public:
    virtual ~ExtensionManagerDelegate() = default;
    virtual void requestNeedsUserApprovalWithBundleId(const std::string& bundleId) = 0;
    virtual void requestFailedWithBundleId(const std::string& bundleId, const foundation::Error& error) = 0;
    virtual void requestCompletedWithBundleId(const std::string& bundleId,
                                              ExtensionManager::ExtensionManagerResult result) = 0;
    // The service that would run the extension does not answer.
    virtual void requestNotInstalledWithBundleId(const std::string& bundleId) { (void)bundleId; }
};

}  // namespace kelvosdk
