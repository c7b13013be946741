/*
 * Asks the manager for optimised countries and cities and checks both shapes of the answer:
 * measured lists, then no lists and an error. A listener on a loopback port gives the measurement
 * something real to reach, and its port goes to the manager with the inventory. The requests only
 * start the work, so KelvoControl::drain has to return before the captured answers are read.
 */
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace kelvosdk {
namespace {

// Nothing accepts here: the kernel completes a TCP handshake for a listening socket by itself, up
// to the backlog, which is enough for a connect to succeed.
class Listener final {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the kernel picks a free one and parallel runs do not
        // collide.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        // Reads back the port the kernel chose; it arrives in network byte order.
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The SDK's full answer: the list or, when the request failed, no list and the error, on a thread of its own.
TEST(LatencyAnswerTest, AnswersWithTheMeasuredListOrWithoutOne) {
    KelvoControl::reset();
    auto manager = KelvoManager::sharedInstanceWithKelvoConfiguration({});
    KelvoControl control(manager);
    Listener listener;
    control.setInventory({}, listener.port());

    KelvoCountry country;
    country.country = "FR";
    // A listener that answers, and an address nothing listens on: a failure, never a guess.
    country.dataCenters = std::vector<KelvoDatacenters>{{1, "127.0.0.1", 0, {}}, {2, "127.0.4.1", 0, {}}};
    KelvoCity refused{7, "Lyon", "FR", std::vector<KelvoDatacenters>{{3, "127.0.4.2", 0, {}}}, 0};

    struct Seen {
        std::optional<std::vector<KelvoCountry>> countries;
        std::optional<std::vector<KelvoCity>> cities;
        std::optional<foundation::Error> error;
        std::thread::id thread;
    };
    // The callbacks write here by reference from another thread, so it must outlive them and stay
    // unread until drain returns.
    Seen seen;
    manager->getOptimizedCountries({country}, KelvoManager::CountriesAnswer([&](auto list, auto error) {
                                       seen.countries = list;
                                       seen.error = error;
                                       seen.thread = std::this_thread::get_id();
                                   }));
    manager->getOptimizedCities({refused}, KelvoManager::CitiesAnswer([&](auto list, auto) { seen.cities = list; }));
    ASSERT_TRUE(KelvoControl::drain());
    ASSERT_TRUE(seen.countries);
    EXPECT_FALSE(seen.error);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    // The second data centre's 0 means no measurement and does not pull the country's own figure
    // down to 0.
    EXPECT_GE((*seen.countries)[0].latency, 1);
    EXPECT_EQ((*(*seen.countries)[0].dataCenters)[1].latency, 0);
    ASSERT_TRUE(seen.cities);
    EXPECT_EQ((*seen.cities)[0].latency, 0);

    control.failLatencies(foundation::Error("KelvoSDK", 5500, "no latencies"));
    // Emptied so that lists left from the first round cannot pass for answers of the second.
    seen = {};
    manager->getOptimizedCountries({country}, KelvoManager::CountriesAnswer([&](auto list, auto error) {
                                       seen.countries = list;
                                       seen.error = error;
                                   }));
    manager->getOptimizedCities({refused}, KelvoManager::CitiesAnswer([&](auto list, auto) { seen.cities = list; }));
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_FALSE(seen.countries);
    EXPECT_FALSE(seen.cities);
    ASSERT_TRUE(seen.error);
    EXPECT_EQ(seen.error->code, 5500);
    control.clearScripts();
    KelvoControl::reset();
}

}  // namespace
}  // namespace kelvosdk
