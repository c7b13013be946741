#pragma once

// The failure of the VPN-password step and of the sign-in flows around it.
// It has no texts of its own; its code is the case's position.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/LoginMethod.h"

namespace korvex {

struct LoginError {
    enum Case : std::int64_t {
        NotMigrated,
        UnableToFetchPassword,
        UnableToDecryptPassword,
        ApiError,
        MultipleUsernames,
        NoUsername,
        InvalidCredentials,
    };
    static constexpr std::string_view domain = "KorvexVPN.LoginError";

    Case kind = NoUsername;
    // UnableToFetchPassword: the request's error.
    std::optional<foundation::Error> error{};
    // UnableToDecryptPassword: the decryption error's description; ApiError: its message.
    std::string text{};
    // NotMigrated.
    std::string providedUsername{};
    std::string username{};
    std::string uuid{};
    LoginMethod method = LoginMethod::Email;

    static LoginError unableToFetchPassword(foundation::Error error) {
        return LoginError{.kind = UnableToFetchPassword, .error = std::move(error)};
    }
    static LoginError unableToDecryptPassword(std::string description) {
        return LoginError{.kind = UnableToDecryptPassword, .text = std::move(description)};
    }

    // The request's error code for UnableToFetchPassword, none otherwise.
    std::optional<std::int64_t> fetchErrorCode() const {
        if (kind == UnableToFetchPassword && error) return error->code;
        return std::nullopt;
    }
    foundation::Error toError() const { return foundation::Error(std::string(domain), kind); }
};

}  // namespace korvex
