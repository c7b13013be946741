#pragma once

// The WireGuard dialler's road in the lab: the lab's WireGuard server sits at
// 10.231.0.1:51820 in the server namespace, behind the client's default
// gateway; the network-extension service and its tunnels run in the client
// namespace; the peer route is served by the local backend's WireGuard route
// on loopback. Each test binary adds the lab's environment once.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "RecordingDelegate.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "kelvosdk/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/WireGuardDialer.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"
#include "support/backend/WireGuardRoutes.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"

namespace kelvosdk {

using namespace std::chrono_literals;

inline constexpr std::string_view LabDns = "10.9.9.9";

class WireGuardLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        if (!std::filesystem::exists("/usr/bin/wireguard-go")) {
            if (support::VpnLab::requiredByCi()) FAIL() << "needs wireguard-go";
            GTEST_SKIP() << "needs wireguard-go";
        }
        ASSERT_TRUE(lab()->startWireGuardServer());
        service_ = std::make_unique<support::LabService>(*lab(), lab()->work() / ("wg-run-" + std::to_string(counter()++)));
        auto started = service_->start();
        ASSERT_TRUE(started) << started.error().localizedDescription();

        server_.publicKey = lab()->wireGuardServerPublicKey();
        server_.endpointHost = std::string(support::VpnLab::ServerAddress);
        server_.endpointPort = support::VpnLab::WireGuardPort;
        server_.clientAddress = std::string(support::VpnLab::WireGuardClientAddress) + "/32";
        server_.allowedIPs = {"10.235.0.0/24"};
        server_.dns = {std::string(LabDns)};
        server_.username = std::string(support::VpnLab::Username);
        server_.password = std::string(support::VpnLab::Password);
        server_.addPeer = [](const std::string& key, const std::string& address) {
            return lab()->addWireGuardPeer(key, address);
        };
        backend_ = std::make_unique<support::LocalHttpsServer>(pki_.server());
        backend_->route("POST", std::string(support::wireGuardPeerPath),
                        [this](const support::RecordedRequest& request) {
                            std::lock_guard lock(mutex_);
                            return support::wireGuardPeerReply(server_, request);
                        });

        KelvoControl::reset();
        KelvoConfiguration configuration;
        configuration.appGroupIdentifier = "group.korvex.test";
        manager_ = KelvoManager::sharedInstanceWithKelvoConfiguration(configuration);
        delegate_ = std::make_shared<testing::RecordingDelegate>();
        manager_->setDelegate(delegate_);
        settings_.peerUrl = backend_->url(std::string(support::wireGuardPeerPath));
        settings_.extraCaFile = pki_.ca().certificate;
        settings_.keychainStore = keychain_;
        settings_.statisticsInterval = 200ms;
        settings_.keepalive = 1;
        settings_.handshakeTimeout = 8;
        // Short enough for a test, long enough that no healthy handshake goes stale
        // before the test stops the server.
        settings_.staleAfter = 6;
        manager_->setStateDidChangedHandler([this](std::int64_t state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        });
        manager_->setOnPacketsTransmitted([this](std::optional<std::uint64_t> received, std::optional<std::uint64_t> sent) {
            std::lock_guard lock(mutex_);
            received_ = received.value_or(0);
            sent_ = sent.value_or(0);
        });
        KelvoControl control(manager_);
        KelvoCountry country;
        country.country = "LB";
        country.name = "Lab";
        KelvoCity city;
        city.cityId = 7;
        city.name = "Lab city";
        city.country = "LB";
        city.data_centers = std::vector<KelvoDatacenters>{
            {support::VpnLab::DataCentre, std::string(support::VpnLab::ServerAddress), 0, "dc70.lab.test"}};
        country.cities = std::vector<KelvoCity>{city};
        control.setInventory({country});
        city_ = city;
    }

    void TearDown() override {
        manager_.reset();
        KelvoControl::reset();
        if (service_) {
            EXPECT_TRUE(service_->stop()) << "the tunnel ends with the manager that dialled it";
            service_.reset();
        }
        if (lab()) (void)lab()->stopWireGuardServer("KILL");
    }

    void connect() {
        manager_->setDialer(WireGuardDialer::make(settings_));
        manager_->setKelvoCredential(KelvoCredential(std::string(support::VpnLab::Username),
                                                     std::string(support::VpnLab::Password)));
        manager_->connectWithProperties(KelvoProperties::initWithCity(city_, KelvoProtocol("WireGuard")), {}, {});
    }

    bool heard(const std::string& name, std::size_t times = 1, std::chrono::milliseconds timeout = 30s) {
        return support::eventually(
            [&] {
                auto names = delegate_->names();
                return static_cast<std::size_t>(std::count(names.begin(), names.end(), name)) >= times;
            },
            timeout);
    }

    std::vector<std::int64_t> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }

    // The client's WireGuard devices: the tunnel's, named after its process.
    std::vector<std::string> devices() {
        auto out = lab()->ipInClient({"-o", "link", "show"}).output;
        std::vector<std::string> found;
        for (std::size_t at = out.find(": kvwg"); at != std::string::npos; at = out.find(": kvwg", at + 1))
            found.push_back(out.substr(at + 2, out.find(':', at + 2) - at - 2));
        return found;
    }

    static support::VpnLab* lab() { return support::VpnLabEnvironment::lab(); }
    static int& counter() { static int n = 0; return n; }

    support::TestPki pki_;
    std::unique_ptr<support::LocalHttpsServer> backend_;
    support::WireGuardServer server_;
    std::shared_ptr<keychain::MemoryStore> keychain_ = std::make_shared<keychain::MemoryStore>();
    WireGuardDialer::Settings settings_;
    std::unique_ptr<support::LabService> service_;
    std::shared_ptr<KelvoManager> manager_;
    std::shared_ptr<testing::RecordingDelegate> delegate_;
    KelvoCity city_;
    std::mutex mutex_;
    std::vector<std::int64_t> states_;
    std::uint64_t received_ = 0, sent_ = 0;
};

}  // namespace kelvosdk
