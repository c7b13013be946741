#include "LocationsFixture.h"

#include "api/AppManager.h"
#include "appkit/Alert.h"
#include "appkit/Image.h"
#include "appkit/testing/SheetProbe.h"
#include "engine/KorvexVPNService.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/PreservedPreferences.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace korvex::test {

void LockedRecorder::track(std::string_view event, std::optional<foundation::Dictionary> properties,
                           std::optional<bool>) {
    std::lock_guard lock(mutex_);
    // An event tracked without properties is stored with an empty dictionary, so readers need no
    // separate case for it.
    tracked_.push_back({std::string(event), properties.value_or(foundation::Dictionary{})});
}

std::vector<LockedRecorder::Tracked> LockedRecorder::tracked() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so a caller can walk it while other threads go on tracking.
    return tracked_;
}

std::string LockedRecorder::last(const std::string& event, const std::string& key) const {
    std::lock_guard lock(mutex_);
    // The newest event of that name decides alone. If it lacks the key or holds something other
    // than text, the result is empty, even when an older event has the value.
    for (auto it = tracked_.rbegin(); it != tracked_.rend(); ++it) {
        if (it->event != event) continue;
        const auto found = it->properties.find(key);
        if (found == it->properties.end()) return {};
        const auto* text = found->second.toText();
        return text ? *text : std::string();
    }
    return {};
}

void LockedRecorder::clear() {
    std::lock_guard lock(mutex_);
    tracked_.clear();
}

// A loopback TCP listener: probes of 127.0.0.1 at its port connect and measure.
class LocationsFixture::Listener final {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which lets the system pick a free one;
        // getsockname() then reads back which. Test processes running side by side therefore do
        // not compete for a fixed port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Nothing calls accept(): the kernel completes connections into the backlog, which is
        // enough for a probe that only measures connecting.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0)
            throw std::runtime_error("no loopback listener");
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

namespace {

// Ignores every callback; initializeSDK() needs a delegate to set, not its reactions.
class QuietDelegate final : public kelvosdk::KelvoManagerDelegate {
public:
    void kelvoManagerDidInitialized(kelvosdk::KelvoManager&) override {}
    void kelvoManagerDidConnecting(kelvosdk::KelvoManager&) override {}
    void kelvoManagerDidConnect(const kelvosdk::KelvoConnectionDetails&) override {}
    void kelvoManagerDidPaused(kelvosdk::KelvoManager&) override {}
    void kelvoManagerDidDisconnect(const kelvosdk::KelvoConnectionDetails&) override {}
    void kelvoManagerOnUnableToAccessInternet(kelvosdk::KelvoManager&, const kelvosdk::KelvoConnectionDetails&) override {}
    void kelvoManagerOnRedialing(const kelvosdk::KelvoConnectionDetails&, const std::optional<foundation::Error>&) override {}
    void kelvoManagerDialErrorReceived(const std::optional<foundation::Error>&,
                                       const kelvosdk::KelvoConnectionDetails&) override {}
    void kelvoManagerDidReceivedConnectedLocation(const std::optional<kelvosdk::KelvoLocation>&,
                                                  const std::optional<foundation::Error>&) override {}
};

}  // namespace

// The listener is made before the body runs, because setInventory() below already needs its port.
LocationsFixture::LocationsFixture() : listener_(std::make_unique<Listener>()) {
    defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
        KORVEX_RESOURCES_DIR, foundation::Dictionary{}, std::vector<std::string>{"en"}));
    appkit::Image::setDirectory(std::filesystem::path(KORVEX_RESOURCES_DIR) / "images");
    foundation::NotificationCenter::setDefaultCenter(center_);
    token_ = center_->addObserver("", [this](const foundation::Notification& n) {
        // Guards posted_ against postedCount(), as a notification may be posted from another
        // thread.
        std::lock_guard lock(postedMutex_);
        posted_.push_back(n.name);
    });
    AppManager::setShared(std::make_shared<AppManager>());
    KorvexVPNService::installAnalytics(recorder_);
    (void)defaults_->set("UserPreferences.vpnUsername", std::string("tester"));
    // IKEv2 needs no system extension, and every test country offers it.
    PreservedPreferences::makeStandard().setSelectedProtocol(VPNProtocol::IKEv2);
    kelvosdk::KelvoControl::reset();
    kelvosdk::KelvoControl::simulateDials();
    sdk_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
    sdkControl_ = std::make_unique<kelvosdk::KelvoControl>(sdk_);
    // The inventory starts empty, so a test that needs countries must set them itself, as
    // useStandardInventory() does.
    sdkControl_->setInventory({}, listener_->port());
    window_ = std::make_unique<appkit::Window>();
    window_->setContentSize({400, 600});
    window_->show();
}

