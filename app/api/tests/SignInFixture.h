#pragma once

// The backend client fixture plus what the sign-in roads touch: the identity
// server on the same loopback backend, a fresh OAuth service, the secrets file
// with the test RSA key, the SDK stand-in, recorded analytics, alerts,
// notifications and sign-in screen calls.

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "ApiFixture.h"
#include "api/LoginModel.h"
#include "api/OAuthService.h"
#include "api/testing/PasswordSignIn.h"
#include "api/UserAuthentication.h"
#include "engine/KorvexVPNService.h"
#include "foundation/FileUtilities.h"
#include "foundation/URLComponents.h"
#include "foundation/PropertyList.h"
#include "kelvosdk/testing/KelvoControl.h"

namespace korvex::testing {

// Keeps tracked events and identified ids and ignores the rest. The callbacks handed to identify
// and reset are never called, so code that waits for them would not go on.
class RecordingTracking final : public EventTracking {
public:
    void setUseIPAddressForGeoLocation(bool) override {}
    void timeEvent(std::string_view) override {}
    // Absent properties are stored as an empty dictionary, so a test can look into an event
    // without first checking that it has any.
    void track(std::string_view event, std::optional<foundation::Dictionary> properties, std::optional<bool>) override {
        std::lock_guard lock(mutex_);
        tracked.push_back({std::string(event), properties.value_or(foundation::Dictionary{})});
    }
    void identify(std::string_view distinctId, bool, std::function<void()>) override {
        std::lock_guard lock(mutex_);
        identified.emplace_back(distinctId);
    }
    void registerSuperProperties(const foundation::Dictionary&) override {}
    void clearSuperProperties() override {}
    void reset(std::function<void()>) override {}

    // Returns copies made under the lock, in tracking order, so the result stays valid while
    // further events arrive.
    std::vector<foundation::Dictionary> events(std::string_view name) {
        std::lock_guard lock(mutex_);
        std::vector<foundation::Dictionary> out;
        for (auto& [event, properties] : tracked)
            if (event == name) out.push_back(properties);
        return out;
    }

    // Guards both vectors inside the methods. A direct read of tracked or identified takes no
    // lock, so it belongs after the tracking work has ended.
    std::mutex mutex_;
    std::vector<std::pair<std::string, foundation::Dictionary>> tracked;
    std::vector<std::string> identified;
};

// Each alert turns into one text, with the error code after a colon where there is one: code 1046
// gives "userInfoFailed:1046". One comparison of shown thus checks kind, code and order.
class RecordingAlerts final : public SignInAlerts {
public:
    void showNoSubscription() override { shown.push_back("noSubscription"); }
    void showUserExpired() override { shown.push_back("userExpired"); }
    void showUserDisabled() override { shown.push_back("userDisabled"); }
    // Answers at once, before returning, with the choice the test made in chooseLogout. Only a
    // choice to log out raises logouts.
    void showMigrationConsentFailed(AppScreen screen, std::function<void(bool)> completion) override {
        shown.push_back("migrationConsent:" + std::string(rawValue(screen)));
        if (chooseLogout) ++logouts;
        completion(chooseLogout);
    }
    void showUserInfoFailed(const foundation::Error& error) override { shown.push_back(fmt::format("userInfoFailed:{}", error.code)); }
    void showVPNPasswordFailed(const foundation::Error& error) override {
        shown.push_back(fmt::format("vpnPasswordFailed:{}", error.code));
    }
    void showImportTokenFailed(const foundation::Error& error) override {
        shown.push_back(fmt::format("importTokenFailed:{}", error.code));
    }

    bool chooseLogout = false;
    int logouts = 0;
    std::vector<std::string> shown;
};

// Stands in for the sign-in screen. The starting values, no request in process and authentication
// enabled, are those of an idle screen.
class RecordingDelegate final : public LoginModelDelegate {
public:
    void setRequestInProcess(bool value) override { requestInProcess = value; }
    void setEnableAuthentication(bool value) override { enableAuthentication = value; }
    // Notes the state of both flags at the moment the indicator stops, so the order of the
    // delegate calls shows. With the starting values it records "idle"; if only requestInProcess
    // has been set to true it records "mixed".
    void stopActivityIndicator() override {
        calls.push_back(requestInProcess && !enableAuthentication ? "busy" : (!requestInProcess && enableAuthentication ? "idle" : "mixed"));
    }
    void presentSwitchAccount() override { calls.push_back("switchAccount"); }

