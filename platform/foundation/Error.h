#pragma once

// Failures are values: a domain, a code, user info (the localised description
// among it) and an optional underlying error.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "Value.h"

namespace foundation {

inline constexpr std::string_view LocalizedDescriptionKey = "NSLocalizedDescription";
// Errors that carry an errno as their code.
inline constexpr std::string_view POSIXErrorDomain = "NSPOSIXErrorDomain";

struct Error {
    std::string domain;
    std::int64_t code = 0;
    Dictionary userInfo;
    std::shared_ptr<const Error> underlying;

    Error() = default;
    Error(std::string domain, std::int64_t code, Dictionary userInfo = {});
    Error(std::string domain, std::int64_t code, std::string_view description);

    // The user-info description, else the platform's generic sentence.
    std::string localizedDescription() const;
    Error& withUnderlying(Error error);

    friend bool operator==(const Error& a, const Error& b) {
        return a.domain == b.domain && a.code == b.code && a.userInfo == b.userInfo;
    }
};

template <class T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace foundation
