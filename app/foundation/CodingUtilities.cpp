/*
 * Converts bytes to hex text and back, computes MD5 digests as hex and searches text for an e-mail
 * address. The MD5 function sends its digest through the same encoder that callers use directly,
 * and the functions keep no mutable state between calls.
 */
#include "CodingUtilities.h"

#include <regex>

#include "crypto/Digest.h"

namespace korvex {
namespace {

// Gives 0 to 15 for a hex digit and -1 for every other character; hexDecode relies on the negative
// value to reject its input.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Character for character the expression the member-area and sign-in checks
// use; ECMAScript reads it as ICU does.
constexpr const char* emailPattern =
    R"pattern((?:[a-z0-9!#$%\&'*+/=?\^_`{|}~-]+(?:\.[a-z0-9!#$%\&'*+/=?\^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-z0-9-]*[a-z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))pattern";

}  // namespace

std::string md5Hex(std::string_view text) {
    const auto digest = crypto::md5(text);
    return hexString(digest);
}

std::string hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half comes first: 0x2f gives digits[2], then digits[15], so "2f".
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::optional<foundation::Data> hexDecode(std::string_view text) {
    // Refusing odd lengths here also keeps text[i + 1] in range in the loop.
    if (text.size() % 2 != 0) return std::nullopt;
    foundation::Data out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "7f" high is 7 and low is 15, and 7 << 4 | 15 is 127. Both halves are at most 15, so
        // the cast loses nothing.
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

bool isValidEmail(std::string_view text) {
    // Each call builds its own matcher: std::regex is not documented as safe to share.
    const std::regex expression(emailPattern);
    return std::regex_search(text.begin(), text.end(), expression);
}

}  // namespace korvex
