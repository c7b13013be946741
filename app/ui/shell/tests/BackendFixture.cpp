#include "BackendFixture.h"

#include "api/AppManager.h"
#include "api/AuthObject.h"
#include "api/DomainFronting.h"
#include "crypto/Base64.h"
#include "crypto/Random.h"
#include "crypto/RsaPrivateKey.h"
#include "foundation/Bundle.h"
#include "foundation/CodingUtilities.h"
#include "foundation/FileUtilities.h"
#include "foundation/PropertyList.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "kelvosdk/KelvoControl.h"
#include "support/TestPki.h"

#include <cstdlib>
#include <stdexcept>

namespace korvex::test {

namespace {

support::TestPki& pki() {
    static support::TestPki shared;
    return shared;
}

const std::string& rsaKeyBase64() {
    static const std::string key = [] {
        auto rsa = crypto::RsaPrivateKey::generate(2048);
        return crypto::base64Encode(*rsa->pkcs1Der());
    }();
    return key;
}

std::string randomHex(std::size_t bytes) { return hexString(*crypto::randomBytes(bytes)); }

}  // namespace

BackendFixture::BackendFixture() {
    defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(KORVEX_RESOURCES_DIR, std::vector<std::string>{"en"}));
    foundation::NotificationCenter::setDefaultCenter(center_);
    token_ = center_->addObserver("", [this](const foundation::Notification& n) { posted_.push_back(n); });
    AppManager::setShared(std::make_shared<AppManager>());
    DomainFronting::shared().setDomainData(std::nullopt);

    support::BackendKeys keys{randomHex(32), randomHex(16), rsaKeyBase64()};
    backend_ = std::make_unique<support::LocalBackend>(pki().server(), keys);

    const auto secrets = home_.configHome() / "KorvexVPN" / "secrets.plist";
    std::filesystem::create_directories(secrets.parent_path());
    const auto bytes = foundation::PropertyList::encode(foundation::Dictionary{{"rsaPrivateKey", keys.rsaPrivateKeyDerBase64},
                                                                               {"aesKey", keys.aesKeyHex},
                                                                               {"aesIV", keys.aesIvHex}},
                                                        foundation::PropertyListFormat::XML);
    if (!bytes || !foundation::writeFileAtomically(secrets, *bytes, 0600)) throw std::runtime_error("no secrets file");
    ::unsetenv("KORVEX_SECRETS_FILE");

    ApiConfiguration configuration;
    configuration.apiGatewayHost = backend_->host();
    configuration.assetBucketHost = backend_->host();
    configuration.remoteConfigurationHost = backend_->host();
    configuration.updateHost = backend_->host();
    configuration.authenticationHost = backend_->host();
    configuration.appConstant = "QwErTy";
    configuration.tokenKeyHex = keys.aesKeyHex;
    configuration.tokenIvHex = keys.aesIvHex;
    configuration.extraCaFile = pki().ca().certificate;
    NetworkingEnvironment environment;
    environment.platformUUID = [] { return std::string("4C4C4544-0000-1111-2222-333344445555"); };
    environment.deviceModel = [] { return std::string("TestBook1,1"); };
    environment.shortVersion = [] { return std::string("2.4.1"); };
    environment.preferredLanguageCode = [] { return std::string("en"); };
    environment.releaseCode = [] { return std::string("QA"); };
    environment.vpnStatus = [] { return 0; };
    environment.logout = [] {};
    environment.track = [](std::int64_t, const foundation::Dictionary&) {};
    auto made = Networking::make({.configuration = std::move(configuration),
                                  .environment = std::move(environment),
                                  .downloadDirectory = home_.dataHome() / "KorvexVPN"});
    if (!made) throw std::runtime_error("no backend client");
    networking_ = *made;
    Networking::setShared(networking_);

    auto tokens = backend_->issueTokens();
    AppManager::shared().saveTokens(AuthObject{tokens.accessToken, tokens.refreshToken, tokens.tokenType,
                                               tokens.accessTokenExpiry, tokens.refreshTokenExpiry, tokens.customerId},
                                    false);
    (void)defaults_->set("access_token_created_at", foundation::Date::now());
    AppManager::shared().restoreTokens();
    (void)defaults_->set("UserPreferences.isUserNotMigratedToFA", false);

    setenv("KORVEX_RUNTIME_DIR", home_.path().c_str(), 1);
    kelvosdk::KelvoControl::reset();
    manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});

    window_ = std::make_unique<appkit::Window>();
    window_->setContentSize({400, 600});
    window_->show();
}

BackendFixture::~BackendFixture() {
    if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
    runUntilIdle();
    window_.reset();
    Networking::setShared(nullptr);
    networking_.reset();
    backend_.reset();
    runUntilIdle();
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

bool BackendFixture::waitFor(const std::function<bool()>& done) {
    const bool held = loop().runUntil(done, std::chrono::seconds(20));
    runUntilIdle();
    return held;
}

std::size_t BackendFixture::postedCount(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& n : posted_) count += n.name == name ? 1 : 0;
    return count;
}

std::size_t BackendFixture::requestsTo(const std::string& path) const { return backend_->received(path).size(); }

}  // namespace korvex::test
