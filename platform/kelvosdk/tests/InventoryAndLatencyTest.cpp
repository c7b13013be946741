/*
 * Checks the bundled country list, the JSON round trip of a country, and latency measurement, both
 * called directly and through the manager's optimized lists. Direct probes connect to a loopback
 * listener, while the manager test mixes such a connect with answers scripted per address. A
 * latency of 0 stands for a failed measurement, so a success has to be at least 1. The manager
 * answers through callbacks, which are read after KelvoControl::drain().
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "kelvosdk/Inventory.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/LatencyProbe.h"

namespace kelvosdk {
namespace {

// A listening socket on loopback, so a probe connects for real.
class LoopbackListener final {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero here, so bind takes a free one from the kernel and getsockname reads
        // back which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_;
};

// Borrows a free port from a listener that is closed on return, so a connect to it is refused at
// once instead of running into the timeout.
std::uint16_t closedPort() {
    LoopbackListener l;
    return l.port();  // closed once l goes
}

TEST(InventoryTest, BundledInventoryIsLargeAndStaysOnLoopback) {
    auto inventory = Inventory::bundled();
    ASSERT_GE(inventory.countries.size(), 60u);
    std::size_t cities = 0;
    std::set<std::string> codes;
    std::regex iso("[A-Z]{2}");
    for (auto& country : inventory.countries) {
        ASSERT_TRUE(country.country && country.name && country.iso_code && country.cities && country.protocols);
        EXPECT_TRUE(std::regex_match(*country.iso_code, iso)) << *country.iso_code;
        // insert reports false for a code already in the set, so a country listed twice fails
        // here.
        EXPECT_TRUE(codes.insert(*country.country).second);
        for (auto& city : *country.cities) {
            ++cities;
            EXPECT_EQ(city.country, country.country);
            ASSERT_TRUE(city.data_centers);
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            for (auto& dc : *city.data_centers) EXPECT_EQ(dc.ip->rfind("127.", 0), 0u) << *dc.ip;
        }
        for (auto& p : *country.protocols) EXPECT_EQ(p.name, KelvoProtocol::nameForSlug(*p.protocol));
    }
    EXPECT_GE(cities, 300u);
}

TEST(LocationTypesTest, JsonKeepsAbsentListsAbsent) {
    KelvoCountry c;
    c.country = "US";
    // One list is present but empty and dataCenters is left unset; the round trip must keep the
    // two apart.
    c.cities = std::vector<KelvoCity>{};
    auto back = decodeCountry(encodeCountry(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    EXPECT_TRUE(back->cities && back->cities->empty());
    EXPECT_FALSE(back->dataCenters);
    EXPECT_FALSE(decodeCountry(R"({"country": 5})"));
    EXPECT_FALSE(decodeCountry("not json"));
}

TEST(LatencyProbeTest, ConnectsOrReportsZero) {
    LoopbackListener listener;
    EXPECT_GE(measureLatency("127.0.0.1", listener.port(), std::chrono::milliseconds(500)), 1);
    EXPECT_EQ(measureLatency("127.0.0.1", closedPort(), std::chrono::milliseconds(500)), 0);
    EXPECT_EQ(measureLatency("not-an-address", listener.port(), std::chrono::milliseconds(500)), 0);
}

TEST(LatencyProbeTest, OptimizedListsTakeTheBestDataCentre) {
    KelvoControl::reset();
    auto manager = KelvoManager::sharedInstanceWithKelvoConfiguration({});
    KelvoControl control(manager);
    LoopbackListener listener;
    control.setInventory({}, listener.port());
    control.setLatency("127.0.0.9", 0);   // scripted failure
    control.setLatency("127.0.0.8", 25);  // scripted answer

    KelvoCountry measured;
    measured.country = "FR";
    measured.dataCenters = std::vector<KelvoDatacenters>{{1, "127.0.0.9", 0, {}}, {2, "127.0.0.8", 0, {}}};
    KelvoCountry unmeasurable;
    unmeasurable.country = "DE";
    unmeasurable.dataCenters = std::vector<KelvoDatacenters>{{3, "127.0.0.9", 0, {}}};
    // This address has no scripted latency, so it is measured against the listener.
    KelvoCity real{7, "Lyon", "FR", std::vector<KelvoDatacenters>{{4, "127.0.0.1", 0, {}}}, 0};

    std::vector<KelvoCountry> countries;
    std::vector<KelvoCity> cities;
    manager->getOptimizedCountries({measured, unmeasurable}, [&](auto answer) { countries = answer; });
    manager->getOptimizedCities({real}, [&](auto answer) { cities = answer; });
    ASSERT_TRUE(KelvoControl::drain());
    ASSERT_EQ(countries.size(), 2u);
    // The failed 0 must not win as the smallest number: of 0 and 25 the country takes 25.
    EXPECT_EQ(countries[0].latency, 25);
    EXPECT_EQ((*countries[0].dataCenters)[0].latency, 0);
    EXPECT_EQ(countries[1].latency, 0);
    ASSERT_EQ(cities.size(), 1u);
    EXPECT_GE(cities[0].latency, 1);
    KelvoControl::reset();
}

}  // namespace
}  // namespace kelvosdk
