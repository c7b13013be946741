/*
 * Keeps the session's token set in memory and mirrors it to the keychain and user defaults.
 * Sign-ins and refreshes as well as relaunches end in saveTokens; restoreTokens only gathers the
 * persisted pieces into an AuthObject and passes it on with isRestore set. The member mutex covers
 * the in-memory set alone, and storage calls run outside it. Readers take a copy through tokens.
 */
#include "api/AppManager.h"

#include "foundation/Log.h"

namespace korvex {

namespace {

constexpr std::string_view accessTokenKey = "oem-at";
constexpr std::string_view refreshTokenKey = "oem-rt";
constexpr std::string_view accessExpiryKey = "oem-ate";
constexpr std::string_view refreshExpiryKey = "oem-rte";
constexpr std::string_view tokenTypeKey = "oem_type";
constexpr std::string_view customerIdKey = "customer_id";
constexpr std::string_view createdAtKey = "access_token_created_at";

// Guards the sharedManager pointer, not the manager's contents, which have their own mutex.
std::mutex managerMutex;
std::shared_ptr<AppManager> sharedManager;

}  // namespace

// The returned reference carries no ownership: once setShared replaces the manager, it stays valid
// only if someone else still holds the old one.
AppManager& AppManager::shared() {
    std::lock_guard lock(managerMutex);
    if (!sharedManager) sharedManager = std::make_shared<AppManager>();
    return *sharedManager;
}

void AppManager::setShared(std::shared_ptr<AppManager> manager) {
    std::lock_guard lock(managerMutex);
    sharedManager = std::move(manager);
}

AppManager::AppManager(foundation::UserDefaults* defaults, keychain::Keychain keychain)
    : defaults_(defaults), keychain_(std::move(keychain)) {}

foundation::UserDefaults& AppManager::defaults() const {
    return defaults_ ? *defaults_ : foundation::UserDefaults::standard();
}

void AppManager::persistToken(std::string_view name, const std::string& value) {
    if (!keychain_.set(value, name)) foundation::trace("Token store: keychain write failed for {}", name);
    (void)defaults().remove(name);
}

// Falls back to the user defaults when the keychain read fails or finds no item. Since
// restoreTokens saves what it read, a token found there is then written to the keychain and
// dropped from the defaults by persistToken.
std::optional<std::string> AppManager::storedToken(std::string_view name) const {
    auto item = keychain_.get(name);
    if (item && *item) return **item;
    return defaults().string(name);
}

// A fresh set is stamped with the current time, while a restore keeps the stored one. The refresh
// token's deadline counts from that stamp, so restamping at each relaunch would push the expiry
// back.
void AppManager::saveTokens(const AuthObject& authObject, bool isRestore) {
    std::optional<foundation::Date> createdAt;
    if (!isRestore)
        createdAt = foundation::Date::now();
    else if (auto stored = defaults().date(createdAtKey))
        createdAt = *stored;

    TokenSet set;
    {
        std::lock_guard lock(mutex_);
        // Absent fields overwrite the old values with blanks or zero, so no part of a previous
        // token set lingers. The customer identifier is the exception: it changes only when a
        // non-empty one arrives.
        tokens_.accessToken = authObject.accessToken.value_or("");
        tokens_.expiry = authObject.accessTokenExpiry.value_or(0);
        tokens_.refreshToken = authObject.refreshToken.value_or("");
        tokens_.refreshTokenExpiry = authObject.refreshTokenExpiry.value_or(0);
        tokens_.tokenType = authObject.tokenType.value_or("");
        if (authObject.customerId && !authObject.customerId->empty()) tokens_.customerId = *authObject.customerId;
        tokens_.createdAt = createdAt;
        // The snapshot lets the storage writes below run without holding the lock, and from one
        // consistent set.
        set = tokens_;
    }

    persistToken(accessTokenKey, set.accessToken);
    (void)defaults().set(accessExpiryKey, set.expiry);
    persistToken(refreshTokenKey, set.refreshToken);
    (void)defaults().set(refreshExpiryKey, set.refreshTokenExpiry);
    (void)defaults().set(tokenTypeKey, set.tokenType);
    if (authObject.customerId && !authObject.customerId->empty()) (void)defaults().set(customerIdKey, set.customerId);
    // Without a time, which happens only on a restore that found no date, the key is removed and
    // the session later counts as expired.
    if (set.createdAt)
        (void)defaults().set(createdAtKey, *set.createdAt);
    else
        (void)defaults().remove(createdAtKey);
}

void AppManager::restoreTokens() {
    auto& store = defaults();
    const auto accessToken = storedToken(accessTokenKey);
    const auto refreshToken = storedToken(refreshTokenKey);
    const auto accessExpiry = store.object(accessExpiryKey);
    const auto refreshExpiry = store.object(refreshExpiryKey);
    const auto tokenType = store.object(tokenTypeKey);
    const auto customerId = store.object(customerIdKey);
    // With nothing persisted the in-memory set is left as it is, rather than overwritten with
    // blanks.
    if (!accessToken && !refreshToken && !accessExpiry && !refreshExpiry && !tokenType && !customerId) return;

    AuthObject object;
    object.accessToken = accessToken;
    object.refreshToken = refreshToken;
    auto integer = [](const std::optional<foundation::Value>& value, std::string_view key,
                      std::optional<std::int64_t>& out) {
        if (!value) return true;
        // Only a value stored as an integer is accepted; the text "3600" is refused instead of
        // converted.
        auto number = value->type() == foundation::Value::Type::Integer ? value->toInteger() : std::nullopt;
        if (!number) {
            foundation::trace("Token store: cannot restore, {} is not an integer", key);
            return false;
        }
        out = *number;
        return true;
    };
    auto text = [](const std::optional<foundation::Value>& value, std::string_view key,
                   std::optional<std::string>& out) {
        if (!value) return true;
        if (!value->toText()) {
            foundation::trace("Token store: cannot restore, {} is not text", key);
            return false;
        }
        out = *value->toText();
        return true;
    };
    // The first value of the wrong type abandons the restore before saveTokens runs, so neither
    // memory nor storage changes.
    if (!integer(accessExpiry, accessExpiryKey, object.accessTokenExpiry) ||
        !integer(refreshExpiry, refreshExpiryKey, object.refreshTokenExpiry) ||
        !text(tokenType, tokenTypeKey, object.tokenType) || !text(customerId, customerIdKey, object.customerId))
        return;
    saveTokens(object, true);
}

// The token type and customer identifier stay, both in memory and in the defaults. With createdAt
// gone, a later 401 is handled as an expired session.
void AppManager::clearTokens() {
    {
        std::lock_guard lock(mutex_);
        tokens_.accessToken.clear();
        tokens_.refreshToken.clear();
        tokens_.expiry = 0;
        tokens_.refreshTokenExpiry = 0;
        tokens_.createdAt.reset();
    }
    for (auto name : {accessTokenKey, refreshTokenKey}) {
        (void)keychain_.remove(name);
        (void)defaults().remove(name);
    }
    for (auto name : {accessExpiryKey, refreshExpiryKey, createdAtKey}) (void)defaults().remove(name);
}

AppManager::TokenSet AppManager::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

// Each getter takes its own snapshot, so two calls in a row may straddle a save. Code that needs
// matching values, such as a token and its lifetime, should call tokens once.
std::string AppManager::obn_accessToken() const { return tokens().accessToken; }
std::string AppManager::obn_refreshToken() const { return tokens().refreshToken; }
std::int64_t AppManager::obn_expiry() const { return tokens().expiry; }
std::int64_t AppManager::obn_refreshToken_expiry() const { return tokens().refreshTokenExpiry; }
std::string AppManager::obn_tokenType() const { return tokens().tokenType; }
std::optional<foundation::Date> AppManager::obn_createdAt() const { return tokens().createdAt; }
std::string AppManager::customer_id() const { return tokens().customerId; }

}  // namespace korvex
