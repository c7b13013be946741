/*
 * Drives the shared KelvoManager from a test: it plants answers and errors in the manager's
 * fields, fires events, and waits for the work to settle. The planting methods write under the
 * manager's mutex and are done when they return. The event methods only post a task to the
 * manager's queue, so a test calls drain before it looks at the outcome. Each posted task holds a
 * shared pointer to the manager, which therefore outlives a reset that comes before the task runs.
 * Delegate and handler calls are made with the mutex released.
 */
#include "kelvosdk/testing/KelvoControl.h"

#include <stdexcept>

#include "kelvosdk/testing/SimulatedDialer.h"

namespace kelvosdk {

namespace {

// Held for a whole reset, so two threads cannot mix their draining, clearing and releasing.
std::mutex resetMutex;

}  // namespace

bool KelvoControl::drain(std::chrono::duration<double> timeout) {
    // Work on one thread may hand work to another, so go round until all stay idle.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Two quiet rounds in a row are needed, and a busy second look starts the count again. Rounds
    // that go quiet, busy, quiet, quiet take settled through 1, 0, 1 and 2, so the loop ends after
    // the fourth.
    for (int settled = 0; settled < 2;) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        bool idle = true;
        if (auto manager = KelvoManager::sharedInstance()) {
            idle &= manager->queue_.waitUntilIdle(timeout);
            idle &= manager->probes_.waitUntilIdle(timeout);
        }
        // The compound assignment does not short-circuit: these waits run even if an earlier one
        // has already timed out.
        idle &= FirewallManager::shared().waitUntilIdle(timeout);
        idle &= ExtensionManager::shared().waitUntilIdle(timeout);
        if (!idle) return false;
        // The waits above ran one after another, so the extension manager's last task may have
        // handed work to a queue already found idle. A second look with zero timeouts catches
        // that. The shared manager is fetched again because it may have been replaced meanwhile.
        auto manager = KelvoManager::sharedInstance();
        bool quiet = !manager || (manager->queue_.waitUntilIdle(std::chrono::seconds(0)) &&
                                  manager->probes_.waitUntilIdle(std::chrono::seconds(0)));
        quiet &= FirewallManager::shared().waitUntilIdle(std::chrono::seconds(0));
        quiet &= ExtensionManager::shared().waitUntilIdle(std::chrono::seconds(0));
        settled = quiet ? settled + 1 : 0;
    }
    return true;
}

void KelvoControl::reset() {
    std::lock_guard lock(resetMutex);
    // Draining comes first, so that tasks still queued do not run against a state that is already
    // cleared. Its result is not used: the reset goes on after a timeout too.
    drain();
    ExtensionManager::shared().clearScripts();
    ExtensionManager::shared().setDelegate({});
    FirewallManager::shared().noteDialledServer("", "");
    FirewallManager::shared().noteWireGuardEndpoint("", 0);
    // Clears the recorded targets but leaves the simulation switched on.
    if (auto simulated = SimulatedDialer::active()) simulated->forget();
    // Declared after the lock, this is destroyed before resetMutex is released. A KelvoControl
    // made earlier still holds its own pointer and keeps acting on the old manager.
    auto old = KelvoManager::releaseShared();
}

void KelvoControl::simulateDials(bool on) { SimulatedDialer::setActive(on); }

// Gives an empty list while the simulation is off, even after simulated dials, because switching
// it off drops the dialer together with its record.
std::vector<DialTarget> KelvoControl::dialled() {
    auto simulated = SimulatedDialer::active();
    return simulated ? simulated->dialled() : std::vector<DialTarget>{};
}

KelvoControl::KelvoControl() : manager_(KelvoManager::sharedInstance()) {
    // The other methods dereference manager_ without a check, so a missing manager has to stop the
    // construction here.
    if (!manager_) throw std::logic_error("the SDK was not set up");
}

