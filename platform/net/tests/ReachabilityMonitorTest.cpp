/*
 * Checks that a reachability monitor turns its source's state into listener calls on the main
 * queue, and that the netlink source judges a route list as reachable or not. The fixture makes a
 * manual run loop the main dispatch driver, so a report runs only while a test drives that loop.
 * The listener appends to one vector, which the tests compare as a whole history. The monitor
 * tests steer a scripted source that the monitor owns; the route test needs no loop and passes
 * route lists straight to a static predicate.
 */
#include "net/ReachabilityMonitor.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <thread>

#include "foundation/ManualRunLoop.h"
#include "net/NetlinkRouteSource.h"
#include "net/testing/ScriptedReachabilitySource.h"

namespace net {
namespace {

using namespace std::chrono_literals;

using ScriptedSource = testing::ScriptedReachabilitySource;

class ReachabilityMonitorTest : public ::testing::Test {
protected:
    // Has to happen before a monitor starts listening: what is posted to the main queue then waits
    // in loop_ and runs on the test's own thread.
    void SetUp() override { foundation::DispatchQueue::installMainDriver(loop_); }

    // count is the length of the whole history, not the number of new reports. After ten seconds
    // the expectation fails and the reports gathered so far are returned.
    std::vector<ReachabilityStatus> waitForReports(std::size_t count) {
        EXPECT_TRUE(loop_->runUntil([&] { return reports_.size() >= count; }, 10s));
        return reports_;
    }

    std::shared_ptr<foundation::ManualRunLoop> loop_ = std::make_shared<foundation::ManualRunLoop>();
    std::vector<ReachabilityStatus> reports_;
    const std::thread::id testThread_ = std::this_thread::get_id();
    // Runs inside the loop, so the thread check proves that a report was handed over to the main
    // queue. That is also why reports_ needs no lock.
    ReachabilityMonitor::Listener listener_ = [this](ReachabilityStatus status) {
        EXPECT_EQ(std::this_thread::get_id(), testThread_);
        reports_.push_back(status);
    };
};

TEST_F(ReachabilityMonitorTest, ReportsThePresentStatusThenEachChangeOnTheMainQueue) {
    auto source = std::make_unique<ScriptedSource>(false);
    // Taken before the move empties source; the monitor then owns the object and lives to the end
    // of the test.
    auto* script = source.get();
    ReachabilityMonitor monitor(std::move(source));
    EXPECT_EQ(monitor.status(), ReachabilityStatus::unknown);
    ASSERT_TRUE(monitor.startListening(listener_).has_value());

    using enum ReachabilityStatus;
    EXPECT_EQ(waitForReports(1), std::vector{notReachable});
    script->set(true);
    EXPECT_EQ(waitForReports(2), (std::vector{notReachable, reachable}));
    EXPECT_TRUE(monitor.isReachable());
    // A duplicate report here would make the next wait see reachable as its third entry, and the
    // comparison would fail.
    script->set(true);  // no change: no report
    script->set(false);
    EXPECT_EQ(waitForReports(3), (std::vector{notReachable, reachable, notReachable}));
    EXPECT_FALSE(monitor.isReachable());
}

TEST_F(ReachabilityMonitorTest, NothingReachesTheListenerAfterStop) {
    auto source = std::make_unique<ScriptedSource>(true);
    auto* script = source.get();
    ReachabilityMonitor monitor(std::move(source));
    ASSERT_TRUE(monitor.startListening(listener_).has_value());
    ASSERT_TRUE(loop_->waitForPosts(10s));  // the first report is queued, not yet run
    // Stopping between the posting and the running of a report is the case under test: draining
    // the loop afterwards must not call the listener.
    monitor.stopListening();
    loop_->runUntilIdle();
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(monitor.status(), ReachabilityStatus::unknown);

    ASSERT_TRUE(monitor.startListening(listener_).has_value());
    script->set(false);
    using enum ReachabilityStatus;
    // The restart reports the source's present state first, then the change, and nothing is left
    // over from the stopped run.
    EXPECT_EQ(waitForReports(2), (std::vector{reachable, notReachable}));
}

TEST_F(ReachabilityMonitorTest, SourceThatCannotStartIsAnError) {
    auto source = std::make_unique<ScriptedSource>(true);
    source->failStart = true;
    ReachabilityMonitor monitor(std::move(source));
    // The source would have said true, yet a failed start has to leave the status unknown.
    EXPECT_FALSE(monitor.startListening(listener_).has_value());
    EXPECT_EQ(monitor.status(), ReachabilityStatus::unknown);
}

TEST(NetlinkRouteSource, DefaultOrGlobalUnicastRoutesInTheMainTableMeanReachable) {
    // The defaults describe a unicast route of the main table, so a case spells out only what sets
    // it apart.
    auto v4 = [](std::vector<std::uint8_t> address, int length, int type = RTN_UNICAST,
                 std::uint32_t table = RT_TABLE_MAIN) {
        return RouteEntry{AF_INET, table, type, length, std::move(address)};
    };
    // In network byte order these become fe80::, ::1 and 2001:db8::.
    std::vector<std::uint8_t> v6LinkLocal(16, 0), v6Loopback(16, 0), v6Global(16, 0);
    v6LinkLocal[0] = 0xfe, v6LinkLocal[1] = 0x80;
    v6Loopback[15] = 1;
    v6Global[0] = 0x20, v6Global[1] = 0x01, v6Global[2] = 0x0d, v6Global[3] = 0xb8;
    auto v6 = [](std::vector<std::uint8_t> address, int length) {
        return RouteEntry{AF_INET6, RT_TABLE_MAIN, RTN_UNICAST, length, std::move(address)};
    };
    struct Case {
        const char* name;
        std::vector<RouteEntry> routes;
        bool reachable;
    };
    // A default route is written as length 0 without address bytes. The unreachable default and
    // the default in table 100 each differ from the passing IPv4 default in one field alone, so
    // type and table are each shown to matter by themselves.
    const Case cases[] = {
        {"no routes", {}, false},
        {"IPv4 default", {v4({}, 0)}, true},
        {"IPv6 default", {v6({}, 0)}, true},
        {"global prefix", {v4({192, 0, 2, 0}, 24)}, true},
        {"IPv6 global prefix", {v6(v6Global, 32)}, true},
        {"loopback", {v4({127, 0, 0, 0}, 8), v6(v6Loopback, 128)}, false},
        {"link-local", {v4({169, 254, 0, 0}, 16), v6(v6LinkLocal, 64)}, false},
        {"multicast", {v4({224, 0, 0, 0}, 4)}, false},
        {"unreachable default", {v4({}, 0, RTN_UNREACHABLE)}, false},
        {"default in another table", {v4({}, 0, RTN_UNICAST, 100)}, false},
        {"local table", {v4({192, 0, 2, 1}, 32, RTN_LOCAL, RT_TABLE_LOCAL)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NetlinkRouteSource::isReachable(c.routes), c.reachable);
    }
}

}  // namespace
}  // namespace net
