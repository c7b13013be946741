/*
 * Takes an engine test to the point where the listener is running and the notification list is
 * empty. SetUp fills in account, protocol, inventory and scripted location before it calls
 * initializeSDK, because that call acts on what is stored at that moment. Tests then trigger SDK
 * changes and read the posted states back through states(). TearDown removes the process-wide
 * pieces: listener, shared store and environment variable.
 */
#pragma once

// The engine fixture with a signed-in account whose VPN credential reached
// the SDK, the state listener installed as the SDK's delegate, and the local
// store of error texts in a real SQLite file of the test's own.

#include <cstdlib>

#include "EngineFixture.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "engine/StateListener.h"
#include "foundation/CoreDataService.h"

namespace korvex::test {

class ListenerFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Never the machine's own helper.
        std::filesystem::create_directories(dir_ / "run");
        ::setenv("KORVEX_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        CoreDataService::Configuration configuration;
        // Falls back to the working directory when the variable is not set.
        const char* data = std::getenv("KORVEX_DATA_DIR");
        configuration.modelPath = std::filesystem::path(data ? data : ".") / "KorvexVPN.momd";
        configuration.storePath = dir_ / "KorvexVPN.sqlite";
        // Returns the key as its own translation, so expected texts do not depend on a language
        // table.
        configuration.localizedString = [](std::string_view key) { return std::string(key); };
        CoreDataService::setShared(std::make_shared<CoreDataService>(std::move(configuration)));

        user_ = std::make_unique<User>(User::makeStandard());
        prefs_ = std::make_unique<PreservedPreferences>(PreservedPreferences::makeStandard());
        app_ = std::make_unique<AppPreferences>(AppPreferences::makeStandard());
        // Name, password and signed-in flag must all be in place before initializeSDK below; if
        // one is missing, no credential is handed to the SDK.
        user_->setVpnUsername("vpnuser");
        user_->setVpnPassword("vpn-password");
        user_->setStatus(User::Status::Active);
        user_->setLoggedIn(true);
        // Automatic choice is switched off so that the selected IKEv2 is what counts.
        prefs_->setAutomaticProtocol(false);
        prefs_->setSelectedProtocol(VPNProtocol::IKEv2);
        control_->setInventory(
            {sdkCountry("FR", "France", {"IKEV", "UDP", "WireGuard"}, {{1234, "Paris"}}),
             sdkCountry("DE", "Germany", {"IKEV", "UDP", "WireGuard"}, {{2001, "Berlin"}})});
        control_->answerRecommendedLocation(std::nullopt);
        Kelvo::initializeSDK(*user_);
        settle();
        // Set-up itself may count traffic and post notifications. Both are wiped last, so that a
        // test sees only what it causes.
        StateListener::resetTraffic();
        clearPosted();
    }

    void TearDown() override {
        EngineFixture::TearDown();
        // The current listener and the shared store outlive a fixture object, so they are dropped
        // here to keep them out of the next test.
        StateListener::replaceCurrent(nullptr);
        CoreDataService::setShared(nullptr);
        ::unsetenv("KORVEX_RUNTIME_DIR");
    }

    std::shared_ptr<Kelvo> makeKelvo() {
        return KorvexVPNService::makeKelvo(manager_, ErrorSender{}, KelvoDataFetcher::makeDefault(),
                                           User::makeStandard(), AppPreferences::makeStandard(),
                                           KorvexVPNService::makeEventTracker(),
                                           PreservedPreferences::makeStandard(), nullptr);
    }

    // Gives the posted states in posting order, so back() is the latest. The cast throws if a
    // notification carries another type, which fails the test at once.
    std::vector<Kelvo::ConnectionInfo> states() {
        std::vector<Kelvo::ConnectionInfo> out;
        for (auto& n : posted(KelvoNotificationName::KelvoVPNStateNotification))
            out.push_back(std::any_cast<Kelvo::ConnectionInfo>(n.object));
        return out;
    }

    static kelvosdk::KelvoConnectionDetails details(std::string country = "FR") {
        kelvosdk::KelvoConnectionDetails d;
        d.country = country;
        d.serverIp = "127.0.0.1";
        d.serverAddress = "fr1.example";
        d.protocol = kelvosdk::KelvoProtocol("IKEV");
        d.nasIdentifier = "nas-12340";
        d.connectionAttempts = 1;
        d.connectionMethod = "Connect";
        return d;
    }

    // Pointers because these can only be made in SetUp, after the base fixture has prepared the
    // storage they read. A derived fixture may replace them.
    std::unique_ptr<User> user_;
    std::unique_ptr<PreservedPreferences> prefs_;
    std::unique_ptr<AppPreferences> app_;
};

// Gives a marker text for a missing key and another for a value that is not text, so a failed
// comparison prints which of the two happened.
inline std::string text(const foundation::Dictionary& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return "<absent>";
    auto t = it->second.toText();
    return t ? *t : "<not text>";
}

}  // namespace korvex::test
