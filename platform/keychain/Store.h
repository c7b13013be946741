#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace keychain {

// Where secret items live, each named by a service and an account.
// Implementations are safe to use from any thread.
class Store {
public:
    virtual ~Store() = default;

    // The item's bytes; none when there is no such item.
    virtual foundation::Expected<std::optional<foundation::Data>> get(std::string_view service,
                                                                      std::string_view account) const = 0;
    // Replaces an existing item.
    virtual foundation::Expected<void> set(std::string_view service, std::string_view account,
                                           std::span<const std::uint8_t> data) = 0;
    // True when an item was removed; a missing item is no error.
    virtual foundation::Expected<bool> remove(std::string_view service, std::string_view account) = 0;

    foundation::Expected<std::optional<std::string>> getText(std::string_view service,
                                                             std::string_view account) const;
    foundation::Expected<void> setText(std::string_view service, std::string_view account,
                                       std::string_view text);
};

}  // namespace keychain
