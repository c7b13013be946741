#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace crypto {

// Standard base64 (RFC 4648 alphabet) with padding, in one line.
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view text);

// Strict: only the standard alphabet, a length that is a multiple of four and
// at most two trailing '='; whitespace and line breaks are refused.
std::optional<foundation::Data> base64Decode(std::string_view text);

}  // namespace crypto
