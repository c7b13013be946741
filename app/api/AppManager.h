#pragma once

// The web-session token store: the bearer and refresh tokens with their
// lifetimes, when the set was stored and the customer identifier, persisted
// (tokens in the keychain, the rest in the user defaults) so a relaunch
// resumes the session. The set is read from the HTTP client's thread while a
// refresh may save on the main queue, so it sits behind one lock and is read
// whole. Beside it, a few in-memory flags for the screens.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/AuthObject.h"
#include "foundation/UserDefaults.h"
#include "foundation/Value.h"
#include "keychain/Keychain.h"

namespace korvex {

class AppManager final {
public:
    static constexpr std::string_view KeychainPrefix = "AppManager.";

    struct TokenSet {
        std::string accessToken;
        std::int64_t expiry = 0;
        std::string refreshToken;
        std::int64_t refreshTokenExpiry = 0;
        std::string tokenType;
        std::optional<foundation::Date> createdAt;
        std::string customerId;
    };

    static AppManager& shared();
    // A composition root or a test puts its own in place (null: a fresh one on next use).
    static void setShared(std::shared_ptr<AppManager> manager);

    // Over the given defaults (the standard ones when null) and keychain.
    explicit AppManager(foundation::UserDefaults* defaults = nullptr,
                        keychain::Keychain keychain = keychain::Keychain(std::string(KeychainPrefix)));
    AppManager(const AppManager&) = delete;
    AppManager& operator=(const AppManager&) = delete;

    void saveTokens(const AuthObject& authObject, bool isRestore);
    void restoreTokens();
    // Sign-out: blanks the tokens in memory and deletes the persisted tokens,
    // their lifetimes and storage time.
    void clearTokens();

    TokenSet tokens() const;
    std::string obn_accessToken() const;
    std::string obn_refreshToken() const;
    std::int64_t obn_expiry() const;
    std::int64_t obn_refreshToken_expiry() const;
    std::string obn_tokenType() const;
    std::optional<foundation::Date> obn_createdAt() const;
    std::string customer_id() const;

    std::atomic<bool> dismissLeftMenu{false};
    std::atomic<bool> isUpdateControllerAlreadyShown{true};
    std::atomic<bool> isLogoutOnConnectedState{false};
    std::atomic<bool> isAlphabaticalSortingEnabled{false};
    std::atomic<bool> isPopularitySortingEnabled{false};
    std::atomic<bool> isPingSortingEnabled{false};
    std::atomic<bool> lastVPNStateConnected{false};
    std::atomic<bool> isCOCRejected{false};

private:
    foundation::UserDefaults& defaults() const;
    void persistToken(std::string_view name, const std::string& value);
    std::optional<std::string> storedToken(std::string_view name) const;

    foundation::UserDefaults* defaults_;
    keychain::Keychain keychain_;
    mutable std::mutex mutex_;
    TokenSet tokens_;
};

}  // namespace korvex
