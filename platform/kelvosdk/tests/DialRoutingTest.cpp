/*
 * Checks which transport a connection request dials, what the manager tries next when a dial
 * fails, and what the delegate and the kill switch's rules show afterwards. Small builders make
 * the requests, and the fixture's connect() hands them to the manager and drains the queue. The
 * tests then read the dials from KelvoControl, or from FailingTransports where a test installs
 * that dialer, and compare them with status, details and delegate calls. KelvoControl, the shared
 * manager and FirewallManager hold state between cases. So loops that need a clean start reset
 * first, switch simulation back on and build a new manager before connecting.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "RecordingDelegate.h"
#include "kelvosdk/DialRouting.h"
#include "kelvosdk/FirewallManager.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/OpenVPNDialer.h"

namespace kelvosdk {
namespace {

using testing::RecordingDelegate;
namespace fs = std::filesystem;

// One country with one city and one data centre at 127.0.0.7. The centre's tags 0 and 7 are the
// two quick() asks for, so a quick connect has a server to match; changing one side needs the same
// change on the other.
KelvoCountry labCountry() {
    KelvoCountry c;
    c.country = "LB";
    c.name = "Lab";
    KelvoCity city;
    city.cityId = 7;
    city.country = "LB";
    KelvoDatacenters centre{70, std::string("127.0.0.7"), 0, "dc70"};
    centre.tags = std::vector<std::int64_t>{0, 7};
    city.data_centers = std::vector<KelvoDatacenters>{centre};
    c.cities = std::vector<KelvoCity>{city};
    return c;
}

// What the app's requests look like: automatic protocol, a protocol chosen by
// hand (fallback off fills all three slots), quick connect, a dedicated host.
KelvoProperties automatic() {
    // An empty KelvoProtocol names no transport, which leaves the choice to the manager.
    auto p = KelvoProperties::initWithCountry(labCountry(), KelvoProtocol());
    p.setUseLastSuccessfulDialedProtocol(true);
    return p;
}
// With fallback on, only the first slot is filled and the manager's own order supplies the rest:
// byHand("UDP", true) goes on to TCP when UDP fails, while byHand("UDP") stops after UDP.
KelvoProperties byHand(const std::string& slug, bool fallback = false) {
    auto p = KelvoProperties::initWithCountry(labCountry(), KelvoProtocol());
    p.setProtocol(KelvoProtocol(slug));
    if (!fallback) {
        p.setSecondaryProtocol(KelvoProtocol(slug));
        p.setTertiaryProtocol(KelvoProtocol(slug));
    }
    p.setEnableProtocolSwitch(fallback);
    return p;
}
KelvoProperties quick() {
    return KelvoProperties::initWithProtocol(KelvoProtocol("IPSEC"), {KelvoSmartConnectTag(0), KelvoSmartConnectTag(7)});
}
KelvoProperties dedicated(const std::string& host) {
    return KelvoProperties::initWithDedicatedHostName(host, KelvoProtocol("IKEV"));
}

// Fails the transports it is told to and answers the others.
class FailingTransports final : public Dialer {
public:
    explicit FailingTransports(std::vector<std::string> failing) : failing_(std::move(failing)) {}
    // Answers before returning, on the caller's thread. The lock is released before done runs, so
    // a completion that leads straight to the next dial can enter here again without deadlocking
    // on mutex_.
    void dial(const DialTarget& t, std::function<void(foundation::Expected<void>)> done) override {
        {
            std::lock_guard lock(mutex_);
            dialled_.push_back(t.protocolSlug);
        }
        // failing_ is not changed after construction, so reading it needs no lock.
        if (std::find(failing_.begin(), failing_.end(), t.protocolSlug) != failing_.end())
            done(foundation::fail(foundation::Error("KelvoSDK", 5100, "no answer")));
        else done({});
    }
    void hangUp() override {}
    // Returns a copy made under the lock, so the caller can compare it while dials may still be
    // arriving.
    std::vector<std::string> dialled() const {
        std::lock_guard lock(mutex_);
        return dialled_;
    }

private:
    std::vector<std::string> failing_;
    mutable std::mutex mutex_;
    std::vector<std::string> dialled_;
};

class DialRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place with the name it created.
        char pattern[] = "/tmp/kvx-routing-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        ::setenv("KORVEX_RUNTIME_DIR", runtime_.c_str(), 1);
        ::unsetenv("KORVEX_OPENVPN_PROFILES");
        // Reset comes before simulateDials(), and both before the manager is made, so no dial or
        // setting from an earlier test reaches this one. The loops below repeat the same order.
        KelvoControl::reset();
        KelvoControl::simulateDials();
        manager = KelvoManager::sharedInstanceWithKelvoConfiguration(KelvoConfiguration{});
        delegate = std::make_shared<RecordingDelegate>();
        manager->setDelegate(delegate);
        control = std::make_unique<KelvoControl>(manager);
        control->setInventory({labCountry()});
        control->setLatency("127.0.0.7", 5);
        manager->setKelvoCredential(KelvoCredential("user", "secret"));
        // Lets work queued by the setters finish, so a test starts with inventory, latency and
        // credential in place.
        ASSERT_TRUE(KelvoControl::drain());
    }
    void TearDown() override {
        KelvoControl::reset();
        KelvoControl::simulateDials(false);
        ::unsetenv("KORVEX_RUNTIME_DIR");
        // The error_code form does not throw, so a folder that cannot be removed does not end the
        // test in an exception.
        std::error_code ec;
        fs::remove_all(runtime_, ec);
    }

    // Connects, waits, and hangs up again when connected.
    void connect(const KelvoProperties& properties) {
        // The connection stays up on return, so tests that connect call disconnectVPN()
        // themselves. The completion handlers are empty because results are read from the delegate
        // and the status. A failed ASSERT here ends this helper, not the calling test.
        manager->connectWithProperties(properties, {}, {});
        ASSERT_TRUE(KelvoControl::drain());
    }

    fs::path runtime_;
    std::shared_ptr<KelvoManager> manager;
    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<KelvoControl> control;
};

// Each request must lead to one dial, over the protocol it names or, for the automatic choice,
// over IKEV.
TEST_F(DialRoutingTest, EachRequestDialsTheProtocolItAsksFor) {
    struct Case {
        const char* what;
        KelvoProperties properties;
        std::string dialled;
    };
    const Case cases[] = {
        {"automatic protocol", automatic(), "IKEV"},
        {"quick connect", quick(), "IPSEC"},
        {"dedicated host", dedicated("127.0.0.9"), "IKEV"},
        {"IKEv2 by hand", byHand("IKEV"), "IKEV"},
        {"IPSec by hand", byHand("IPSEC"), "IPSEC"},
        {"WireGuard by hand", byHand("WireGuard"), "WireGuard"},
        {"OpenVPN TCP by hand", byHand("TCP"), "TCP"},
        {"OpenVPN UDP by hand", byHand("UDP"), "UDP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The dial count below is 1 on each pass, so the record of the previous case must not
        // carry over.
        KelvoControl::reset();
        KelvoControl::simulateDials();
        manager = KelvoManager::sharedInstanceWithKelvoConfiguration(KelvoConfiguration{});
        manager->setDelegate(delegate = std::make_shared<RecordingDelegate>());
        KelvoControl(manager).setInventory({labCountry()});
        manager->setKelvoCredential(KelvoCredential("user", "secret"));
        connect(c.properties);
        auto dials = KelvoControl::dialled();
        ASSERT_EQ(dials.size(), 1u);
        EXPECT_EQ(dials[0].protocolSlug, c.dialled);
        EXPECT_TRUE(dials[0].password.empty()) << "the control never holds the secret";
        EXPECT_EQ(manager->getCurrentVPNStatus(), 3);
        EXPECT_EQ(manager->kelvoConnectionDetails()->protocol->protocol, c.dialled);
        manager->disconnectVPN();
        ASSERT_TRUE(KelvoControl::drain());
    }
}

// The automatic order is IKEV, UDP, TCP, WireGuard, IPSEC. A request that allows switching walks
// on from its own protocol until one answers; the others stop after the first failure.
TEST_F(DialRoutingTest, AFailedDialFallsThroughInTheSdkOrderOnlyWhereTheProtocolSwitchAllows) {
    struct Case {
        const char* what;
        KelvoProperties properties;
        std::vector<std::string> failing;
        std::vector<std::string> dialled;
        // Without a value, nothing answers: the status must be 1 and the delegate's last call
        // dialError.
        std::optional<std::string> connectedOver;
    };
    const Case cases[] = {
        {"automatic protocol, IKE server down", automatic(), {"IKEV"}, {"IKEV", "UDP"}, "UDP"},
        {"automatic protocol, UDP lost too", automatic(), {"IKEV", "UDP"}, {"IKEV", "UDP", "TCP"}, "TCP"},
        {"automatic protocol, nothing answers", automatic(), {"IKEV", "UDP", "TCP", "WireGuard", "IPSEC"},
         {"IKEV", "UDP", "TCP", "WireGuard", "IPSEC"}, std::nullopt},
        {"IKEv2 by hand, fallback on", byHand("IKEV", true), {"IKEV"}, {"IKEV", "UDP"}, "UDP"},
        {"IKEv2 by hand, fallback off", byHand("IKEV"), {"IKEV"}, {"IKEV"}, std::nullopt},
        {"UDP by hand, fallback on", byHand("UDP", true), {"UDP"}, {"UDP", "TCP"}, "TCP"},
        {"UDP by hand, fallback off", byHand("UDP"), {"UDP"}, {"UDP"}, std::nullopt},
        {"quick connect", quick(), {"IPSEC"}, {"IPSEC"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh manager: the automatic protocol starts from the last protocol that connected.
        KelvoControl::reset();
        KelvoControl::simulateDials();
        manager = KelvoManager::sharedInstanceWithKelvoConfiguration(KelvoConfiguration{});
        manager->setDelegate(delegate = std::make_shared<RecordingDelegate>());
        KelvoControl(manager).setInventory({labCountry()});
        manager->setKelvoCredential(KelvoCredential("user", "secret"));
        auto dialer = std::make_shared<FailingTransports>(c.failing);
        // Takes the place of the simulated dials, so the order is read from this object and not
        // from KelvoControl::dialled().
        manager->setDialer(dialer);
        connect(c.properties);
        EXPECT_EQ(dialer->dialled(), c.dialled);
        EXPECT_EQ(manager->getCurrentVPNStatus(), c.connectedOver ? 3 : 1);
        if (c.connectedOver) {
            EXPECT_EQ(manager->kelvoConnectionDetails()->protocol->protocol, *c.connectedOver);
            // Failed dials count as attempts too. With IKEV and UDP failing, the list is IKEV,
            // UDP, TCP and connectionAttempts is 3.
            EXPECT_EQ(manager->kelvoConnectionDetails()->connectionAttempts, static_cast<std::int64_t>(c.dialled.size()));
        } else {
            EXPECT_EQ(delegate->names().back(), "dialError");
        }
        manager->disconnectVPN();
        ASSERT_TRUE(KelvoControl::drain());
    }
    // Takes the last case's dialer off the manager before the fixture is torn down.
    manager->setDialer(nullptr);
}

TEST_F(DialRoutingTest, TheKillSwitchAllowsTheAddressReallyDialled) {
    // A host name rather than an address, so the address dialled and the name asked for differ and
    // the rules can be checked for the right one.
    connect(dedicated("localhost"));
    auto dials = KelvoControl::dialled();
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_TRUE(dials[0].serverIp == "127.0.0.1" || dials[0].serverIp == "::1") << dials[0].serverIp;
    EXPECT_EQ(dials[0].serverAddress, "localhost");

    bool done = false;
    // With no address or protocol given, the rules follow the server noted from the dial. The
    // answer itself is ignored, since the test needs just the completion and the rule text. The
    // flag is captured by reference, so the drain must come before it is read.
    FirewallManager::shared().enableFirewall("", "", [&](bool) { done = true; });
    ASSERT_TRUE(KelvoControl::drain());
    EXPECT_TRUE(done);
    auto rules = FirewallManager::shared().lastRuleText();
    ASSERT_TRUE(rules);
    EXPECT_NE(rules->find(dials[0].serverIp), std::string::npos) << *rules;
    EXPECT_EQ(rules->find("localhost"), std::string::npos) << "a name in the rules allows nothing";
    // A dedicated host dials IKEv2: its UDP ports to the server, and charon's own TUN.
    EXPECT_EQ(dials[0].protocolSlug, "IKEV");
    EXPECT_NE(rules->find("proto udp from any to " + dials[0].serverIp + " port { 500 4500 }"), std::string::npos) << *rules;
    EXPECT_NE(rules->find("pass quick on ipsec* all"), std::string::npos) << *rules;

    manager->disconnectVPN();
    ASSERT_TRUE(KelvoControl::drain());
    // The .invalid domain is reserved and never resolves, so this fails at the name lookup.
    // Nothing is reset in between: the count of 1 below is still the localhost dial.
    connect(dedicated("no-such-host.invalid"));
    EXPECT_EQ(KelvoControl::dialled().size(), 1u) << "a name without an address is not dialled";
    ASSERT_EQ(delegate->names().back(), "dialError");
    EXPECT_EQ(delegate->calls().back().error->code, codeOf(SdkErrorCode::connectionFailed)) << "unresolved, not malformed";
}

TEST_F(DialRoutingTest, WithoutTheSimulationADialNeedsTheServiceAndNeverReportsAConnection) {
    // Undoes what SetUp switched on, so the requests go to the real dialers. The runtime folder is
    // new and empty, so no service is found there.
    KelvoControl::simulateDials(false);
    for (const auto& properties : {automatic(), quick(), dedicated("127.0.0.9"), byHand("TCP")}) {
        connect(properties);
        // The WireGuard dial, last but one of the automatic order, looks for the service off the queue.
        for (int i = 0; i < 500 && manager->getCurrentVPNStatus() != 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(KelvoControl::drain());
        }
        EXPECT_EQ(manager->getCurrentVPNStatus(), 1);
        ASSERT_EQ(delegate->names().back(), "dialError");
        auto error = delegate->calls().back().error;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, OpenVPNDialer::ServiceMissingCode);
        EXPECT_NE(error->localizedDescription().find("sudo scripts/install-services"), std::string::npos);
    }
    auto names = delegate->names();
    // One delegate serves the four requests, so this count covers the whole loop.
    EXPECT_EQ(std::count(names.begin(), names.end(), "connect"), 0);
    EXPECT_TRUE(KelvoControl::dialled().empty());
}

}  // namespace
}  // namespace kelvosdk
