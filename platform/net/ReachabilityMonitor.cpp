/*
 * Turns a source's yes or no into a status and passes changes to the listener on its queue. Each
 * startListening makes a new Session, shared by the source's handler and the queued blocks; report
 * drops whatever comes from a session that is no longer current. mutex_ guards session_, status_
 * and lastReported, but is not held while the source starts or stops.
 */
#include "net/ReachabilityMonitor.h"

#include "net/NetlinkRouteSource.h"

namespace net {

struct ReachabilityMonitor::Session {
    Listener listener;
    foundation::DispatchQueue* queue = nullptr;
    std::atomic<bool> active{true};
    std::optional<ReachabilityStatus> lastReported;  // guarded by the monitor's mutex
};

ReachabilityMonitor::ReachabilityMonitor(std::unique_ptr<ReachabilitySource> source)
    : source_(source ? std::move(source) : std::make_unique<NetlinkRouteSource>()) {}

ReachabilityMonitor::~ReachabilityMonitor() { stopListening(); }

foundation::Expected<void> ReachabilityMonitor::startListening(Listener listener, foundation::DispatchQueue* queue) {
    stopListening();
    auto session = std::make_shared<Session>();
    session->listener = std::move(listener);
    session->queue = queue ? queue : &foundation::DispatchQueue::main();
    {
        std::lock_guard lock(mutex_);
        // Set before the source starts, since a first report may come before start returns and
        // would otherwise be dropped.
        session_ = session;
    }
    auto started = source_->start([this, session](bool reachable) { report(session, reachable); });
    if (!started) {
        std::lock_guard lock(mutex_);
        session->active = false;
        session_.reset();
        return started;
    }
    return {};
}

void ReachabilityMonitor::stopListening() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
        status_ = ReachabilityStatus::unknown;
    }
    if (!session) return;
    session->active = false;
    // Called without the lock: NetlinkRouteSource joins its thread here, and that thread may be
    // waiting for mutex_ in report.
    source_->stop();
}

ReachabilityStatus ReachabilityMonitor::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ReachabilityMonitor::report(const std::shared_ptr<Session>& session, bool reachable) {
    const auto status = reachable ? ReachabilityStatus::reachable : ReachabilityStatus::notReachable;
    {
        std::lock_guard lock(mutex_);
        if (session_ != session) return;
        status_ = status;
        if (session->lastReported == status) return;
        session->lastReported = status;
    }
    session->queue->async([session, status] {
        if (session->active) session->listener(status);
    });
}

}  // namespace net
