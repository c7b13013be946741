/*
 * Checks the lengths of a key and an IV and keeps their bytes when both pass.
 */
#include "api/Encryption.h"

#include "foundation/Log.h"

namespace korvex {

namespace {

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    // For "é", bytes C3 A9, the second byte masks to 80 and is skipped, so the count is 1.
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

std::optional<Encryption> Encryption::make(std::string_view key, std::string_view iv) {
    // The key is checked first, so when both lengths are wrong only the key's message is written.
    const auto keyLength = characters(key);
    if (keyLength != 16 && keyLength != 32) {
        foundation::Log::trace("\"Error: Failed to set a key.\"");
        return std::nullopt;
    }
    if (characters(iv) != 16) {
        foundation::Log::trace("\"Error: Failed to set an initial vector.\"");
        return std::nullopt;
    }
    return Encryption(foundation::Data(key.begin(), key.end()), foundation::Data(iv.begin(), iv.end()));
}

}  // namespace korvex
