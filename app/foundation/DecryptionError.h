#pragma once

#include <cstdint>
#include <string>

#include "foundation/Error.h"

namespace korvex {

// Why the VPN password of the backend's reply could not be decrypted.
struct DecryptionError {
    enum Case : std::int64_t {
        InvalidKey,        // description: why the key bytes make no RSA private key
        UnableToDecrypt,   // description: the platform's reason
        KeyIsNotEncoded,
        DataIsNotEncoded,
        EmptyData,
        MalformedData,
    };

    Case kind;
    std::string description;

    static constexpr std::string_view domain = "KorvexVPN.DecryptionError";

    // Carries no text of its own: callers pass the generic description on.
    foundation::Error toError() const { return foundation::Error(std::string(domain), kind); }

    friend bool operator==(const DecryptionError&, const DecryptionError&) = default;
};

}  // namespace korvex
