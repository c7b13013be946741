/*
 * Gives API tests a base class that swaps process-wide objects for private ones in SetUp and sets
 * them back in TearDown. A test usually calls signIn to store tokens and then call, which drives
 * the main loop until an asynchronous request has its result and returns it as a plain value.
 * Hooks in the networking environment record events, logouts and refusals in members that the test
 * can read. Secrets collected along the way are compared with the captured log at the end.
 */
#pragma once

// A temporary home with its own user defaults and keychain store, a manual
// main loop, the local backend on loopback with freshly made keys, and a
// backend client pointed at it, installed as Networking.shared. Every line the
// code logs is captured; TearDown fails the test when one holds a secret.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/AppManager.h"
#include "api/DomainFronting.h"
#include "api/Networking.h"
#include "foundation/CodingUtilities.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/ManualRunLoop.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "support/TempHome.h"
#include "api/testing/LocalBackendClient.h"

namespace korvex::testing {

using namespace std::chrono_literals;

struct TrackedEvent {
    std::int64_t event;
    foundation::Dictionary properties;
};

class ApiFixture : public ::testing::Test {
protected:
    static constexpr std::string_view platformUUID = "4C4C4544-0000-1111-2222-333344445555";
    static constexpr std::string_view appConstant = "QwErTy";

    void SetUp() override {
        // Installed before the other objects are built, so that work they send to the main queue
        // waits until a test runs loop_.
        foundation::DispatchQueue::installMainDriver(loop_);
        foundation::NotificationCenter::setDefaultCenter(std::make_shared<foundation::NotificationCenter>());
        defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
        foundation::UserDefaults::setStandard(defaults_);
        keychain::Keychain::setDefaultStore(keychainStore_);
        AppManager::setShared(std::make_shared<AppManager>());
        // The fronting object is shared by the whole process and outlives a test, so its data is
        // cleared here and again in TearDown.
        DomainFronting::shared().setDomainData(std::nullopt);

        // The keys come first: the backend is built with them and configuration() hands the same
        // set to the client, so both ends can read each other's data.
        keys_ = makeBackendKeys(IvCase::Upper);
        backend_ = std::make_unique<support::LocalBackend>(testPki().server(), keys_);
        // Starts the list afresh with what is known before any sign-in; rememberSecrets appends
        // the tokens later. The backend must already exist, since the password and e-mail come
        // from its account.
        secrets_ = {keys_.aesKeyHex, keys_.aesIvHex, keys_.rsaPrivateKeyDerBase64, backend_->account().vpnPassword,
                    backend_->account().email};
        networking_ = makeNetworking(configuration());
        Networking::setShared(networking_);
    }

    // The order matters. The client goes before the backend it talks to, and the loop is drained
    // while the defaults, keychain and notification centre are still installed, because queued
    // callbacks may use them. The log is read last so that lines written during the shutdown count
    // too.
    void TearDown() override {
        Networking::setShared(nullptr);
        networking_.reset();
        backend_.reset();
        loop_->runUntilIdle();
        DomainFronting::shared().setDomainData(std::nullopt);
        AppManager::setShared(nullptr);
        keychain::Keychain::setDefaultStore(nullptr);
        foundation::UserDefaults::setStandard(nullptr);
        foundation::NotificationCenter::setDefaultCenter(nullptr);
        for (const auto& line : log_.lines()) {
            for (const auto& secret : secrets_) {
                // Searching for an empty string succeeds at position 0, so an empty secret would
                // fail the test on the first log line.
                if (secret.empty()) continue;
                EXPECT_EQ(line.find(secret), std::string::npos) << "a log line carries a secret: " << line;
            }
        }
    }

    ApiConfiguration configuration() const { return localBackendConfiguration(*backend_, keys_); }

    // Fixed device values make requests the same on any machine. The hooks capture this fixture by
    // pointer, so a client made here must not call them after the fixture is gone. vpnStatus_ is
    // read at each call, which lets a test change it between requests.
    std::shared_ptr<Networking> makeNetworking(ApiConfiguration configuration) {
        NetworkingEnvironment environment;
        environment.platformUUID = [] { return std::string(platformUUID); };
        environment.deviceModel = [] { return std::string("TestBook1,1"); };
        environment.shortVersion = [] { return std::string("2.4.1"); };
        environment.preferredLanguageCode = [] { return std::string("de"); };
        environment.releaseCode = [] { return std::string("QA"); };
        environment.vpnStatus = [this] { return vpnStatus_; };
        environment.logout = [this] { ++logouts_; };
        environment.refreshRefused = [this] { ++refusals_; };
        environment.track = [this](std::int64_t event, const foundation::Dictionary& properties) {
            events_.push_back({event, properties});
        };
        auto made = Networking::make({.configuration = std::move(configuration),
                                      .environment = std::move(environment),
                                      .downloadDirectory = home_.dataHome() / "KorvexVPN"});
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // here and the caller gets a null pointer.
        EXPECT_TRUE(made.has_value());
        return made ? *made : nullptr;
    }

