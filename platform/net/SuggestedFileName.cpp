/*
 * Finds the file name in a Content-Disposition header and, separately, reduces a name to a single
 * path component. suggestedFileName splits the header with parameters and prefers filename* to
 * filename. It returns the sender's text with any slashes and control bytes, so safeFileName
 * belongs after it: an encoded %2F is a slash only once decoded.
 */
#include "net/SuggestedFileName.h"

#include <cctype>
#include <vector>

namespace net {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. A malformed or cut-off escape stays as it is:
        // "%41" gives A, "100%" is unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Splits "a; b=c; d="e;f"" into parameters, honouring quoted strings.
struct Parameter {
    std::string name;
    std::string value;
};

// Names come out in lower case, quoted values without quotes or escapes. Pieces with no equals
// sign are skipped, and an unclosed quote runs to the header's end.
std::vector<Parameter> parameters(std::string_view header) {
    std::vector<Parameter> result;
    std::size_t i = 0;
    auto skipToNext = [&] {
        while (i < header.size() && header[i] != ';') ++i;
        if (i < header.size()) ++i;
    };
    skipToNext();  // the disposition type
    while (i < header.size()) {
        const auto equals = header.find_first_of("=;", i);
        if (equals == std::string_view::npos || header[equals] == ';') {
            i = equals == std::string_view::npos ? header.size() : equals + 1;
            continue;
        }
        Parameter parameter;
        for (char c : trim(header.substr(i, equals - i))) parameter.name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        i = equals + 1;
        while (i < header.size() && header[i] == ' ') ++i;
        if (i < header.size() && header[i] == '"') {
            for (++i; i < header.size() && header[i] != '"'; ++i) {
                if (header[i] == '\\' && i + 1 < header.size()) ++i;
                parameter.value += header[i];
            }
            skipToNext();
        } else {
            const auto end = header.find(';', i);
            parameter.value = std::string(trim(header.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
            i = end == std::string_view::npos ? header.size() : end + 1;
        }
        result.push_back(std::move(parameter));
    }
    return result;
}

}  // namespace

std::optional<std::string> suggestedFileName(const HttpHeaders& headers) {
    const auto disposition = headers.value("Content-Disposition");
    if (!disposition) return std::nullopt;
    std::optional<std::string> plain;
    for (const auto& parameter : parameters(*disposition)) {
        if (parameter.name == "filename*") {
            // charset'language'percent-encoded
            const auto first = parameter.value.find('\'');
            const auto second = first == std::string::npos ? first : parameter.value.find('\'', first + 1);
            // The charset label is ignored: UTF-8''a%20b.txt gives "a b.txt". With fewer than two
            // apostrophes the parameter is passed over and filename can still serve.
            if (second != std::string::npos) return percentDecode(std::string_view(parameter.value).substr(second + 1));
        } else if (parameter.name == "filename" && !plain) {
            plain = parameter.value;
        }
    }
    return plain;
}

std::string safeFileName(std::string_view suggested) {
    // Both slashes count as separators, so "../a\b.txt" becomes "b.txt".
    const auto separator = suggested.find_last_of("/\\");
    if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);
    std::string name;
    for (char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        name += c;
    }
    name = std::string(trim(name));
    // An empty name or one made only of dots, such as "..", gives an empty string, which callers
    // must expect.
    if (name.find_first_not_of('.') == std::string::npos) return {};
    constexpr std::size_t kMaxName = 255;
    if (name.size() > kMaxName) {
        // name[cut] is the first byte to be dropped. With 254 ASCII letters and a two-byte
        // character, byte 255 is a continuation byte, so the cut moves to 254 and that character
        // goes as a whole.
        std::size_t cut = kMaxName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
        name.resize(cut);
    }
    return name;
}

}  // namespace net
