#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace korvex {

// Lowercase hex MD5 of the text's UTF-8 bytes (the digests the backend and
// the member-area site expect).
std::string md5Hex(std::string_view text);

// Two lowercase hex digits per byte.
std::string hexString(std::span<const std::uint8_t> bytes);

// Exactly two hex digits (either case) per byte; anything else, a sign
// included, gives none, never a partial result. Empty text gives no bytes.
std::optional<foundation::Data> hexDecode(std::string_view text);

// Whether the text contains an e-mail address anywhere (lowercase RFC 5322 form).
bool isValidEmail(std::string_view text);

}  // namespace korvex