void KelvoControl::setInventory(std::vector<KelvoCountry> countries, std::uint16_t probePort) {
    std::lock_guard lock(manager_->mutex_);
    manager_->inventory_ = Inventory{probePort, std::move(countries)};
}

// Shares countriesScript_ with failCountries, so an answer and an error are not kept side by side.
// The recommended location, connected location and ping pairs work the same way.
void KelvoControl::answerCountries(std::optional<std::vector<KelvoCountry>> countries) {
    std::lock_guard lock(manager_->mutex_);
    manager_->countriesScript_ = std::move(countries);
}

void KelvoControl::failCountries(std::optional<foundation::Error> error) {
    std::lock_guard lock(manager_->mutex_);
    manager_->countriesScript_ = std::move(error);
}

void KelvoControl::answerRecommendedLocation(std::optional<KelvoLocation> location) {
    std::lock_guard lock(manager_->mutex_);
    manager_->recommendedScript_ = std::move(location);
}

void KelvoControl::failRecommendedLocation(std::optional<foundation::Error> error) {
    std::lock_guard lock(manager_->mutex_);
    manager_->recommendedScript_ = std::move(error);
}

void KelvoControl::answerConnectedLocation(std::optional<KelvoLocation> location) {
    std::lock_guard lock(manager_->mutex_);
    manager_->connectedLocationScript_ = std::move(location);
}

void KelvoControl::failConnectedLocation(std::optional<foundation::Error> error) {
    std::lock_guard lock(manager_->mutex_);
    manager_->connectedLocationScript_ = std::move(error);
}

void KelvoControl::answerPing(std::optional<KelvoDedicatedIPServerPing> ping) {
    std::lock_guard lock(manager_->mutex_);
    manager_->pingScript_ = std::move(ping);
}

void KelvoControl::failPing(std::optional<foundation::Error> error) {
    std::lock_guard lock(manager_->mutex_);
    manager_->pingScript_ = std::move(error);
}

// Leaves the inventory, the probe timeout, the connection details and the credential as they are.
void KelvoControl::clearScripts() {
    std::lock_guard lock(manager_->mutex_);
    manager_->countriesScript_ = {};
    manager_->recommendedScript_ = {};
    manager_->connectedLocationScript_ = {};
    manager_->pingScript_ = {};
    manager_->connectErrors_.clear();
    manager_->dialErrors_.clear();
    manager_->latencies_.clear();
    manager_->latencyFailure_.reset();
}

void KelvoControl::setLatency(const std::string& address, std::int64_t milliseconds) {
    std::lock_guard lock(manager_->mutex_);
    // A second latency for an address replaces the first: 20 and then 80 leaves 80.
    manager_->latencies_.insert_or_assign(address, milliseconds);
}

void KelvoControl::setProbeTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(manager_->mutex_);
    manager_->probeTimeout_ = timeout;
}

void KelvoControl::failLatencies(std::optional<foundation::Error> error) {
    std::lock_guard lock(manager_->mutex_);
    manager_->latencyFailure_ = std::move(error);
}

void KelvoControl::refuseNextConnect(foundation::Error error) {
    std::lock_guard lock(manager_->mutex_);
    // Errors are appended and not overwritten, so two calls leave two errors in call order.
    manager_->connectErrors_.push_back(std::move(error));
}

void KelvoControl::failNextDial(foundation::Error error) {
    std::lock_guard lock(manager_->mutex_);
    manager_->dialErrors_.push_back(std::move(error));
}

std::optional<KelvoProperties> KelvoControl::lastRequest() const {
    std::lock_guard lock(manager_->mutex_);
    return manager_->lastProperties_;
}

bool KelvoControl::hasCredential() const {
    std::lock_guard lock(manager_->mutex_);
    return manager_->credential_.has_value();
}

std::optional<std::string> KelvoControl::credentialUsername() const {
    std::lock_guard lock(manager_->mutex_);
    // An empty result means no credential at all, which differs from a credential whose username
    // is empty.
    if (!manager_->credential_) return std::nullopt;
    return manager_->credential_->username;
}

