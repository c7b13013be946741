/*
 * Checks reachability reports against real kernel routes, inside a network namespace made for the
 * test so that the host's routing is left alone. The ip tool creates the namespace and changes its
 * routes, while the monitor, started from within it, reports the changes to the manual main loop.
 * A separate one-off route dump confirms the kernel's state independently of the monitor. Root and
 * iproute2 are required.
 */
#include "net/NetlinkRouteSource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <linux/netlink.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "foundation/ManualRunLoop.h"
#include "foundation/Process.h"
#include "net/ReachabilityMonitor.h"
#include "foundation/testing/Prerequisite.h"

namespace net {
namespace {

using namespace std::chrono_literals;

// Starts every namespace name and is followed by the process id, which is how sweepLeftovers()
// finds the owner.
const std::string kPrefix = "korvex-net-";

std::string ipPath() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

foundation::Expected<foundation::ProcessResult> ip(const std::vector<std::string>& arguments) {
    return foundation::Process::run(ipPath(), arguments);
}

// Records a test failure with the tool's error text but does not abort, so the result can be
// chained with && or checked by an ASSERT.
bool ipOk(const std::vector<std::string>& arguments) {
    auto result = ip(arguments);
    EXPECT_TRUE(result && result->status == 0) << (result ? result->standardError : result.error().localizedDescription());
    return result && result->status == 0;
}

// Namespaces of earlier runs whose process is gone.
void sweepLeftovers() {
    // If the directory does not exist, the iterator is simply at its end and there is nothing to
    // sweep.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
        const std::string name = entry.path().filename();
        if (!name.starts_with(kPrefix)) continue;
        // For "korvex-net-1234-567" the prefix is cut off and atoi reads 1234, stopping at the
        // hyphen.
        const pid_t owner = std::atoi(name.substr(kPrefix.size()).c_str());
        // Signal 0 delivers nothing and only tests whether the process exists, so namespaces of a
        // test run still in progress are kept.
        if (owner > 0 && ::kill(owner, 0) == 0) continue;
        ip({"netns", "delete", name});
    }
}

// A network namespace of this test with one veth pair up and no routes.
class TestNamespace {
public:
    TestNamespace() {
        std::random_device random;
        name_ = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(random() % 100000);
        made_ = ipOk({"netns", "add", name_});
        // The chain stops at the first step that fails, and made_ is then false. Both ends of the
        // pair are brought up because a veth end has no carrier while its peer is down.
        made_ = made_ && ipOk({"-n", name_, "link", "add", "kvx0", "type", "veth", "peer", "name", "kvx1"}) &&
                ipOk({"-n", name_, "link", "set", "kvx0", "up"}) && ipOk({"-n", name_, "link", "set", "kvx1", "up"});
    }
    ~TestNamespace() { ip({"netns", "delete", name_}); }

    bool made() const { return made_; }
    const std::string& name() const { return name_; }

    // Runs the function with this thread inside the namespace.
    template <class F>
    auto inside(F function) {
        // setns() moves just the calling thread, so the way back is opened through thread-self
        // before the switch. The function has to return a value, which is held until the thread is
        // home again.
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::setns(target, CLONE_NEWNET), 0);
        auto result = function();
        EXPECT_EQ(::setns(home, CLONE_NEWNET), 0);
        ::close(target);
        ::close(home);
        return result;
    }

    bool reachableNow() {
        return inside([] {
            // A netlink socket belongs to the namespace in which it is created, so it has to be
            // opened in here.
            const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
            auto routes = NetlinkRouteSource::dumpRoutes(socket);
            ::close(socket);
            EXPECT_TRUE(routes.has_value());
            return routes && NetlinkRouteSource::isReachable(*routes);
        });
    }

private:
    std::string name_;
    bool made_ = false;
};

class NetlinkRouteSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || ipPath().empty())
            KORVEX_PREREQUISITE_MISSING("needs root and iproute2 for network namespaces");
        // Runs after the prerequisite check, since deleting namespaces needs root and the ip tool.
        sweepLeftovers();
        namespace_ = std::make_unique<TestNamespace>();
        ASSERT_TRUE(namespace_->made()) << "cannot make a network namespace";
        foundation::DispatchQueue::installMainDriver(loop_);
    }
    void TearDown() override { namespace_.reset(); }

    std::shared_ptr<foundation::ManualRunLoop> loop_ = std::make_shared<foundation::ManualRunLoop>();
    std::unique_ptr<TestNamespace> namespace_;
};

TEST_F(NetlinkRouteSourceTest, FollowsTheKernelRoutesOfItsNamespace) {
    const std::string& ns = namespace_->name();
    std::vector<ReachabilityStatus> reports;
    ReachabilityMonitor monitor;
    // Sockets opened and threads started during this call stay in the namespace, so the monitor
    // goes on watching it after this thread has returned home.
    auto started = namespace_->inside(
        [&] { return monitor.startListening([&](ReachabilityStatus status) { reports.push_back(status); }); });
    ASSERT_TRUE(started.has_value()) << started.error().localizedDescription();
    // Returns the whole history, so each comparison also catches an extra or repeated report since
    // the last step.
    auto waitFor = [&](std::size_t count) {
        EXPECT_TRUE(loop_->runUntil([&] { return reports.size() >= count; }, 10s));
        return reports;
    };
    using enum ReachabilityStatus;

    // Only loopback and link-local routes: not reachable.
    EXPECT_EQ(waitFor(1), std::vector{notReachable});
    // A link-local route must not count as reachable. That it causes no report of its own is seen
    // at the next step, where the history holds exactly two entries.
    ASSERT_TRUE(ipOk({"-n", ns, "route", "add", "169.254.0.0/16", "dev", "kvx0"}));
    EXPECT_FALSE(namespace_->reachableNow());

    ASSERT_TRUE(ipOk({"-n", ns, "route", "add", "default", "dev", "kvx0"}));
    EXPECT_EQ(waitFor(2), (std::vector{notReachable, reachable}));
    ASSERT_TRUE(ipOk({"-n", ns, "route", "del", "default", "dev", "kvx0"}));
    EXPECT_EQ(waitFor(3), (std::vector{notReachable, reachable, notReachable}));

    // An IPv6 route to one prefix, with no default route present, is enough to count as reachable.
    ASSERT_TRUE(ipOk({"-n", ns, "-6", "route", "add", "2001:db8::/32", "dev", "kvx0"}));
    EXPECT_EQ(waitFor(4), (std::vector{notReachable, reachable, notReachable, reachable}));
    EXPECT_TRUE(monitor.isReachable());

    monitor.stopListening();
    ASSERT_TRUE(ipOk({"-n", ns, "-6", "route", "del", "2001:db8::/32", "dev", "kvx0"}));
    // Confirms that the route is really gone from the kernel, so the unchanged count of four below
    // means the stopped monitor stayed silent and not that nothing had changed.
    EXPECT_FALSE(namespace_->reachableNow());
    loop_->runUntilIdle();
    EXPECT_EQ(reports.size(), 4u);
}

}  // namespace
}  // namespace net
