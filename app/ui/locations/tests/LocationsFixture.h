#pragma once

// A real widget tree under a manual main loop, a defaults file and the in-memory
// keychain in a temporary home, the app's resources, and the SDK stand-in with a
// small inventory whose data centres are probed on loopback.

#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/EventTracker.h"
#include "foundation/EventTracking.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "kelvosdk/testing/KelvoControl.h"
#include "locations/CountriesModel.h"
#include "support/TempHome.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvex::test {

// Analytics that any thread may track into: the inventory tracks on the SDK's threads.
class LockedRecorder final : public EventTracking {
public:
    struct Tracked {
        std::string event;
        foundation::Dictionary properties;
    };
    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view) override {}
    void track(std::string_view event, std::optional<foundation::Dictionary> properties, std::optional<bool>) override;
    void identify(std::string_view, bool, std::function<void()>) override {}
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()>) override {}

    std::vector<Tracked> tracked() const;
    // The text property of the last event of that name; empty when none.
    std::string last(const std::string& event, const std::string& key) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Tracked> tracked_;
};

struct CityFixture {
    std::int64_t id;
    std::string name;
    std::string ip;
};

class LocationsFixture : public appkit::testing::QtTestCase {
protected:
    LocationsFixture();
    ~LocationsFixture() override;

    // A country of the stand-in's inventory, offering every protocol, with one data centre at ip.
    static kelvosdk::KelvoCountry country(const std::string& code, const std::string& name, const std::string& ip,
                                          const std::vector<CityFixture>& cities = {});
    // FR (measured on a loopback listener), DE (40 ms, scripted), BR, NO, US (failed probes).
    std::vector<kelvosdk::KelvoCountry> standardCountries() const;
    void useStandardInventory();
    // The standard countries and Lab, whose one city is Lab City: "lab" finds a country and a city.
    std::vector<kelvosdk::KelvoCountry> labCountries() const;
    void useInventory(std::vector<kelvosdk::KelvoCountry> countries);
    std::unique_ptr<CountriesModel> makeModel(bool enablePing);
    // Tells the stand-in's manager it has a delegate, which the favourite star needs.
    void initializeSDK();
    // Lets the stand-in's threads finish, then runs what they handed the main queue.
    void settle();
    std::size_t postedCount(const std::string& name) const;
    static ServerPointer find(const std::optional<std::vector<ServerPointer>>& list, const std::string& id);
    static std::vector<std::string> ids(const std::vector<ServerPointer>& list);
    QString sheetTitle() const;
    void closeSheets();

    support::TempHome home_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<foundation::NotificationCenter> center_ = std::make_shared<foundation::NotificationCenter>();
    std::shared_ptr<LockedRecorder> recorder_ = std::make_shared<LockedRecorder>();
    std::unique_ptr<appkit::Window> window_;
    std::shared_ptr<kelvosdk::KelvoManager> sdk_;
    std::unique_ptr<kelvosdk::KelvoControl> sdkControl_;
    std::shared_ptr<kelvosdk::KelvoManagerDelegate> sdkDelegate_;

private:
    class Listener;
    std::unique_ptr<Listener> listener_;
    mutable std::mutex postedMutex_;
    std::vector<std::string> posted_;
    foundation::ObserverToken token_;
};

std::filesystem::path galleryOutputDir();

}  // namespace korvex::test