void KelvoControl::setState(KelvoVPNState state) {
    manager_->queue_.async([m = manager_, state] { m->changeState(state); });
}

void KelvoControl::setConnectionDetails(std::optional<KelvoConnectionDetails> details) {
    std::lock_guard lock(manager_->mutex_);
    manager_->details_ = std::move(details);
}

void KelvoControl::transmit(std::optional<std::uint64_t> received, std::optional<std::uint64_t> sent) {
    manager_->queue_.async([m = manager_, received, sent] {
        KelvoManager::PacketsHandler handler;
        {
            // The handler is copied under the mutex and run after its release, so it can call back
            // into methods that lock the same mutex without a deadlock.
            std::lock_guard lock(m->mutex_);
            handler = m->packetsHandler_;
        }
        if (handler) handler(received, sent);
    });
}

void KelvoControl::dropConnection(std::int64_t disconnectionType) {
    manager_->queue_.async([m = manager_, disconnectionType] {
        KelvoConnectionDetails details;
        {
            std::lock_guard lock(m->mutex_);
            ++m->dialGeneration_;
            // Without earlier details, default ones are filled in and stored, so details_ holds a
            // value after a drop.
            details = m->details_.value_or(KelvoConnectionDetails{});
            details.disconnectionType = disconnectionType;
            details.isDisconnectedManually = false;
            m->details_ = details;
            m->connected_.reset();
            m->connectedTime_.reset();
        }
        // Runs after the locked block, so whoever is told of the drop already finds the new
        // details and no connected location.
        m->changeState(KelvoVPNState::Disconnected);
        m->withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidDisconnect(details); });
    });
}

void KelvoControl::redial(std::optional<foundation::Error> error) {
    manager_->queue_.async([m = manager_, error] {
        KelvoConnectionDetails details;
        {
            std::lock_guard lock(m->mutex_);
            // Works on a copy: unlike dropConnection, a redial writes nothing back to details_.
            details = m->details_.value_or(KelvoConnectionDetails{});
        }
        m->changeState(KelvoVPNState::Reasserting);
        m->withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerOnRedialing(details, error); });
    });
}

void KelvoControl::dialError(std::optional<foundation::Error> error) {
    manager_->queue_.async([m = manager_, error] {
        KelvoConnectionDetails details;
        {
            std::lock_guard lock(m->mutex_);
            details = m->details_.value_or(KelvoConnectionDetails{});
        }
        // Only the state changes here; the stored details and connected_ are not reset as they are
        // in dropConnection.
        m->changeState(KelvoVPNState::Disconnected);
        m->withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDialErrorReceived(error, details); });
    });
}

void KelvoControl::unableToAccessInternet() {
    manager_->queue_.async([m = manager_] {
        KelvoConnectionDetails details;
        {
            std::lock_guard lock(m->mutex_);
            details = m->details_.value_or(KelvoConnectionDetails{});
        }
        // Sends the delegate call alone and requests no state change.
        m->withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerOnUnableToAccessInternet(*m, details); });
    });
}

void KelvoControl::pause(double seconds) {
    manager_->queue_.async([m = manager_, seconds] {
        std::shared_ptr<Dialer> dialer;
        {
            std::lock_guard lock(m->mutex_);
            dialer = m->dialerLocked();
        }
        // A dialer that returns true has taken the pause on itself, so nothing is reported from
        // here. On false the delegate is told at once.
        if (dialer->pause(seconds)) return;
        m->withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidPaused(*m); });
    });
}

void KelvoControl::deliverConnectedLocation(std::optional<KelvoLocation> location,
                                            std::optional<foundation::Error> error) {
    manager_->queue_.async([m = manager_, location, error] {
        m->withDelegate([&](KelvoManagerDelegate& d) { d.kelvoManagerDidReceivedConnectedLocation(location, error); });
    });
}

}  // namespace kelvosdk
