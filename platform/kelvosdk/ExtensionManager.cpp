#include "kelvosdk/ExtensionManager.h"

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
    scripts_.insert_or_assign(std::move(bundleId), std::move(outcome));
}

void ExtensionManager::clearScripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

void ExtensionManager::activate(std::optional<std::string> systemExtensionName) {
    queue_.async([this, name = std::move(systemExtensionName)] {
        Outcome outcome = ExtensionManagerResult::completed;
        std::shared_ptr<ExtensionManagerDelegate> strong;
        {
            std::lock_guard lock(mutex_);
            strong = delegate_.lock();
            if (!name || name->empty())
                outcome = foundation::Error("OSSystemExtensionErrorDomain", 4, "The extension was not found");
            else if (auto it = scripts_.find(*name); it != scripts_.end())
                outcome = it->second;
        }
        if (!strong) return;
        auto id = name.value_or("");
        if (auto* result = std::get_if<ExtensionManagerResult>(&outcome))
            strong->requestCompletedWithBundleId(id, *result);
        else if (std::holds_alternative<NeedsUserApproval>(outcome))
            strong->requestNeedsUserApprovalWithBundleId(id);
        else
            strong->requestFailedWithBundleId(id, std::get<foundation::Error>(outcome));
    });
}

}  // namespace kelvosdk
