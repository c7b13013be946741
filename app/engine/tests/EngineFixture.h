/*
 * Gives engine tests a private world by replacing the process-wide defaults, keychain, bundle,
 * notification centre, analytics client and main queue in SetUp and clearing them in TearDown. A
 * test builds its input with sdkCountry() and record(), acts, calls settle() so that the SDK's
 * threads and then the main queue finish, and reads the outcome from posted() or the tracking
 * client. As the replaced objects are global, two fixtures cannot be active in one process at
 * once. A derived fixture calls the base SetUp first and the base TearDown last.
 */
#pragma once

// A real defaults file and bundle in a fresh folder, the in-memory keychain,
// a recording notification centre and analytics client, the manual run loop
// as the main queue, and a fresh SDK stand-in with a small scripted inventory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/KorvexVPNService.h"
#include "foundation/Bundle.h"
#include "foundation/DeferredStore.h"
#include "foundation/DispatchQueue.h"
#include "foundation/EventTracking.h"
#include "foundation/FileUtilities.h"
#include "foundation/ManualRunLoop.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "net/ReachabilityMonitor.h"

namespace korvex::test {

// Keeps the events passed to track() and ignores the other calls, including their callbacks, which
// are never run.
class RecordingTracking final : public EventTracking {
public:
    struct Tracked {
        std::string event;
        foundation::Dictionary properties;
    };
    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view) override {}
    void track(std::string_view event, std::optional<foundation::Dictionary> properties,
               std::optional<bool>) override {
        std::lock_guard lock(mutex_);
        // Missing properties are stored as an empty dictionary, so tests can look up keys without
        // checking for absence first.
        tracked_.push_back({std::string(event), properties.value_or(foundation::Dictionary{})});
    }
    void identify(std::string_view, bool, std::function<void()>) override {}
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()>) override {}

    // Returns copies in the order tracked, so the caller can read them without the lock. The
    // result is empty if the event never came.
    std::vector<Tracked> tracked(std::string_view event) {
        std::lock_guard lock(mutex_);
        std::vector<Tracked> out;
        for (auto& t : tracked_)
            if (t.event == event) out.push_back(t);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Tracked> tracked_;
};

// Reports one fixed state, as the kernel's routes would.
class FixedReachability final : public net::ReachabilitySource {
public:
    explicit FixedReachability(bool reachable) : reachable_(reachable) {}
    foundation::Expected<void> start(Handler handler) override {
        // Called once, before start() returns, and not kept, so no later change is ever reported.
        handler(reachable_);
        return {};
    }
    void stop() override {}

private:
    bool reachable_;
};

// The code fills country, iso_code and each city's country alike. Both lists exist even when the
// arguments are empty, which differs from a country without a list.
inline kelvosdk::KelvoCountry sdkCountry(std::string code, std::string name,
                                         std::vector<std::string> protocols,
                                         std::vector<std::pair<std::int64_t, std::string>> cities) {
    kelvosdk::KelvoCountry c;
    c.country = code;
    c.name = name;
    c.iso_code = code;
    c.protocols.emplace();
    for (auto& p : protocols) c.protocols->emplace_back(p);
    c.cities.emplace();
    for (auto& [id, cityName] : cities) {
        kelvosdk::KelvoCity city;
        city.cityId = id;
        city.name = cityName;
        city.country = code;
        // Derived from the city's id so that the two can be told apart: city 7 gets data centre
        // 70.
        city.data_centers =
            std::vector<kelvosdk::KelvoDatacenters>{{id * 10, "127.0.0.1", 0, std::nullopt}};
        c.cities->push_back(city);
    }
    c.dataCenters = std::vector<kelvosdk::KelvoDatacenters>{{1, "127.0.0.1", 0, std::nullopt}};
    return c;
}

