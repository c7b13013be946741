#pragma once

#include "keychain/Store.h"

namespace keychain {

// Items in the Secret Service (gnome-keyring, KWallet...) through libsecret's
// synchronous calls, under a schema of our own. Never prompts: a locked
// keyring, a missing default keyring or an unreachable service is an error,
// and nothing is ever kept in the clear instead.
class SecretServiceStore final : public Store {
public:
    static constexpr const char* schemaName = "org.korvexvpn.Keychain";

    foundation::Expected<std::optional<foundation::Data>> get(std::string_view service,
                                                              std::string_view account) const override;
    foundation::Expected<void> set(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data) override;
    foundation::Expected<bool> remove(std::string_view service, std::string_view account) override;
};

}  // namespace keychain
