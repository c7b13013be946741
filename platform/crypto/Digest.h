#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace crypto {

using Md5Digest = std::array<std::uint8_t, 16>;

// RFC 1321. Kept for the digests that peers expect; never for protecting secrets.
Md5Digest md5(std::span<const std::uint8_t> bytes);
Md5Digest md5(std::string_view text);

using Sha256Digest = std::array<std::uint8_t, 32>;

// FIPS 180-4.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace crypto
