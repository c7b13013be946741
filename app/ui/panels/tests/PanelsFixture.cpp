#include "PanelsFixture.h"

#include "api/AppManager.h"
#include "api/DomainFronting.h"
#include "api/testing/LocalBackendClient.h"
#include "appkit/Workspace.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/CodingUtilities.h"
#include "foundation/PreservedPreferences.h"
#include "keychain/Keychain.h"

#include <cstdlib>

namespace korvex::test {

PanelsFixture::PanelsFixture() {
    defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
        KORVEX_RESOURCES_DIR, foundation::Dictionary{}, std::vector<std::string>{"en"}));
    foundation::NotificationCenter::setDefaultCenter(center_);
    // Feeds posted_, in which the tests look for bars and other notifications. The token keeps the
    // subscription alive until the destructor drops it.
    token_ = center_->addObserver("", [this](const foundation::Notification& n) { posted_.push_back(n); });
    AppManager::setShared(std::make_shared<AppManager>());
    DomainFronting::shared().setDomainData(std::nullopt);

    // The backend and the client configuration are built from the same keys, so that the two can
    // understand each other.
    const auto keys = testing::makeBackendKeys();
    backend_ = std::make_unique<support::LocalBackend>(testing::testPki().server(), keys);
    auto configuration = testing::localBackendConfiguration(*backend_, keys);
    auto environment = testing::testDeviceEnvironment();
    environment.vpnStatus = [] { return 3; };
    auto made = Networking::make({.configuration = std::move(configuration),
                                  .environment = std::move(environment),
                                  .downloadDirectory = home_.dataHome() / "KorvexVPN"});
    // Fatal assertions cannot be used in a constructor, so a missing client is reported by
    // throwing.
    if (!made) throw std::runtime_error("no backend client");
    networking_ = *made;
    Networking::setShared(networking_);

    testing::storeSignIn(*backend_, *defaults_);
    // A signed-in account that has moved to the hosted sign-in.
    (void)defaults_->set("UserPreferences.isUserNotMigratedToFA", false);

    // Records the link and returns true, which reports it as opened, so no browser starts during a
    // test.
    appkit::Workspace::shared().setURLOpener([this](const QUrl& url) {
        opened_.push_back(url);
        return true;
    });
    // The reset comes first, so that nothing scripted by an earlier test reaches the manager
    // created below.
    kelvosdk::KelvoControl::reset();
    kelvosdk::KelvoControl::simulateDials();
    sdk_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
    sdkControl_ = std::make_unique<kelvosdk::KelvoControl>(sdk_);
    sdkControl_->setInventory({});
    window_ = std::make_unique<appkit::Window>();
    window_->setContentSize({400, 600});
    window_->show();
}

PanelsFixture::~PanelsFixture() {
    if (window_) {
        // A sheet that a failed test left open is ended while its window still exists, so its
        // completion handler can run.
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
    }
    // SDK threads may still hand work to the main queue; it is run here while the window and the
    // client it may use are alive.
    kelvosdk::KelvoControl::drain();
    runUntilIdle();
    window_.reset();
    // Runs deletions that were put off until the loop is idle, before the SDK and the backend go
    // away.
    runUntilIdle();
    sdkControl_.reset();
    sdk_.reset();
    kelvosdk::KelvoControl::reset();
    // The shared reference and the fixture's own are both dropped before the backend that the
    // client talks to.
    Networking::setShared(nullptr);
    networking_.reset();
    backend_.reset();
    runUntilIdle();
    appkit::Workspace::shared().setURLOpener({});
    token_ = {};
    DomainFronting::shared().setDomainData(std::nullopt);
    AppManager::setShared(nullptr);
    foundation::NotificationCenter::setDefaultCenter(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
    keychain::Keychain::setDefaultStore(nullptr);
    foundation::Bundle::setMain(nullptr);
}

// Each call makes a new tracker, but they all write to the same recorder_, whose order therefore
// covers every panel in the test.
EventTracker PanelsFixture::tracker() const {
    return EventTracker(recorder_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
}

bool PanelsFixture::waitFor(const std::function<bool()>& done) {
    // Gives up after 20 seconds and returns false. The result is taken before the extra idle run,
    // which lets work queued behind the awaited change finish too.
    const bool held = loop().runUntil(done, std::chrono::seconds(20));
    runUntilIdle();
    return held;
}

void PanelsFixture::settle() {
    // One round is not always enough: work run on the main queue can start new SDK work, whose
    // results need another round. Three rounds cover short chains of this kind.
    for (int i = 0; i < 3; ++i) {
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
    }
}

// Writes straight to the defaults file's keys, from which the standard user is read, so it should
// be called before the panel that needs the account.
void PanelsFixture::setAccount(const std::string& vpnUsername, const std::string& uuid) {
    (void)defaults_->set("UserPreferences.vpnUsername", vpnUsername);
    (void)defaults_->set("UserPreferences.uuid", uuid);
}

std::filesystem::path galleryOutputDir() {
    const char* dir = std::getenv("KORVEX_PNG_DIR");
    // A variable that is set but empty counts as not set, so both cases use "panels-gallery".
    std::filesystem::path path = dir && *dir ? dir : "panels-gallery";
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace korvex::test
