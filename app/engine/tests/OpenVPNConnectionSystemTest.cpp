/*
 * Runs connect, redial and disconnect through a real OpenVPN tunnel and compares what the engine
 * reports with what the client namespace shows: device, route, resolver file and processes. SetUp
 * starts the service and installs the lab's country, account and protocol; a test then calls
 * connectToServer and waits in reaches(), which pumps the SDK queue and the main loop. As states
 * are read from the posted notifications, clearPosted() has to come before waiting for a later
 * phase. A derived fixture swaps the profile folder to send the same path through a scrambled
 * transport.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ListenerFixture.h"
#include "foundation/UserDefaultsCoding.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/ScrambleMirror.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using support::VpnLab;

// Registered while statics are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the object, and it must not be deleted here.
const auto* labEnvironment = ::testing::AddGlobalTestEnvironment(new support::VpnLabEnvironment);

// The engine never dials TCP (it hands the SDK TCP as excluded), so its road is UDP.
constexpr std::string_view Transport = "udp";

// The app's road over the real tunnel: the engine's connect, the SDK stand-in
// with its OpenVPN dialler (chosen, as in the app, by KORVEX_OPENVPN_PROFILES),
// the network-extension service and its tunnel program in the lab's client
// namespace, and openvpn servers in the lab's server namespace.
class OpenVPNConnectionSystemTest : public test::ListenerFixture, public ::testing::WithParamInterface<ServerType> {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        ::setenv("KORVEX_OPENVPN_PROFILES", profiles().c_str(), 1);
        ListenerFixture::SetUp();
        // The engine fixture simulates dials; this road dials for real.
        kelvosdk::KelvoControl::simulateDials(false);
        // Uses the same run directory that the base SetUp created and put in KORVEX_RUNTIME_DIR,
        // which is how the engine and the service come to meet. It therefore has to follow the
        // base SetUp.
        service_ = std::make_unique<support::LabService>(*lab(), dir_ / "run");
        auto started = service_->start();
        ASSERT_TRUE(started) << started.error().localizedDescription();

        auto country = labCountry();
        // The lab country goes to the SDK and into the engine's stored country list, so both sides
        // know the same server.
        control_->setInventory({country});
        setEncodedArray(*defaults_, std::optional(std::vector<kelvosdk::KelvoCountry>{country}),
                        "AppPreference.countries");
        app_->setOpenVPNSystemExtensionStatus(1);  // the tunnel extension is installed
        user_->setVpnUsername(std::string(VpnLab::Username));
        user_->setVpnPassword(std::string(VpnLab::Password));
        // Preferences are kept per VPN user.
        prefs_ = std::make_unique<PreservedPreferences>(PreservedPreferences::makeStandard());
        prefs_->setAutomaticProtocol(false);
        prefs_->setSelectedProtocol(VPNProtocol::UDP);
        // The base SetUp initialised the SDK with its own placeholder account. Running it again
        // hands over the lab's user name and password, which the server will check.
        Kelvo::initializeSDK(*user_);
        settle();
        clearPosted();
    }

    void TearDown() override {
        // Null when SetUp ended before the service was made. Otherwise the tunnel is taken down
        // and the SDK's work drained first, so that stop() can report a tunnel that failed to end.
        if (service_) {
            manager_->disconnectVPN();
            kelvosdk::KelvoControl::drain();
            EXPECT_TRUE(service_->stop()) << "no tunnel outlives its connection";
            service_.reset();
        }
        ::unsetenv("KORVEX_OPENVPN_PROFILES");
        // SetUp needs the lab for the profile folder before it reaches the base SetUp. Without a
        // lab the base fixture was never set up, and there is nothing for it to tear down.
        if (!lab()) return;
        ListenerFixture::TearDown();
    }

    static kelvosdk::KelvoCountry labCountry() {
        kelvosdk::KelvoCity city;
        city.cityId = 7;
        city.name = "Lab city";
        city.country = "LB";
        // The same data centre is listed under the city and, below, under the country, so
        // connecting by either one leads to the single lab server.
        city.data_centers =
            std::vector<kelvosdk::KelvoDatacenters>{{VpnLab::DataCentre, std::string(VpnLab::ServerAddress), 0, "dc70.lab.test"}};
        auto country = test::sdkCountry("LB", "Lab", {"UDP", "TCP"}, {});
        country.cities = std::vector<kelvosdk::KelvoCity>{city};
        country.dataCenters = city.data_centers;
        return country;
    }

    // Runs what the SDK's threads handed the main queue until the engine shows the state.
    bool reaches(KelvoConnectionState state) {
        // UnableToConnect also ends the wait, so a failed dial is reported at once and not after
        // 60 seconds. The comparison after the wait then decides the result, and it is reached
        // only when at least one state was posted, which keeps back() valid.
        return support::eventually(
            [&] {
                kelvosdk::KelvoControl::drain();
                loop_->runUntilIdle();
                auto all = states();
                return !all.empty() && (all.back().state == state ||
                                        all.back().state == KelvoConnectionState::UnableToConnect);
            },
            60s) &&
               states().back().state == state;
    }

    // Folds neighbouring repeats, as a state may be posted again with new details: Connecting,
    // Connecting, Connected gives Connecting, Connected. A state that comes back later is kept, so
    // a detour through another state still shows.
    std::vector<std::string> stateNames() {
        std::vector<std::string> names;
        for (auto& info : states()) {
            std::string name(caseName(info.state));
            if (!names.empty() && names.back() == name) continue;
            names.push_back(name);
        }
        return names;
    }

    static VpnLab* lab() { return support::VpnLabEnvironment::lab(); }
    // The folder of data-centre profiles the SDK stand-in dials with.
    virtual std::filesystem::path profiles() { return lab()->profileFolder(); }

    std::unique_ptr<support::LabService> service_;
};

TEST_P(OpenVPNConnectionSystemTest, ConnectsCarriesTrafficAndDisconnects) {
    const auto via = GetParam();
    // The record ids have to match labCountry(): 7 is its city id and LB its country code.
    auto server = via == ServerType::City ? test::record("7", "Lab city", ServerType::City, "LB")
                                               : test::record("LB", "Lab");
    // Collected in a list so that a completion called twice is noticed as well as one that never
    // came.
    std::vector<std::optional<foundation::Error>> completions;
    makeKelvo()->connectToServer(server, via == ServerType::City ? ConnectVia::City : ConnectVia::Country,
                                 SelectedInterfaceScreen::Location, ConnectionInitiatedBy::User,
                                 SelectedInterface::List, false, true,
                                 [&](std::optional<foundation::Error> error) { completions.push_back(error); });

    // The result is kept and checked after the completion, so that when a dial fails the error
    // text is printed before the less telling state.
    auto connected = reaches(KelvoConnectionState::Connected);
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_FALSE(completions[0]) << completions[0]->localizedDescription();
    ASSERT_TRUE(connected) << "the engine shows Connected, not " << ::testing::PrintToString(stateNames());
    EXPECT_EQ(stateNames(), (std::vector<std::string>{"Connecting", "Connected"}));
    auto updates = posted(StateListener::UpdateUI);
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(test::text(updates.back().userInfo, "ip"), VpnLab::ServerAddress);
    auto details = manager_->kelvoConnectionDetails();
    ASSERT_TRUE(details);
    ASSERT_TRUE(details->protocol);
    EXPECT_EQ(details->protocol->protocol, "UDP");

    auto address = lab()->ipInClient({"-4", "addr", "show", "dev", lab()->openvpnDevice()}).output;
    // The server may hand a later connection another address of its subnet.
    auto gateway = VpnLab::serverTunnelAddress(Transport);
    // Compares the subnet only: the gateway text is cut after its last dot, so a.b.c.1 becomes
    // 'a.b.c.', and the client's address must begin with that.
    EXPECT_NE(address.find("inet " + gateway.substr(0, gateway.rfind('.') + 1)), std::string::npos) << address;
    EXPECT_NE(lab()->ipInClient({"route", "show", "dev", lab()->openvpnDevice()}).output.find(VpnLab::PushedRoute),
              std::string::npos);
    EXPECT_TRUE(lab()->ping(VpnLab::serverTunnelAddress(Transport)));
    EXPECT_NE(support::readTextFile(service_->resolver()).find(VpnLab::PushedNameserver), std::string::npos);
    // Traffic figures arrive as notifications some time after the ping, so this keeps pumping both
    // queues until one of them shows bytes in both directions.
    EXPECT_TRUE(support::eventually([&] {
        kelvosdk::KelvoControl::drain();
        loop_->runUntilIdle();
        for (auto& n : posted(KelvoNotificationName::KelvoManagerTransmittedPackets)) {
            auto traffic = std::any_cast<Kelvo::DataTransmission>(n.object);
            if (traffic.bitsIn > 0 && traffic.bitsOut > 0) return true;
        }
        return false;
    })) << "the tunnel's traffic reaches the engine";

    // Without this the list would still start with Connecting and Connected, and the exact
    // comparison below would fail.
    clearPosted();
    manager_->disconnectVPN();
    ASSERT_TRUE(reaches(KelvoConnectionState::Disconnected));
    EXPECT_EQ(stateNames(), (std::vector<std::string>{"Disconnected"}));
    EXPECT_TRUE(states().back().manualDisconnection);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
    // The engine may show Disconnected before the tunnel program has finished cleaning up, so the
    // device and the processes are given time to go.
    EXPECT_TRUE(support::eventually([&] { return !lab()->hasOpenVPNDevice(); }, 20s)) << "the TUN goes";
    // The pushed name server must be gone and the file back to its first content, or name lookups
    // would still go to a server behind the closed tunnel.
    EXPECT_EQ(support::readTextFile(service_->resolver()), support::LabService::OriginalResolver);
    EXPECT_TRUE(support::eventually([&] { return lab()->clientProcesses().size() == 1; }, 20s))
        << "only the service is left in the namespace";
    EXPECT_TRUE(service_->leftovers().empty())
        << "the engine's private files are gone: " << ::testing::PrintToString(service_->leftovers());
}

// The server dies under a live tunnel: the engine shows the redial, and once a server
// answers again the same tunnel is back, Connected, carrying traffic.
TEST_F(OpenVPNConnectionSystemTest, AKilledServerIsRedialedUntilConnectedAgain) {
    makeKelvo()->connectToServer(test::record("LB", "Lab"), ConnectVia::Country, SelectedInterfaceScreen::Location,
                                 ConnectionInitiatedBy::User, SelectedInterface::List, false, true,
                                 [](std::optional<foundation::Error>) {});
    ASSERT_TRUE(reaches(KelvoConnectionState::Connected)) << ::testing::PrintToString(stateNames());
    ASSERT_TRUE(lab()->ping(VpnLab::serverTunnelAddress(Transport)));

    clearPosted();
    // A killed process cannot say goodbye to its client, so the client has to notice the loss by
    // itself.
    ASSERT_TRUE(lab()->stopServer(Transport, "KILL"));
    ASSERT_TRUE(reaches(KelvoConnectionState::Redialing)) << ::testing::PrintToString(stateNames());
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 4);
    // Started only after Redialing was seen; a server that came back sooner might hide the state
    // this test is about.
    ASSERT_TRUE(lab()->startServer(Transport));
    ASSERT_TRUE(reaches(KelvoConnectionState::Connected)) << ::testing::PrintToString(stateNames());
    // The exact list also rules out a Disconnected in between, which would mean that the tunnel
    // was given up and dialled anew.
    EXPECT_EQ(stateNames(), (std::vector<std::string>{"Redialing", "Connected"}));
    EXPECT_TRUE(lab()->hasOpenVPNDevice()) << "the same TUN carries the redialled tunnel";
    // Drops the traffic notifications posted so far, so that the figures found below come from
    // after the reconnect.
    clearPosted();
    EXPECT_TRUE(lab()->ping(VpnLab::serverTunnelAddress(Transport)));
    EXPECT_TRUE(support::eventually([&] {
        kelvosdk::KelvoControl::drain();
        loop_->runUntilIdle();
        for (auto& n : posted(KelvoNotificationName::KelvoManagerTransmittedPackets)) {
            auto traffic = std::any_cast<Kelvo::DataTransmission>(n.object);
            if (traffic.bitsIn > 0 && traffic.bitsOut > 0) return true;
        }
        return false;
    })) << "the redialled tunnel's traffic reaches the engine";
}

// The data centre's profile turns scramble on: the tunnel program's relay scrambles the
// transport, and a mirror in front of the server undoes it, as a scrambling server would.
class ScrambledConnectionSystemTest : public OpenVPNConnectionSystemTest {
protected:
    // Shared by the profile and the mirror, since both ends must use the same mask for the mirror
    // to undo what the relay did.
    static inline const Scramble Method{4, 11, "korvex mask"};

    std::filesystem::path profiles() override {
        auto folder = lab()->work() / "scrambled-profiles";
        std::filesystem::create_directories(folder);
        // Takes the lab's normal client profile and adds the scramble option and the mirror's
        // port. The stream is a temporary, so the file is closed and complete at the end of the
        // statement, before the SDK is told about the folder.
        std::ofstream(folder / ("nas-" + std::to_string(VpnLab::DataCentre) + ".ovpn"))
            << lab()->clientProfile() << "scramble obfuscate \"" << Method.mask << "\"\nport "
            << support::ScrambleMirror::Port << "\n";
        return folder;
    }
};

TEST_F(ScrambledConnectionSystemTest, ConnectsThroughTheTunnelProgramWithScrambleOn) {
    // Has to listen before the dial starts. It is a local object and is gone before TearDown,
    // which is why the test disconnects in its own body, while the mirror can still carry the
    // tunnel's last packets.
    support::ScrambleMirror mirror(lab()->name() + "s", Method, false);
    ASSERT_TRUE(mirror.listening());
    makeKelvo()->connectToServer(test::record("LB", "Lab"), ConnectVia::Country, SelectedInterfaceScreen::Location,
                                 ConnectionInitiatedBy::User, SelectedInterface::List, false, true,
                                 [](std::optional<foundation::Error>) {});
    ASSERT_TRUE(reaches(KelvoConnectionState::Connected)) << ::testing::PrintToString(stateNames());
    EXPECT_TRUE(lab()->hasOpenVPNDevice());
    EXPECT_TRUE(lab()->ping(VpnLab::serverTunnelAddress(Transport)));

    // Only the mirror's port leads to the server, and what crossed the link was scrambled:
    // undone, it is openvpn's first control packet (hard reset, client v2 or v3).
    auto wire = mirror.firstWirePacket();
    ASSERT_TRUE(wire.has_value());
    // Works on a copy because the unscrambling is done in place, and the raw packet is needed for
    // the comparison that follows.
    auto plain = *wire;
    scrambleBuffer(plain, Method, true);
    // If the bytes were the same, they would have crossed the link without being scrambled, and
    // the opcode check alone would not show it.
    EXPECT_NE(plain, *wire);
    ASSERT_FALSE(plain.empty());
    // OpenVPN keeps the opcode in the upper five bits of the first byte and the key id in the
    // lower three. A first byte of 0x38 gives 7, the version 2 reset, and 0x50 gives 10, the
    // version 3 reset.
    EXPECT_TRUE((plain[0] >> 3) == 7 || (plain[0] >> 3) == 10) << "opcode " << (plain[0] >> 3);
    EXPECT_TRUE(support::eventually([&] {
        kelvosdk::KelvoControl::drain();
        loop_->runUntilIdle();
        for (auto& n : posted(KelvoNotificationName::KelvoManagerTransmittedPackets)) {
            auto traffic = std::any_cast<Kelvo::DataTransmission>(n.object);
            if (traffic.bitsIn > 0 && traffic.bitsOut > 0) return true;
        }
        return false;
    })) << "the scrambled tunnel's traffic reaches the engine";

    manager_->disconnectVPN();
    ASSERT_TRUE(reaches(KelvoConnectionState::Disconnected));
    EXPECT_TRUE(support::eventually([&] { return !lab()->hasOpenVPNDevice(); }, 20s)) << "the TUN goes";
    EXPECT_TRUE(service_->leftovers().empty())
        << "the engine's private files are gone: " << ::testing::PrintToString(service_->leftovers());
}

// Runs the TEST_P case once by country and once by city. The TEST_F cases, including the scrambled
// one, are not multiplied by this.
INSTANTIATE_TEST_SUITE_P(Roads, OpenVPNConnectionSystemTest, ::testing::Values(ServerType::Country, ServerType::City),
                         [](const auto& info) { return info.param == ServerType::City ? "ByCity" : "ByCountry"; });

}  // namespace
}  // namespace korvex
