/*
 * Builds a signed-in app around a local backend and takes it apart again. The constructor swaps
 * the process-wide objects, from preferences and keychain to networking, for ones owned by the
 * test, and opens a window last, when all it may use is in place. The destructor starts with that
 * window and puts the shared objects back to null at the end, running the loop between stages so
 * that queued work still finds what it needs. Tests then wait with waitFor and read the
 * notification and request counts.
 */
#include "BackendFixture.h"

#include "api/AppManager.h"
#include "api/DomainFronting.h"
#include "api/testing/LocalBackendClient.h"
#include "foundation/Bundle.h"
#include "foundation/CodingUtilities.h"
#include "foundation/FileUtilities.h"
#include "foundation/PropertyList.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "kelvosdk/testing/KelvoControl.h"

#include <cstdlib>
#include <stdexcept>

namespace korvex::test {

BackendFixture::BackendFixture() {
    defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(KORVEX_RESOURCES_DIR, std::vector<std::string>{"en"}));
    foundation::NotificationCenter::setDefaultCenter(center_);
    // Keeps a copy of what is delivered, in order, for postedCount and for tests that look at
    // single entries. token_ holds the registration until the destructor clears it.
    token_ = center_->addObserver("", [this](const foundation::Notification& n) { posted_.push_back(n); });
    AppManager::setShared(std::make_shared<AppManager>());
    DomainFronting::shared().setDomainData(std::nullopt);

    // One key set goes to the backend, the secrets file and the client configuration. If they
    // differed, the client could not open the backend's replies.
    const auto keys = testing::makeBackendKeys();
    backend_ = std::make_unique<support::LocalBackend>(testing::testPki().server(), keys);

    const auto secrets = home_.configHome() / "KorvexVPN" / "secrets.plist";
    std::filesystem::create_directories(secrets.parent_path());
    const auto bytes = foundation::PropertyList::encode(foundation::Dictionary{{"rsaPrivateKey", keys.rsaPrivateKeyDerBase64},
                                                                               {"aesKey", keys.aesKeyHex},
                                                                               {"aesIV", keys.aesIvHex}},
                                                        foundation::PropertyListFormat::XML);
    // Fatal test assertions cannot be used in a constructor, so a setup that fails throws instead.
    if (!bytes || !foundation::writeFileAtomically(secrets, *bytes, 0600)) throw std::runtime_error("no secrets file");
    ::unsetenv("KORVEX_SECRETS_FILE");

    auto configuration = testing::localBackendConfiguration(*backend_, keys);
    // Versions and sign-in are asked of the gateway's own address, as the demo run does.
    configuration.assetBucketHost = configuration.remoteConfigurationHost = configuration.updateHost =
        configuration.authenticationHost = backend_->host();
    auto environment = testing::testDeviceEnvironment();
    auto made = Networking::make({.configuration = std::move(configuration),
                                  .environment = std::move(environment),
                                  .downloadDirectory = home_.dataHome() / "KorvexVPN"});
    if (!made) throw std::runtime_error("no backend client");
    networking_ = *made;
    Networking::setShared(networking_);

    testing::storeSignIn(*backend_, *defaults_);
    (void)defaults_->set("UserPreferences.isUserNotMigratedToFA", false);

    setenv("KORVEX_RUNTIME_DIR", home_.path().c_str(), 1);
    // Clears SDK state left by an earlier test before simulated dialling is switched on and the
    // manager is fetched.
    kelvosdk::KelvoControl::reset();
    kelvosdk::KelvoControl::simulateDials();
    manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});

    window_ = std::make_unique<appkit::Window>();
    window_->setContentSize({400, 600});
    window_->show();
}

BackendFixture::~BackendFixture() {
    if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
    runUntilIdle();
    window_.reset();
    // Both references to the client are dropped before the backend it talks to is destroyed.
    Networking::setShared(nullptr);
    networking_.reset();
    backend_.reset();
    runUntilIdle();
    // Draining lets the SDK's threads finish, and the loop then delivers what they queued, while
    // the manager and shared objects are still there.
    kelvosdk::KelvoControl::drain();
    runUntilIdle();
    manager_.reset();
    kelvosdk::KelvoControl::reset();
    unsetenv("KORVEX_RUNTIME_DIR");
    token_ = {};
    DomainFronting::shared().setDomainData(std::nullopt);
    AppManager::setShared(nullptr);
    foundation::NotificationCenter::setDefaultCenter(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
    keychain::Keychain::setDefaultStore(nullptr);
    foundation::Bundle::setMain(nullptr);
}

// Returns whether the condition held within 20 seconds. The loop then runs until idle, so
// follow-up work is done too, but the result is not evaluated again.
bool BackendFixture::waitFor(const std::function<bool()>& done) {
    const bool held = loop().runUntil(done, std::chrono::seconds(20));
    runUntilIdle();
    return held;
}

// Counts exact name matches since posted_ was last cleared, so a test that loops over cases clears
// it first.
std::size_t BackendFixture::postedCount(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& n : posted_) count += n.name == name ? 1 : 0;
    return count;
}

// Best compared with an earlier reading, since setting up a scene may itself send requests.
std::size_t BackendFixture::requestsTo(const std::string& path) const { return backend_->received(path).size(); }

}  // namespace korvex::test
