/*
 * Cuts URLs apart by searching for their delimiters and leaves percent coding to URLComponents.
 */
#include "api/RequestURL.h"

#include "foundation/URLComponents.h"

namespace korvex::requesturl {

std::optional<std::string> authority(std::string_view absolute) {
    const auto scheme = absolute.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    auto rest = absolute.substr(scheme + 3);
    // With no path, query or fragment this is npos, and substr then takes all the rest.
    const auto end = rest.find_first_of("/?#");
    auto host = rest.substr(0, end);
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (host.empty()) return std::nullopt;
    return std::string(host);
}

std::string encodeQueryComponent(std::string_view text) { return URLComponents::percentEncode(text); }

std::string decodeQueryComponent(std::string_view text) { return URLComponents::percentDecode(text, true); }

std::vector<std::pair<std::string, std::string>> queryItems(std::string_view absolute) {
    std::vector<std::pair<std::string, std::string>> items;
    const auto start = absolute.find('?');
    if (start == std::string_view::npos) return items;
    auto query = absolute.substr(start + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        const auto eq = part.find('=');
        // Empty parts are skipped and only the first "=" splits, before decoding, so an encoded
        // "&" or "=" stays inside its item. "a=1=2&&b" gives a with "1=2" and b with an empty
        // value.
        if (!part.empty())
            items.emplace_back(decodeQueryComponent(part.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : decodeQueryComponent(part.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return items;
}

}  // namespace korvex::requesturl
