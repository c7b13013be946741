#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "keychain/Store.h"

namespace keychain {

// The app's keychain wrapper: item keys are stored under a prefix (the stores
// use "UserPreferences" and "AppPreferences") in one service of the app's own.
// Light and copyable; it uses the given store, else the process-wide one that
// the composition root installed.
class Keychain final {
public:
    static constexpr std::string_view service = "KorvexVPN";

    explicit Keychain(std::string keyPrefix = {}, std::shared_ptr<Store> store = nullptr);

    static void setDefaultStore(std::shared_ptr<Store> store);
    static std::shared_ptr<Store> defaultStore();

    const std::string& keyPrefix() const { return keyPrefix_; }

    foundation::Expected<void> set(std::string_view value, std::string_view key);
    foundation::Expected<void> set(std::span<const std::uint8_t> value, std::string_view key);
    foundation::Expected<std::optional<std::string>> get(std::string_view key) const;
    foundation::Expected<std::optional<foundation::Data>> getData(std::string_view key) const;
    // True when the item existed.
    foundation::Expected<bool> remove(std::string_view key);

private:
    foundation::Expected<std::shared_ptr<Store>> store() const;
    std::string account(std::string_view key) const { return keyPrefix_ + std::string(key); }

    std::string keyPrefix_;
    std::shared_ptr<Store> store_;
};

}  // namespace keychain
