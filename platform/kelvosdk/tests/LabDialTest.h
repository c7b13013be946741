#pragma once

// The manager dialling the lab: the lab's servers sit at 10.231.0.1 in the
// server namespace; the network-extension service and its tunnels run in the
// client namespace. The inventory is one location whose data centre is the
// lab's server; the delegate's calls, the states and the traffic are recorded.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingDelegate.h"
#include "kelvosdk/Dialer.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/VpnLab.h"
#include "support/vpnlab/VpnLabEnvironment.h"

namespace kelvosdk {

class LabDialTest : public ::testing::Test {
protected:
    // A service of the lab's own for this test, in a run folder of its own.
    void startService(const std::string& runPrefix) {
        service_ = std::make_unique<support::LabService>(*lab(), lab()->work() / (runPrefix + std::to_string(counter()++)));
        auto started = service_->start();
        ASSERT_TRUE(started) << started.error().localizedDescription();
    }

    static KelvoConfiguration labConfiguration() {
        KelvoConfiguration configuration;
        configuration.appGroupIdentifier = "group.korvex.test";
        configuration.tunnelProviderBundleIdentifier = "com.korvex.KorvexPacketTunnel";
        return configuration;
    }

    // A manager made afresh, dialling through the dialer when one is given.
    void makeManager(const KelvoConfiguration& configuration, std::shared_ptr<Dialer> dialer,
                     const std::string& hostName = "dc70.lab.test") {
        manager_.reset();
        KelvoControl::reset();
        manager_ = KelvoManager::sharedInstanceWithKelvoConfiguration(configuration);
        delegate_ = std::make_shared<testing::RecordingDelegate>();
        manager_->setDelegate(delegate_);
        if (dialer) manager_->setDialer(std::move(dialer));
        manager_->setStateDidChangedHandler([this](std::int64_t state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        });
        manager_->setOnPacketsTransmitted([this](std::optional<std::uint64_t> received, std::optional<std::uint64_t> sent) {
            std::lock_guard lock(mutex_);
            received_ = received.value_or(0);
            sent_ = sent.value_or(0);
        });
        placeServer(hostName);
    }

    // The lab's only location, its server known by the name given; its data centre names its OpenVPN profile.
    void placeServer(const std::string& hostName,
                     const std::string& address = std::string(support::VpnLab::ServerAddress),
                     std::int64_t dataCentre = support::VpnLab::DataCentre) {
        KelvoCountry country;
        country.country = "LB";
        country.name = "Lab";
        KelvoCity city;
        city.cityId = 7;
        city.name = "Lab city";
        city.country = "LB";
        city.data_centers = std::vector<KelvoDatacenters>{{dataCentre, address, 0, hostName}};
        country.cities = std::vector<KelvoCity>{city};
        KelvoControl(manager_).setInventory({country});
        city_ = city;
    }

    void connect(KelvoProperties properties, const std::string& password = std::string(support::VpnLab::Password)) {
        manager_->setKelvoCredential(KelvoCredential(std::string(support::VpnLab::Username), password));
        manager_->connectWithProperties(std::move(properties), {}, {});
    }

    void TearDown() override {
        manager_.reset();
        KelvoControl::reset();
        if (!service_) return;
        EXPECT_TRUE(service_->stop()) << "the tunnel ends with the manager that dialled it";
        serviceStopped(*service_);
        service_.reset();
    }
    // What a fixture checks once the service has stopped.
    virtual void serviceStopped(const support::LabService&) {}

    bool heard(const std::string& name, std::size_t times = 1) { return heard(name, times, heardWithin_); }
    bool heard(const std::string& name, std::size_t times, std::chrono::milliseconds timeout) {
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

    // The lab's client-side processes whose command name starts so (names are cut at 15 characters).
    std::vector<pid_t> processes(std::string_view command) const {
        std::vector<pid_t> found;
        for (auto pid : lab()->clientProcesses())
            if (support::readTextFile("/proc/" + std::to_string(pid) + "/comm").starts_with(command)) found.push_back(pid);
        return found;
    }
    pid_t onlyProcess(std::string_view command) const {
        auto pids = processes(command);
        EXPECT_EQ(pids.size(), 1u) << command;
        return pids.size() == 1 ? pids.front() : -1;
    }
    // Never a pid of 0 or below: those signal a whole group, or every process.
    static bool sendSignal(pid_t pid, int number) { return pid > 0 && ::kill(pid, number) == 0; }

    static support::VpnLab* lab() { return support::VpnLabEnvironment::lab(); }
    static int& counter() {
        static int n = 0;
        return n;
    }

    std::chrono::milliseconds heardWithin_ = std::chrono::seconds(30);
    std::unique_ptr<support::LabService> service_;
    std::shared_ptr<KelvoManager> manager_;
    std::shared_ptr<testing::RecordingDelegate> delegate_;
    KelvoCity city_;
    std::mutex mutex_;
    std::vector<std::int64_t> states_;
    std::uint64_t received_ = 0, sent_ = 0;
};

}  // namespace kelvosdk
