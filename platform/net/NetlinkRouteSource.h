#pragma once

// Reachability from the kernel's routing table over rtnetlink: reachable
// while the main table holds a unicast default route or a unicast route to a
// global address. Listens in the network namespace of the thread that starts it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/ReachabilitySource.h"

namespace net {

struct RouteEntry {
    int family = 0;  // AF_INET or AF_INET6
    std::uint32_t table = 0;
    int type = 0;  // RTN_*
    int destinationLength = 0;
    std::vector<std::uint8_t> destination{};  // empty for a default route
};

class NetlinkRouteSource final : public ReachabilitySource {
public:
    NetlinkRouteSource() = default;
    ~NetlinkRouteSource() override;
    NetlinkRouteSource(const NetlinkRouteSource&) = delete;
    NetlinkRouteSource& operator=(const NetlinkRouteSource&) = delete;

    foundation::Expected<void> start(Handler handler) override;
    void stop() override;

    static bool isReachable(const std::vector<RouteEntry>& routes);
    // The routes of the namespace that the socket lives in.
    static foundation::Expected<std::vector<RouteEntry>> dumpRoutes(int socket);

private:
    void run(Handler handler);

    std::mutex mutex_;
    std::thread thread_;
    int eventSocket_ = -1;
    int dumpSocket_ = -1;
    int wakeFd_ = -1;
};

}  // namespace net
