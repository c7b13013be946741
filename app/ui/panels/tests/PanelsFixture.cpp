#include "PanelsFixture.h"

#include "api/AppManager.h"
#include "api/AuthObject.h"
#include "api/DomainFronting.h"
#include "appkit/Workspace.h"
#include "crypto/Base64.h"
#include "crypto/Random.h"
#include "crypto/RsaPrivateKey.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/CodingUtilities.h"
#include "foundation/PreservedPreferences.h"
#include "keychain/Keychain.h"
#include "support/TestPki.h"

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

std::vector<std::string> RecordingTracking::names() const {
    std::vector<std::string> out;
    for (const auto& t : tracked) out.push_back(t.event);
    return out;
}

PanelsFixture::PanelsFixture() {
    defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults_);
    keychain::Keychain::setDefaultStore(std::make_shared<keychain::MemoryStore>());
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
        KORVEX_RESOURCES_DIR, foundation::Dictionary{}, std::vector<std::string>{"en"}));
    foundation::NotificationCenter::setDefaultCenter(center_);
    token_ = center_->addObserver("", [this](const foundation::Notification& n) { posted_.push_back(n); });
    AppManager::setShared(std::make_shared<AppManager>());
    DomainFronting::shared().setDomainData(std::nullopt);

    support::BackendKeys keys{randomHex(32), randomHex(16), rsaKeyBase64()};
    backend_ = std::make_unique<support::LocalBackend>(pki().server(), keys);
    ApiConfiguration configuration;
    configuration.apiGatewayHost = backend_->host();
    configuration.assetBucketHost = "localhost:" + std::to_string(backend_->server().port());
    configuration.remoteConfigurationHost = configuration.assetBucketHost;
    configuration.updateHost = configuration.assetBucketHost;
    configuration.authenticationHost = "auth.invalid";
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
    environment.vpnStatus = [] { return 3; };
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
    // A signed-in account that has moved to the hosted sign-in.
    (void)defaults_->set("UserPreferences.isUserNotMigratedToFA", false);

    appkit::Workspace::shared().setURLOpener([this](const QUrl& url) {
        opened_.push_back(url);
        return true;
    });
    kelvosdk::KelvoControl::reset();
    sdk_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
    sdkControl_ = std::make_unique<kelvosdk::KelvoControl>(sdk_);
    sdkControl_->setInventory({});
    window_ = std::make_unique<appkit::Window>();
    window_->setContentSize({400, 600});
    window_->show();
}

PanelsFixture::~PanelsFixture() {
    if (window_) {
        if (auto* sheet = window_->attachedSheet()) window_->endSheet(sheet);
    }
    kelvosdk::KelvoControl::drain();
    runUntilIdle();
    window_.reset();
    runUntilIdle();
    sdkControl_.reset();
    sdk_.reset();
    kelvosdk::KelvoControl::reset();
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

EventTracker PanelsFixture::tracker() const {
    return EventTracker(recorder_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
}

bool PanelsFixture::waitFor(const std::function<bool()>& done) {
    const bool held = loop().runUntil(done, std::chrono::seconds(20));
    runUntilIdle();
    return held;
}

void PanelsFixture::settle() {
    for (int i = 0; i < 3; ++i) {
        kelvosdk::KelvoControl::drain();
        runUntilIdle();
    }
}

void PanelsFixture::setAccount(const std::string& vpnUsername, const std::string& uuid) {
    (void)defaults_->set("UserPreferences.vpnUsername", vpnUsername);
    (void)defaults_->set("UserPreferences.uuid", uuid);
}

}  // namespace korvex::test
