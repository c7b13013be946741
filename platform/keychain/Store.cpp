/*
 * Converts between text and the raw bytes that the concrete stores keep, on top of their virtual
 * get and set.
 */
#include "Store.h"

namespace keychain {

foundation::Expected<std::optional<std::string>> Store::getText(std::string_view service,
                                                                std::string_view account) const {
    auto data = get(service, account);
    if (!data) return foundation::fail(data.error());
    // Tests for a missing item, not for empty bytes: an empty stored value comes back as an empty
    // string.
    if (!*data) return std::optional<std::string>();
    return std::optional<std::string>(std::string((*data)->begin(), (*data)->end()));
}

foundation::Expected<void> Store::setText(std::string_view service, std::string_view account,
                                          std::string_view text) {
    return set(service, account,
               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace keychain
