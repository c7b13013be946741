/*
 * Converts between bytes and padded base64 text. Encoding turns each three bytes into four
 * characters and pads a shorter last group; decoding reverses this through a lookup table built at
 * compile time and gives up with nullopt at the first character that does not belong.
 */
#include "Base64.h"

#include <array>

namespace crypto {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet: 'A' gives 0, '/' gives 63, and other bytes give -1. '=' is among the
// latter, so padding in the wrong place fails the same test as a foreign character.
constexpr std::array<int, 256> decodeTable() {
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr auto table = decodeTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte fills two characters: 0x66 becomes 0x660000, whose top two sextets are 25 and 32,
    // giving "Zg==".
    if (rest == 1) {
        std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64Encode(std::string_view text) {
    return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<foundation::Data> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so looking at the second to last is in
    // range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    foundation::Data out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Only the counted trailing '=' of the last group are read as zero bits. In "Zg=A" the
            // text does not end in '=', so the inner one is looked up and refused.
            const bool padded = last && j >= 4 - padding;
            const int v = padded ? 0 : table[static_cast<unsigned char>(text[i + j])];
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Padding bytes are not output: "Zg==" yields one byte, "Zm8=" two.
        if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace crypto
