/*
 * Exercises HostRoute against the kernel's own routing table, in a private network namespace built
 * for each test. The bodies run on a separate thread because unshare moves only the calling
 * thread, so the rest of the process keeps its network. A lookup result describes a route and is
 * also the handle that installs and deletes it, in the order lookup, replace, remove. The ip
 * tool's output serves as the independent witness of what the kernel holds.
 */
#include "HostRoute.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include "foundation/testing/Prerequisite.h"

namespace korvex {
namespace {

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
        ::pclose(pipe);
    }
    return out;
}

// Runs body on a thread of its own in a fresh network namespace with a veth
// link 10.9.0.1/24 whose default route leads through 10.9.0.254; the
// namespace goes away with the thread.
void inNamespace(const std::function<void()>& body) {
    // Carries the reason out of the thread, so it is acted on by the test's own thread after the
    // join. An empty string means the set-up worked.
    std::promise<std::string> skipped;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) return skipped.set_value("no network namespace (needs root)");
        // Both veth ends must be up before the link has a carrier. nodad skips duplicate address
        // detection, so the IPv6 address is usable at once.
        if (std::system("ip link set lo up && ip link add kx0 type veth peer name kx1 && ip link set kx1 up && ip link set kx0 up && "
                        "ip addr add 10.9.0.1/24 dev kx0 && ip -6 addr add fd00:9::1/64 dev kx0 nodad && "
                        "ip route add default via 10.9.0.254 dev kx0") != 0)
            return skipped.set_value("ip could not set the namespace up");
        // Each path through the thread sets the promise exactly once: a second set_value would
        // throw, and none at all would leave get() waiting.
        skipped.set_value({});
        body();
    }).join();
    if (auto reason = skipped.get_future().get(); !reason.empty()) KORVEX_PREREQUISITE_MISSING(reason);
}

TEST(HostRouteSystemTest, LooksUpPinsAndRemovesHostRoutes) {
    inNamespace([] {
        // Resolved inside the body, since kx0 exists only in this thread's namespace.
        const auto index = static_cast<int>(::if_nametoindex("kx0"));
        auto viaGateway = HostRoute::lookup("198.51.100.7");
        ASSERT_TRUE(viaGateway);
        EXPECT_EQ(viaGateway->family, AF_INET);
        EXPECT_EQ(viaGateway->interfaceIndex, index);
        ASSERT_TRUE(viaGateway->gateway);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, viaGateway->gateway->data(), text, sizeof text);
        EXPECT_STREQ(text, "10.9.0.254");
        EXPECT_FALSE(viaGateway->local || viaGateway->loopback);

        ASSERT_TRUE(viaGateway->replace());
        EXPECT_THAT(shell("ip route show 198.51.100.7"), ::testing::StartsWith("198.51.100.7 via 10.9.0.254 dev kx0"));
        // Pinned, it stays when the default route moves away.
        ASSERT_EQ(std::system("ip route replace default via 10.9.0.253 dev kx0"), 0);
        EXPECT_EQ(HostRoute::lookup("198.51.100.7"), viaGateway);
        ASSERT_TRUE(viaGateway->remove());
        EXPECT_EQ(shell("ip route show 198.51.100.7"), "");
        // The route is already gone, and a second removal reports that as false.
        EXPECT_FALSE(viaGateway->remove());

        // On the link itself: no gateway, scope link.
        auto onLink = HostRoute::lookup("10.9.0.20");
        ASSERT_TRUE(onLink);
        EXPECT_FALSE(onLink->gateway);
        ASSERT_TRUE(onLink->replace());
        EXPECT_THAT(shell("ip route show 10.9.0.20"), ::testing::StartsWith("10.9.0.20 dev kx0"));
        EXPECT_THAT(shell("ip route show 10.9.0.20"), ::testing::HasSubstr("scope link"));
        EXPECT_TRUE(onLink->remove());

        auto six = HostRoute::lookup("fd00:9::20");
        ASSERT_TRUE(six);
        EXPECT_EQ(six->family, AF_INET6);
        EXPECT_EQ(six->interfaceIndex, index);
        ASSERT_TRUE(six->replace());
        EXPECT_NE(shell("ip -6 route show fd00:9::20"), "");
        EXPECT_TRUE(six->remove());
    });
}

TEST(HostRouteSystemTest, LocalLoopbackAndNonAddresses) {
    inNamespace([] {
        auto own = HostRoute::lookup("10.9.0.1");
        ASSERT_TRUE(own);
        // The address belongs to kx0, not to lo, so it is local without being a 127.x address.
        EXPECT_TRUE(own->local);
        auto loop = HostRoute::lookup("127.0.0.1");
        ASSERT_TRUE(loop);
        EXPECT_TRUE(loop->local);
        EXPECT_TRUE(loop->loopback);
        // Only a complete numeric address is looked up: a name, an empty string and a valid
        // address with trailing text each give no result.
        EXPECT_FALSE(HostRoute::lookup("example.invalid"));
        EXPECT_FALSE(HostRoute::lookup(""));
        EXPECT_FALSE(HostRoute::lookup("10.9.0.1; reboot"));
    });
}

}  // namespace
}  // namespace korvex