// Members of a derived fixture, such as its model, are already destroyed when this runs. Sheets
// close while the window still exists, and pending SDK work is drained and delivered before the
// window goes. The SDK objects follow, and the process-wide replacements are cleared last, so late
// callbacks still find them in place.
LocationsFixture::~LocationsFixture() {
    closeSheets();
    kelvosdk::KelvoControl::drain();
    runUntilIdle();
    window_.reset();
    runUntilIdle();
    sdkControl_.reset();
    sdk_.reset();
    kelvosdk::KelvoControl::reset();
    sdkDelegate_.reset();
    runUntilIdle();
    // The observer's lambda captures this, so it is let go while posted_ and its mutex are still
    // alive.
    token_ = {};
    KorvexVPNService::installAnalytics(nullptr);
    AppManager::setShared(nullptr);
    foundation::NotificationCenter::setDefaultCenter(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
    keychain::Keychain::setDefaultStore(nullptr);
    foundation::Bundle::setMain(nullptr);
}

kelvosdk::KelvoCountry LocationsFixture::country(const std::string& code, const std::string& name,
                                                 const std::string& ip, const std::vector<CityFixture>& cities) {
    kelvosdk::KelvoCountry c;
    c.country = code;
    c.name = name;
    c.iso_code = code;
    // The counter lives as long as the process, so data centre ids stay distinct across countries
    // and repeated calls. If the first call ever is for FR with two cities, it takes 1 for the
    // country and 2 and 3 for the cities; a later FR gets other numbers, so tests should not rely
    // on them.
    static std::int64_t nextCentre = 1;
    c.dataCenters = std::vector<kelvosdk::KelvoDatacenters>{{nextCentre++, ip, 0, code + ".vpn.invalid"}};
    std::vector<kelvosdk::KelvoProtocol> protocols;
    for (const char* slug : {"IKEV", "UDP", "TCP", "WireGuard", "IPSEC"}) protocols.emplace_back(slug);
    c.protocols = protocols;
    std::vector<kelvosdk::KelvoCity> list;
    for (const auto& city : cities) {
        kelvosdk::KelvoCity k;
        k.cityId = city.id;
        k.name = city.name;
        k.country = code;
        k.data_centers = std::vector<kelvosdk::KelvoDatacenters>{{nextCentre++, city.ip, 0, {}}};
        list.push_back(std::move(k));
    }
    // A country without cities keeps the field unset instead of holding an empty list, as with DE.
    if (!list.empty()) c.cities = list;
    return c;
}

std::vector<kelvosdk::KelvoCountry> LocationsFixture::standardCountries() const {
    return {
            country("FR", "France", "127.0.0.1", {{2001, "Paris", "127.0.0.1"}, {2002, "Lyon", "127.0.3.2"}}),
            country("DE", "Germany", "127.0.3.3"),
            country("BR", "Brazil", "127.0.3.4", {{3001, "São Paulo", "127.0.3.5"}}),
            country("NO", "Norway", "127.0.3.6", {{4001, "Tromsø", "127.0.3.7"}}),
            country("US", "United States", "127.0.3.8",
                    {{1001, "New York", "127.0.3.9"}, {1002, "York Harbor", "127.0.3.10"}, {1003, "Newark", "127.0.3.11"}}),
    };
}

void LocationsFixture::useStandardInventory() {
    sdkControl_->setInventory(standardCountries(), listener_->port());
    // A scripted value gives Germany a known latency, while the one measured for France varies
    // from run to run.
    sdkControl_->setLatency("127.0.3.3", 40);
    // Every other address is a real probe at the listener's port: refused, so no latency.
}

std::vector<kelvosdk::KelvoCountry> LocationsFixture::labCountries() const {
    auto countries = standardCountries();
    // Lab goes last, so the standard countries keep their order and positions.
    countries.push_back(country("LB", "Lab", "127.0.3.12", {{5001, "Lab City", "127.0.3.13"}}));
    return countries;
}

void LocationsFixture::useInventory(std::vector<kelvosdk::KelvoCountry> countries) {
    sdkControl_->setInventory(std::move(countries), listener_->port());
}

std::unique_ptr<CountriesModel> LocationsFixture::makeModel(bool enablePing) {
    // The ping setting is written to the shared defaults before the model is built, and it stays
    // there for later readers. The model and its data fetcher both track into recorder_.
    PreservedPreferences::makeStandard().setEnablePing(enablePing);
    auto user = User::makeStandard();
    auto tracker = EventTracker(recorder_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
    auto inventory = std::make_shared<KelvoDataFetcher>(PreservedPreferences::makeStandard(),
                                                        AppPreferences::makeStandard(), sdk_, ErrorSender{}, tracker, user);
    return std::make_unique<CountriesModel>(Kelvo::makeDefault(), std::move(inventory), PreservedPreferences::makeStandard(),
                                            tracker);
}

void LocationsFixture::initializeSDK() {
    sdkDelegate_ = std::make_shared<QuietDelegate>();
    sdk_->setDelegate(sdkDelegate_);
    // Waits for the work that setting the delegate starts, so the SDK is ready when this returns.
    kelvosdk::KelvoControl::drain();
}

void LocationsFixture::settle() {
    // A main-queue callback can start new SDK work, so one pass may not be enough. Four passes
    // cover a chain of four such hand-offs; a longer one needs another call.
    for (int i = 0; i < 4; ++i) {
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
    }
}

std::size_t LocationsFixture::postedCount(const std::string& name) const {
    std::lock_guard lock(postedMutex_);
    std::size_t count = 0;
    // Counts exact name matches since the fixture was built, as posted_ is never cleared.
    for (const auto& n : posted_) count += n == name ? 1 : 0;
    return count;
}

ServerPointer LocationsFixture::find(const std::optional<std::vector<ServerPointer>>& list, const std::string& id) {
    // An absent list and an id that is not in it both give null, and null entries are skipped.
    if (!list) return nullptr;
    for (const auto& s : *list)
        if (s && s->id == id) return s;
    return nullptr;
}

std::vector<std::string> LocationsFixture::ids(const std::vector<ServerPointer>& list) {
    std::vector<std::string> out;
    // Null entries keep their place in the result, so a comparison shows where they stand.
    for (const auto& s : list) out.push_back(s ? s->id : "<null>");
    return out;
}

QString LocationsFixture::sheetTitle() const {
    auto* alert = appkit::Alert::forWindow(appkit::testing::sheetOn(window_.get()));
    return alert ? alert->messageText() : QString();
}

void LocationsFixture::closeSheets() {
    if (!window_) return;
    // The sheet is asked for anew after each pass of the loop, since closing one can bring up the
    // next.
    while (auto* sheet = window_->attachedSheet()) {
        window_->endSheet(sheet);
        runUntilIdle();
    }
}

std::filesystem::path galleryOutputDir() {
    const char* dir = std::getenv("KORVEX_PNG_DIR");
    // An empty variable counts as unset. The fallback is relative to the working directory, and
    // create_directories() accepts a folder that already exists.
    std::filesystem::path path = dir && *dir ? dir : "locations-gallery";
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace korvex::test