    bool requestInProcess = false;
    bool enableAuthentication = true;
    std::vector<std::string> calls;
};

// The backend's refusal in its header, with the given HTTP status.
inline support::ScriptedResponse refusal(int status, std::int64_t code, const std::string& message) {
    // The two numbers are independent: refusal(200, 1046, "move") is an HTTP success whose header
    // still refuses.
    return support::LocalBackend::json(status, support::LocalBackend::envelope(code, message));
}

class SignInFixture : public ApiFixture {
protected:
    // Given both to the networking configuration and to the OAuth service, because the redirect
    // URI sent with the code exchange has to match the one used for authorization.
    static constexpr std::string_view whiteLabelCallback = "korvexpartner://callback";

    void SetUp() override {
        ApiFixture::SetUp();
        auto configuration = this->configuration();
        // One local backend plays API and identity server, so requests to both are counted in the
        // same place.
        configuration.authenticationHost = backend_->host();
        configuration.codeExchangeRedirectUri = std::string(whiteLabelCallback);
        Networking::setShared(nullptr);
        networking_ = makeNetworking(configuration);
        Networking::setShared(networking_);

        // The client is looked up at each use through a weak pointer. The service therefore does
        // not keep the networking object alive, and gets null once that object is gone.
        oauth_ = std::make_shared<OAuthService>(backend_->host(), std::string(whiteLabelCallback), "QA",
                                                [network = std::weak_ptr(networking_)] {
                                                    auto shared = network.lock();
                                                    return shared ? shared->sharedClient() : nullptr;
                                                });
        OAuthService::setShared(oauth_);
        alerts_ = std::make_shared<RecordingAlerts>();
        SignInAlerts::setShared(alerts_);

        const auto secrets = home_.configHome() / "KorvexVPN" / "secrets.plist";
        std::filesystem::create_directories(secrets.parent_path());
        auto bytes = foundation::PropertyList::encode(
                         foundation::Dictionary{{"rsaPrivateKey", keys_.rsaPrivateKeyDerBase64},
                                                {"aesKey", keys_.aesKeyHex},
                                                {"aesIV", keys_.aesIvHex},
                                                {"memberAreaConstant", std::string(appConstant)}},
                         foundation::PropertyListFormat::XML)
                         .value();
        // Mode 0600 leaves the file to its owner alone. KORVEX_SECRETS_FILE is unset afterwards so
        // that a value inherited from the shell cannot reach the tests.
        foundation::writeFileAtomically(secrets, bytes, 0600).value();
        ::chmod(secrets.c_str(), 0600);
        ::unsetenv("KORVEX_SECRETS_FILE");

        KorvexVPNService::installAnalytics(tracking_);
        // The control's state is static and outlives a single test, so it is reset before the
        // manager is fetched. The inventory is emptied through control_ before kelvo_ is made.
        kelvosdk::KelvoControl::reset();
        kelvosdk::KelvoControl::simulateDials();
        manager_ = kelvosdk::KelvoManager::sharedInstanceWithKelvoConfiguration({});
        control_ = std::make_unique<kelvosdk::KelvoControl>(manager_);
        control_->setInventory({});
        kelvo_ = Kelvo::makeDefault();

        // Registered last, so notifications posted by the set-up above do not show in posted_.
        // Only names are kept, not their objects.
        token_ = foundation::NotificationCenter::defaultCenter().addObserver(
            "", [this](const foundation::Notification& n) { posted_.push_back(n.name); });
        secrets_.push_back(backend_->account().loginPassword);
    }

    void TearDown() override {
        // The tokens are collected while the OAuth service still holds them. Either token may be
        // missing, and there may be no grant at all if the test never signed in.
        if (auto grant = oauth_->oauth()) {
            for (const auto& token : {grant->accessToken(), grant->refreshToken()})
                if (token) secrets_.push_back(*token);
        }
        secrets_.push_back(AppManager::shared().obn_accessToken());
        secrets_.push_back(AppManager::shared().obn_refreshToken());
        // Released before the draining below, so that late notifications no longer call into this
        // fixture.
        token_.reset();
        // Pending SDK work must end while the objects it may touch still exist. They are then
        // released in the reverse order of their creation: kelvo_, control_, manager_.
        kelvosdk::KelvoControl::drain();
        loop_->runUntilIdle();
        kelvo_.reset();
        control_.reset();
        manager_.reset();
        kelvosdk::KelvoControl::reset();
        KorvexVPNService::installAnalytics(nullptr);
        SignInAlerts::setShared(nullptr);
        OAuthService::setShared(nullptr);
        ApiFixture::TearDown();
    }

