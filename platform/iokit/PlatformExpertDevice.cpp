/*
 * Reads small identity files and hands out a value only when it is well formed. Both public
 * methods take a file's trimmed first line from readFirstLine and then check it: model() wants
 * non-empty UTF-8, platformUUID() wants one of two hex layouts. An unreadable file and a malformed
 * one end the same way, as nullopt or as a step to the next source.
 */
#include "PlatformExpertDevice.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace iokit {
namespace {

constexpr std::size_t maxRead = 4096;

std::optional<std::string> readFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(maxRead, '\0');
    in.read(text.data(), maxRead);
    // A file shorter than maxRead sets eof and fail but not bad, so a short read still counts as
    // success.
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    text = text.substr(0, text.find_first_of(std::string_view("\0\n", 2)));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before text[i + k] could read
        // past it.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to
        // 0, below the two-byte minimum 0x80, so it fails; C3 A9 decodes to 0xE9 and passes.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool allHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::optional<std::string> uuidForm(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    }
    return upper(std::string(text));
}

}  // namespace

std::optional<std::string> PlatformExpertDevice::model() const {
    auto name = readFirstLine(paths_.productName);
    if (!name || name->empty() || !isUtf8(*name)) return std::nullopt;
    return name;
}

std::optional<std::string> PlatformExpertDevice::platformUUID() const {
    // A firmware value of the wrong shape is treated like an unreadable one, and the machine id is
    // tried next.
    if (auto dmi = readFirstLine(paths_.productUuid))
        if (auto uuid = uuidForm(*dmi)) return uuid;
    auto id = readFirstLine(paths_.machineId);
    // The exact length check also keeps the substr offsets below in range.
    if (!id || id->size() != 32 || !allHex(*id)) return std::nullopt;
    const std::string& s = *id;
    return upper(s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) +
                 "-" + s.substr(20));
}

}  // namespace iokit
