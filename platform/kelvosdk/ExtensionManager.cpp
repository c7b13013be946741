/*
 * Answers activation requests by checking what is installed and telling the delegate the outcome.
 * activate() queues the work, which takes the delegate and any scripted outcome under the mutex,
 * then picks an outcome from the script, a probe or the installer, and passes it to report(). The
 * delegate and the scripts are shared between callers and the queue, so they are touched only
 * under mutex_.
 */
#include "kelvosdk/ExtensionManager.h"

#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/ServicesInstaller.h"

namespace kelvosdk {

ExtensionManager& ExtensionManager::shared() {
    static ExtensionManager instance;
    return instance;
}

void ExtensionManager::setDelegate(std::weak_ptr<ExtensionManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ExtensionManagerDelegate> ExtensionManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void ExtensionManager::scriptOutcome(std::string bundleId, Outcome outcome) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier script for the same id. It stays in force for later activations until
    // clearScripts().
    scripts_.insert_or_assign(std::move(bundleId), std::move(outcome));
}

void ExtensionManager::clearScripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

ExtensionManager::Outcome ExtensionManager::probe(bool openVPN) {
    // The service is asked first, so a missing program is reported only when the service answers.
    if (!ServicesInstaller::serviceAnswers("netext")) return NotInstalled{};
    for (const auto& program : ServicesInstaller::enginePrograms(openVPN))
        if (!ServicesInstaller::findProgram(program))
            return foundation::Error("KorvexServicesInstaller", ServicesInstaller::programMissingCode,
                                     program + " is not installed");
    return ExtensionManagerResult::completed;
}

void ExtensionManager::report(const std::shared_ptr<ExtensionManagerDelegate>& delegate, const std::string& id,
                              const Outcome& outcome) const {
    if (!delegate) return;
    if (auto* result = std::get_if<ExtensionManagerResult>(&outcome))
        delegate->requestCompletedWithBundleId(id, *result);
    else if (std::holds_alternative<NeedsUserApproval>(outcome))
        delegate->requestNeedsUserApprovalWithBundleId(id);
    else if (std::holds_alternative<NotInstalled>(outcome))
        delegate->requestNotInstalledWithBundleId(id);
    else
        delegate->requestFailedWithBundleId(id, std::get<foundation::Error>(outcome));
}

void ExtensionManager::activate(std::optional<std::string> systemExtensionName) {
    queue_.async([this, name = std::move(systemExtensionName)] {
        // The strong pointer keeps the delegate alive until the last report of this activation.
        std::shared_ptr<ExtensionManagerDelegate> strong;
        std::optional<Outcome> scripted;
        {
            // The lock covers only the copying. Delegate calls happen after it is released, so a
            // delegate may call setDelegate() or scriptOutcome() without a deadlock.
            std::lock_guard lock(mutex_);
            strong = delegate_.lock();
            // An activation without a name looks up the empty string, so a script stored under ""
            // answers it.
            if (auto it = scripts_.find(name.value_or("")); it != scripts_.end()) scripted = it->second;
        }
        if (!strong) return;
        KelvoConfiguration configuration;
        // Without a manager both identifiers stay empty: a named activation then completes, and
        // one without a name fails with code 4.
        if (auto manager = KelvoManager::sharedInstance()) configuration = manager->configuration();
        const auto& openVPNId = configuration.tunnelProviderBundleIdentifier;
        const auto& wireGuardId = configuration.wireGuardTunnelProviderBundleIdentifier;
        if (scripted) return report(strong, name.value_or(""), *scripted);
        // An empty name is handled like no name and goes on to the installer.
        if (name && !name->empty()) {
            if (*name == openVPNId) return report(strong, *name, probe(true));
            if (*name == wireGuardId) return report(strong, *name, probe(false));
            return report(strong, *name, ExtensionManagerResult::completed);
        }
        if (openVPNId.empty() && wireGuardId.empty())
            return report(strong, "", foundation::Error("OSSystemExtensionErrorDomain", 4, "The extension was not found"));
        const auto installed = ServicesInstaller::run();
        // Covers both an installer that could not be run and one that ended with a non-zero
        // status, which becomes the error code.
        std::optional<foundation::Error> failure;
        if (!installed)
            failure = installed.error();
        else if (*installed != 0)
            failure = foundation::Error("KorvexServicesInstaller", *installed, "The services installer failed");
        // Each configured extension gets its own report. After an installer failure both receive
        // that same error and no probe is made.
        for (const auto& [id, openVPN] : {std::pair{openVPNId, true}, std::pair{wireGuardId, false}}) {
            if (id.empty()) continue;
            report(strong, id, failure ? Outcome(*failure) : probe(openVPN));
        }
    });
}

}  // namespace kelvosdk