// Without a code the id is used, so record("FR", "France") has code FR. A city record should pass
// its country's code, or its own id takes that place.
inline ServerPointer record(std::string id, std::string name, ServerType type = ServerType::Country,
                            std::string code = "") {
    return std::make_shared<Server>(id, name, type, code.empty() ? id : code);
}

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto pattern = (std::filesystem::temp_directory_path() / "korvex-engine-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // mkdtemp has by now put the real folder name into pattern.
        dir_ = pattern;
        loop_ = std::make_shared<foundation::ManualRunLoop>();
        // Work for the main queue waits until the test runs or advances this loop, which keeps
        // delays exact and independent of real time.
        foundation::DispatchQueue::installMainDriver(loop_);
        defaults_ = std::make_shared<foundation::UserDefaults>(dir_ / "defaults.plist");
        foundation::UserDefaults::setStandard(defaults_);
        keychainStore_ = std::make_shared<keychain::MemoryStore>();
        keychain::Keychain::setDefaultStore(keychainStore_);
        std::filesystem::create_directories(dir_ / "bundle");
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
            dir_ / "bundle",
            foundation::Dictionary{{"Application Bundle identifier", "com.korvexvpn.test"},
                                   {"Packet Tunnel Identifier", "com.korvexvpn.test.tunnel"},
                                   {"Packet Tunnel Group", "group.com.korvexvpn.test"},
                                   {"Wireguard Packet Tunnel Identifier", "com.korvexvpn.test.wg"},
                                   {"Data Store Version", 3}},
            std::vector<std::string>{}));
        center_ = std::make_shared<foundation::NotificationCenter>();
        foundation::NotificationCenter::setDefaultCenter(center_);
        // The empty name matches all notifications. The lock is needed because they may be posted
        // from other threads while a test reads the list.
        token_ = center_->addObserver("", [this](const foundation::Notification& n) {
            std::lock_guard lock(mutex_);
            posted_.push_back(n);
        });
        tracking_ = std::make_shared<RecordingTracking>();
        KorvexVPNService::installAnalytics(tracking_);
        ::setenv("KORVEX_SECRETS_FILE", (dir_ / "secrets.plist").c_str(), 1);

        kelvosdk::KelvoControl::reset();
        kelvosdk::KelvoControl::simulateDials();
        manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        control_ = std::make_unique<kelvosdk::KelvoControl>(manager_);
        control_->setInventory({});
    }

    void TearDown() override {
        // Pending work is finished first, while the objects that its callbacks look up are still
        // installed.
        kelvosdk::KelvoControl::drain();
        loop_->runUntilIdle();
        kelvosdk::KelvoControl::reset();
        KorvexVPNService::installReachability(nullptr);
        // The observer writes to this fixture, so it is released before the fixture goes.
        token_.reset();
        KorvexVPNService::installAnalytics(nullptr);
        foundation::NotificationCenter::setDefaultCenter(nullptr);
        foundation::UserDefaults::setStandard(nullptr);
        keychain::Keychain::setDefaultStore(nullptr);
        foundation::Bundle::setMain(nullptr);
        ::unsetenv("KORVEX_SECRETS_FILE");
        // Stores still queued would write into the folder while it goes.
        DeferredStore::flush();
        std::filesystem::remove_all(dir_);
    }

    void writeResource(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / "bundle" / name) << text;
    }

    // Writes to the path that SetUp put in KORVEX_SECRETS_FILE, readable and writable by the owner
    // only.
    void writeSecrets(foundation::Dictionary values) {
        auto bytes =
            foundation::PropertyList::encode(values, foundation::PropertyListFormat::XML).value();
        foundation::writeFileAtomically(dir_ / "secrets.plist", bytes, 0600).value();
        ::chmod((dir_ / "secrets.plist").c_str(), 0600);
    }

    // The networking client's monitor, reporting one fixed state.
    void setReachable(bool reachable) {
        auto monitor = std::make_shared<net::ReachabilityMonitor>(
            std::make_unique<FixedReachability>(reachable));
        // Listening starts before the monitor is installed, and the source reports during the
        // start, so the service does not meet a monitor that has yet to hear from it.
        ASSERT_TRUE(monitor->startListening([](net::ReachabilityStatus) {}).has_value());
        KorvexVPNService::installReachability(monitor);
    }

    // Lets the stand-in's threads finish, then runs what they handed the main queue.
    void settle() {
        // The order matters: running the loop first would leave behind the tasks that SDK threads
        // queue while they finish. A failure here ends settle() but not the test that called it.
        ASSERT_TRUE(kelvosdk::KelvoControl::drain());
        loop_->runUntilIdle();
    }

    // Copies the matching notifications in posting order, from SetUp or the last clearPosted()
    // onwards.
    std::vector<foundation::Notification> posted(std::string_view name) {
        std::lock_guard lock(mutex_);
        std::vector<foundation::Notification> out;
        for (auto& n : posted_)
            if (n.name == name) out.push_back(n);
        return out;
    }
    void clearPosted() {
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

    std::filesystem::path dir_;
    std::shared_ptr<foundation::ManualRunLoop> loop_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<keychain::MemoryStore> keychainStore_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    // Keeps the recording observer registered until it is reset.
    foundation::ObserverToken token_;
    std::shared_ptr<RecordingTracking> tracking_;
    std::shared_ptr<kelvosdk::KelvoManager> manager_;
    std::unique_ptr<kelvosdk::KelvoControl> control_;
    // Guards posted_.
    std::mutex mutex_;
    std::vector<foundation::Notification> posted_;
};

}  // namespace korvex::test
