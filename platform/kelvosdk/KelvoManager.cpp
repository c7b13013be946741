/*
 * Holds the process's single manager and the settings, handlers and connection facts that callers
 * set and read from any thread. Each manager's state is guarded by its own mutex_, while two
 * file-level mutexes guard the shared instance and the process-wide dial control. Handlers and
 * delegates are copied out under the lock and called after it is released, so they may call back
 * into the manager. Delegate and on-demand answers go through the manager's queue.
 */
#include "kelvosdk/KelvoManager.h"

#include <algorithm>
#include <utility>

#include "kelvosdk/SdkError.h"

namespace kelvosdk {

namespace {

std::mutex sharedMutex;
std::shared_ptr<KelvoManager> shared;

}  // namespace

std::shared_ptr<KelvoManager> KelvoManager::sharedInstanceWithKelvoConfiguration(KelvoConfiguration configuration) {
    std::lock_guard lock(sharedMutex);
    if (!shared) {
        // The private constructor rules out std::make_shared; handing the pointer to a shared_ptr
        // is also what makes shared_from_this work later.
        shared.reset(new KelvoManager(std::move(configuration)));
    } else {
        // Locks are taken in the order sharedMutex, then mutex_; taking them the other way round
        // elsewhere could deadlock.
        std::lock_guard inner(shared->mutex_);
        shared->configuration_ = std::move(configuration);
    }
    return shared;
}

std::shared_ptr<KelvoManager> KelvoManager::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    return shared;
}

std::shared_ptr<KelvoManager> KelvoManager::releaseShared() {
    std::lock_guard lock(sharedMutex);
    // Callers that still hold the old manager keep it alive; the next configuring call makes a new
    // one.
    return std::exchange(shared, nullptr);
}

KelvoManager::KelvoManager(KelvoConfiguration configuration) : configuration_(std::move(configuration)) {}

KelvoManager::~KelvoManager() = default;

KelvoConfiguration KelvoManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

void KelvoManager::withDelegate(const std::function<void(KelvoManagerDelegate&)>& f) {
    std::shared_ptr<KelvoManagerDelegate> strong;
    {
        std::lock_guard lock(mutex_);
        // The strong reference keeps the delegate alive until f returns, even if its owner drops
        // it meanwhile.
        strong = delegate_.lock();
    }
    if (strong) f(*strong);
}

void KelvoManager::setDelegate(std::weak_ptr<KelvoManagerDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    // The delegate is looked up when the task runs, not when it is queued. Setting A and then B
    // before the queue gets there tells B twice and A never; if the delegate has already gone,
    // initialized_ stays as it was.
    queue_.async([self = shared_from_this()] {
        self->withDelegate([&](KelvoManagerDelegate& d) {
            self->initialized_.store(true);
            d.kelvoManagerDidInitialized(*self);
        });
    });
}

std::shared_ptr<KelvoManagerDelegate> KelvoManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void KelvoManager::setStateDidChangedHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void KelvoManager::setOnPacketsTransmitted(PacketsHandler handler) {
    std::lock_guard lock(mutex_);
    packetsHandler_ = std::move(handler);
}

void KelvoManager::setExcludeProtocols(std::vector<KelvoProtocol> protocols) {
    std::lock_guard lock(mutex_);
    excluded_ = std::move(protocols);
}

std::vector<KelvoProtocol> KelvoManager::excludeProtocols() const {
    std::lock_guard lock(mutex_);
    return excluded_;
}

void KelvoManager::setKelvoCredential(KelvoCredential credential) {
    std::lock_guard lock(mutex_);
    credential_ = std::move(credential);
}

std::int64_t KelvoManager::getCurrentVPNStatus() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(state_);
}

std::optional<KelvoConnectionDetails> KelvoManager::kelvoConnectionDetails() const {
    std::lock_guard lock(mutex_);
    return details_;
}

std::optional<std::chrono::system_clock::time_point> KelvoManager::getConnectedTime() const {
    std::lock_guard lock(mutex_);
    return connectedTime_;
}

void KelvoManager::setDoCheckInternetConnectivity(bool check) {
    std::lock_guard lock(mutex_);
    checkInternet_ = check;
}

void KelvoManager::setDialer(std::shared_ptr<Dialer> dialer) {
    std::lock_guard lock(mutex_);
    dialer_ = std::move(dialer);
}

namespace {

std::mutex dialControlMutex;
std::shared_ptr<Dialer> dialControl;

}  // namespace

void KelvoManager::setDialControl(std::shared_ptr<Dialer> dialer) {
    std::lock_guard lock(dialControlMutex);
    dialControl = std::move(dialer);
}

// Picks this manager's own dialer, then the process-wide control, then a default made once and
// kept. It reads members without locking, so the caller must hold mutex_, which puts
// dialControlMutex after mutex_ in the lock order.
std::shared_ptr<Dialer> KelvoManager::dialerLocked() {
    if (dialer_) return dialer_;
    {
        std::lock_guard lock(dialControlMutex);
        if (dialControl) return dialControl;
    }
    if (!defaultDialer_) defaultDialer_ = makeDefaultDialer();
    return defaultDialer_;
}

bool KelvoManager::isExcludedLocked(const std::string& slug) const {
    return std::any_of(excluded_.begin(), excluded_.end(), [&](const KelvoProtocol& p) { return slugOf(p) == slug; });
}

void KelvoManager::changeState(KelvoVPNState state) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        // The state is stored before the handler hears of it, so a handler asking for the current
        // status does not see the previous one. A handler replaced meanwhile may still get this
        // one call.
        handler = stateHandler_;
    }
    if (handler) handler(static_cast<std::int64_t>(state));
}

const Inventory& KelvoManager::inventoryLocked() {
    // Loaded on first use and then kept, so later changes to the environment variable have no
    // effect on this manager. The caller must hold mutex_.
    if (!inventory_) inventory_ = Inventory::configured();
    return *inventory_;
}

void KelvoManager::setOnDemandConfiguration(KelvoOnDemandConfiguration configuration) {
    std::lock_guard lock(mutex_);
    onDemand_ = std::move(configuration);
}

std::optional<KelvoOnDemandConfiguration> KelvoManager::onDemandConfiguration() const {
    std::lock_guard lock(mutex_);
    return onDemand_;
}

void KelvoManager::updateOnDemandVpnStatusWithCompletion(TextCompletion completion, ErrorBlock errorBlock) {
    // Capturing self keeps the manager alive until the task has run.
    queue_.async([self = shared_from_this(), completion = std::move(completion), errorBlock = std::move(errorBlock)] {
        bool configured;
        {
            std::lock_guard lock(self->mutex_);
            configured = self->onDemand_.has_value();
        }
        if (!configured) {
            if (errorBlock) errorBlock(sdkError(SdkErrorCode::noOnDemandConfiguration, "No on-demand configuration was set"));
        } else if (completion) {
            // Nothing in the stand-in acts on the rules, so it says so.
            completion(std::string("On-demand rules stored, not enforced"));
        }
    });
}

}  // namespace kelvosdk
