#pragma once

// General internet reachability (no particular host), reported on a queue as
// it changes: once when listening starts, then on every change.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/DispatchQueue.h"
#include "foundation/Error.h"
#include "net/ReachabilitySource.h"

namespace net {

enum class ReachabilityStatus { unknown, notReachable, reachable };

class ReachabilityMonitor final {
public:
    using Listener = std::function<void(ReachabilityStatus)>;

    // Without a source the kernel's routes decide.
    explicit ReachabilityMonitor(std::unique_ptr<ReachabilitySource> source = nullptr);
    ~ReachabilityMonitor();
    ReachabilityMonitor(const ReachabilityMonitor&) = delete;
    ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

    // Reports on the queue (the main queue when null). Listening again
    // replaces the listener.
    foundation::Expected<void> startListening(Listener listener, foundation::DispatchQueue* queue = nullptr);
    // No report reaches the listener after this, even one already queued,
    // when called on the reporting queue.
    void stopListening();

    // The latest status, from any thread; unknown while not listening.
    ReachabilityStatus status() const;
    bool isReachable() const { return status() == ReachabilityStatus::reachable; }

private:
    struct Session;
    void report(const std::shared_ptr<Session>& session, bool reachable);

    std::unique_ptr<ReachabilitySource> source_;
    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
    ReachabilityStatus status_ = ReachabilityStatus::unknown;
};

}  // namespace net
