#pragma once

// Decoding failures as the platform's JSON decoder reports them: 4864 when the
// data is not JSON or a value has the wrong type, 4865 when a required key or
// value is missing. Reply types throw them from their decode; the reply
// handler catches them and wraps them into the client's error values.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "foundation/Error.h"

namespace korvex {

inline constexpr std::string_view CocoaErrorDomain = "NSCocoaErrorDomain";

class DecodingError final : public std::runtime_error {
public:
    static constexpr std::int64_t dataCorrupted = 4864;
    static constexpr std::int64_t valueNotFound = 4865;

    DecodingError(std::int64_t code, const std::string& debugDescription)
        : std::runtime_error(debugDescription), code_(code) {}

    static DecodingError keyNotFound(std::string_view key);
    static DecodingError typeMismatch(std::string_view key, std::string_view expected);
    static DecodingError corrupted(std::string_view what);

    std::int64_t code() const { return code_; }
    foundation::Error error() const;

private:
    std::int64_t code_;
};

}  // namespace korvex