    // Signs in at the backend and stores its token set as the app would.
    support::IssuedTokens signIn(std::optional<foundation::Date> createdAt = foundation::Date::now()) {
        auto tokens = storeSignIn(*backend_, *defaults_, createdAt);
        rememberSecrets(tokens);
        return tokens;
    }

    // Covers the token set in both its plain and its encrypted form. A test that gets tokens by
    // another way than signIn has to pass them here, or the log check will not look for them.
    void rememberSecrets(const support::IssuedTokens& tokens) {
        secrets_.push_back(tokens.accessToken);
        secrets_.push_back(tokens.refreshToken);
        secrets_.push_back(backend_->encryptedCode(tokens));
    }

    template <class T>
    foundation::Expected<T> call(std::string_view method, Endpoint route, std::optional<nlohmann::json> parameters = {}) {
        // Stays empty until the completion runs, which is what the loop below waits for.
        std::optional<foundation::Expected<T>> result;
        int calls = 0;
        ApiCompletion<T> completion = [&](foundation::Expected<T> value) {
            ++calls;
            result = std::move(value);
        };
        // The exact text "POST" selects a post; any other method name is sent as a get.
        if (method == "POST")
            networking_->post<T>(route, std::move(parameters), std::nullopt, completion);
        else
            networking_->get<T>(route, std::move(parameters), std::nullopt, completion);
        EXPECT_TRUE(loop_->runUntil([&] { return result.has_value(); }, 20s));
        // Draining the loop after the first result gives a second completion the chance to arrive,
        // so the count catches a callback made twice as well as one that never came.
        loop_->runUntilIdle();
        EXPECT_EQ(calls, 1);
        // After a timeout there is nothing to move out, so an invented error is returned and the
        // caller can still inspect its result.
        if (!result) return foundation::fail(foundation::Error("test", -424242, "no completion"));
        return std::move(*result);
    }

    // Declared first and therefore destroyed last, after the members whose files lie inside this
    // directory.
    support::TempHome home_;
    std::shared_ptr<foundation::ManualRunLoop> loop_ = std::make_shared<foundation::ManualRunLoop>();
    foundation::LogCapture log_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    std::shared_ptr<keychain::MemoryStore> keychainStore_ = std::make_shared<keychain::MemoryStore>();
    // Made once for the binary: key and certificate generation are the slow part.

    support::BackendKeys keys_;
    std::unique_ptr<support::LocalBackend> backend_;
    std::shared_ptr<Networking> networking_;
    std::vector<std::string> secrets_;
    std::vector<TrackedEvent> events_;
    int vpnStatus_ = 0;
    int logouts_ = 0;
    int refusals_ = 0;
};

// Reply types for the tests, shaped like the app's: one with a required
// member, one whose members are all optional.
struct PasswordReply {
    std::string password;
    static PasswordReply decode(const nlohmann::json& json) { return {decoding::required<std::string>(json, "password")}; }
    // The array is static, so the returned span stays valid after the function ends. The names
    // must match those that decode reads.
    static std::span<const std::string_view> jsonKeys() {
        static constexpr std::array<std::string_view, 1> keys{"password"};
        return keys;
    }
};

struct OptionalReply {
    std::optional<std::string> note;
    std::optional<std::int64_t> count;
    static OptionalReply decode(const nlohmann::json& json) {
        // Both members may be absent, so reading them says little about the body; this separate
        // call looks at the JSON as a whole and its result is not needed.
        decoding::object(json, "OptionalReply");
        return {decoding::optional<std::string>(json, "note"), decoding::optional<std::int64_t>(json, "count")};
    }
    static std::span<const std::string_view> jsonKeys() {
        static constexpr std::array<std::string_view, 2> keys{"note", "count"};
        return keys;
    }
};

}  // namespace korvex::testing
