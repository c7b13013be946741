/*
 * Turns a key into a prefixed account name and hands the call to a store, with the same service
 * name for every item. Each read, write or removal first asks store() which store to use, and
 * returns its error when there is none. The process-wide store sits behind a mutex and can be
 * installed or replaced after Keychain objects exist.
 */
#include "Keychain.h"

#include <mutex>

#include "keychain/KeychainError.h"

namespace keychain {
namespace {

std::mutex defaultMutex;
std::shared_ptr<Store> installedStore;

}  // namespace

Keychain::Keychain(std::string keyPrefix, std::shared_ptr<Store> store)
    : keyPrefix_(std::move(keyPrefix)), store_(std::move(store)) {}

void Keychain::setDefaultStore(std::shared_ptr<Store> store) {
    std::lock_guard lock(defaultMutex);
    installedStore = std::move(store);
}

// Returns a shared pointer copied under the lock, so a caller's store stays alive even if another
// is installed meanwhile.
std::shared_ptr<Store> Keychain::defaultStore() {
    std::lock_guard lock(defaultMutex);
    return installedStore;
}

// Looked up on each call and not cached: a Keychain built without a store starts working once one
// is installed.
foundation::Expected<std::shared_ptr<Store>> Keychain::store() const {
    if (store_) return store_;
    if (auto store = defaultStore()) return store;
    return foundation::fail(makeError(ErrorCode::NoStore, "no keychain store is installed"));
}

foundation::Expected<void> Keychain::set(std::string_view value, std::string_view key) {
    auto s = store();
    if (!s) return foundation::fail(s.error());
    return (*s)->setText(service, account(key), value);
}

foundation::Expected<void> Keychain::set(std::span<const std::uint8_t> value, std::string_view key) {
    auto s = store();
    if (!s) return foundation::fail(s.error());
    return (*s)->set(service, account(key), value);
}

foundation::Expected<std::optional<std::string>> Keychain::get(std::string_view key) const {
    auto s = store();
    if (!s) return foundation::fail(s.error());
    return (*s)->getText(service, account(key));
}

foundation::Expected<std::optional<foundation::Data>> Keychain::getData(std::string_view key) const {
    auto s = store();
    if (!s) return foundation::fail(s.error());
    return (*s)->get(service, account(key));
}

foundation::Expected<bool> Keychain::remove(std::string_view key) {
    auto s = store();
    if (!s) return foundation::fail(s.error());
    return (*s)->remove(service, account(key));
}

}  // namespace keychain
