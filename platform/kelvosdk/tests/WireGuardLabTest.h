#pragma once

// The WireGuard dialler's road in the lab: the lab's WireGuard server sits at
// 10.231.0.1:51820 in the server namespace, behind the client's default
// gateway; the network-extension service and its tunnels run in the client
// namespace; the peer route is served by the local backend's WireGuard route
// on loopback. Each test binary adds the lab's environment once.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "LabDialTest.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "kelvosdk/WireGuardDialer.h"
#include "support/LocalHttpsServer.h"
#include "support/TestPki.h"
#include "support/backend/WireGuardRoutes.h"
#include "support/vpnlab/VpnLabEnvironment.h"
#include "foundation/testing/Prerequisite.h"

namespace kelvosdk {

using namespace std::chrono_literals;

inline constexpr std::string_view LabDns = "10.9.9.9";

class WireGuardLabTest : public LabDialTest {
protected:
    void SetUp() override {
        KORVEX_REQUIRE_VPN_LAB();
        if (!std::filesystem::exists("/usr/bin/wireguard-go")) {
            KORVEX_PREREQUISITE_MISSING("needs wireguard-go");
        }
        ASSERT_TRUE(lab()->startWireGuardServer());
        startService("wg-run-");
        if (HasFatalFailure()) return;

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

        KelvoConfiguration configuration;
        configuration.appGroupIdentifier = "group.korvex.test";
        makeManager(configuration, nullptr);
        settings_.peerUrl = backend_->url(std::string(support::wireGuardPeerPath));
        settings_.extraCaFile = pki_.ca().certificate;
        settings_.keychainStore = keychain_;
        settings_.statisticsInterval = 200ms;
        settings_.keepalive = 1;
        settings_.handshakeTimeout = 8;
        // WireGuard rekeys every two minutes: a shorter limit would take a healthy
        // idle tunnel for a lost one. A lost server is seen by unanswered traffic.
        settings_.staleAfter = 180;
    }

    void TearDown() override {
        LabDialTest::TearDown();
        if (lab()) (void)lab()->stopWireGuardServer("KILL");
    }

    // Each connect makes its dialer from the settings as they are then.
    void connect() {
        manager_->setDialer(WireGuardDialer::make(settings_));
        LabDialTest::connect(KelvoProperties::initWithCity(city_, KelvoProtocol("WireGuard")));
    }

    // The client's WireGuard devices: the tunnel's, named after its process.
    std::vector<std::string> devices() {
        auto out = lab()->ipInClient({"-o", "link", "show"}).output;
        std::vector<std::string> found;
        for (std::size_t at = out.find(": kvwg"); at != std::string::npos; at = out.find(": kvwg", at + 1))
            found.push_back(out.substr(at + 2, out.find(':', at + 2) - at - 2));
        return found;
    }

    support::TestPki pki_;
    std::unique_ptr<support::LocalHttpsServer> backend_;
    support::WireGuardServer server_;
    std::shared_ptr<keychain::MemoryStore> keychain_ = std::make_shared<keychain::MemoryStore>();
    WireGuardDialer::Settings settings_;
};

}  // namespace kelvosdk