    // Each call makes a new tracker over the same tracking_, so events from the authentication and
    // from the login model end up in one list.
    EventTracker tracker() {
        return EventTracker(tracking_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard());
    }

    // Takes the members as they are at the time of the call, so a test that replaces networking_
    // or kelvo_ must do so first.
    std::shared_ptr<UserAuthentication> makeAuthentication() {
        return std::make_shared<UserAuthentication>(networking_, PreservedPreferences::makeStandard(),
                                                    User::makeStandard(), AppPreferences::makeStandard(), tracker(),
                                                    kelvo_, ErrorSender{}, oauth_, alerts_);
    }

    // The authentication is passed in so that a test can keep hold of the same object the model
    // uses. The preferences and the model are given the same user.
    std::shared_ptr<LoginModel> makeLoginModel(std::shared_ptr<UserAuthentication> authentication) {
        auto user = User::makeStandard();
        auto model = std::make_shared<LoginModel>(networking_, PreservedPreferences(*defaults_, user), user,
                                                  ErrorSender{}, tracker(), kelvo_, std::move(authentication), alerts_);
        model->delegate = delegate_;
        return model;
    }

    // The sign-in page's part: the identity server's form answered with the
    // demo account, giving the redirect back to the app.
    std::string redirectFromIdentityServer() {
        // The OAuth service must already have a grant object here, because oauth() is used without
        // a check.
        auto address = oauth_->oauth()->authorizeURL();
        EXPECT_TRUE(address.has_value());
        net::HttpRequest request;
        request.method = "POST";
        request.url = *address;
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        request.headers.set("Accept", "application/json");
        // Both values are percent-encoded, since a character such as & in the password would
        // otherwise split the form into wrong fields.
        request.body = "username=" + URLComponents::percentEncodeQueryPart(backend_->account().email) +
                       "&password=" + URLComponents::percentEncodeQueryPart(backend_->account().loginPassword);
        std::optional<std::string> redirect;
        bool done = false;
        networking_->client().send(std::move(request), [&](const net::HttpResponse& response) {
            done = true;
            // Parsing with exceptions off turns malformed JSON into a value that is no object. The
            // redirect then stays empty and the expectation below fails, instead of an exception
            // leaving the callback.
            auto json = nlohmann::json::parse(response.body, nullptr, false);
            if (json.is_object() && json.contains("redirect")) redirect = json["redirect"].get<std::string>();
        });
        EXPECT_TRUE(loop_->runUntil([&] { return done; }, 20s));
        EXPECT_TRUE(redirect.has_value());
        if (redirect)
            if (auto parts = URLComponents::parse(*redirect))
                for (const auto& [name, value] : parts->queryItems())
                    if (name == "code" && value) secrets_.push_back(*value);
        // After a failed expectation the caller receives an empty string and carries on.
        return redirect.value_or("");
    }

    template <class Predicate>
    void runUntil(Predicate predicate) {
        // SDK work is drained before each look at the predicate, because running the loop alone
        // would not deliver it. A timeout ends only this helper, not the test that called it.
        ASSERT_TRUE(loop_->runUntil([&] {
            kelvosdk::KelvoControl::drain();
            return predicate();
        }, 20s));
        kelvosdk::KelvoControl::drain();
        loop_->runUntilIdle();
    }

    // Draining can queue work on the loop and the loop can cause new SDK work, hence several
    // rounds. Nothing here waits for time to pass, so a reply still under way needs runUntil.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            kelvosdk::KelvoControl::drain();
            loop_->runUntilIdle();
        }
    }

    // Keeps the order of posting and any repeats, whatever the order of names: posts a, b, c, a
    // filtered by {b, a} give a, b, a.
    std::vector<std::string> postedAmong(std::initializer_list<std::string_view> names) const {
        std::vector<std::string> out;
        for (const auto& name : posted_)
            for (auto wanted : names)
                if (name == wanted) out.push_back(name);
        return out;
    }

    std::size_t requests(const std::string& path) const { return backend_->received(path).size(); }

    // Created with the fixture, as is delegate_, because SetUp installs it. The pointers without
    // an initializer stay null until SetUp fills them.
    std::shared_ptr<RecordingTracking> tracking_ = std::make_shared<RecordingTracking>();
    std::shared_ptr<RecordingAlerts> alerts_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<OAuthService> oauth_;
    std::shared_ptr<kelvosdk::KelvoManager> manager_;
    std::unique_ptr<kelvosdk::KelvoControl> control_;
    std::shared_ptr<Kelvo> kelvo_;
    foundation::ObserverToken token_;
    std::vector<std::string> posted_;
};

}  // namespace korvex::testing
