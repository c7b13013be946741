/*
 * Cuts a URL into base, query items and fragment, and joins them again after the items have been
 * changed. Item names and values are held decoded and escaped anew on output, while base and
 * fragment pass through as given, so even an unchanged URL can come back with different escapes in
 * its query.
 */
#include "URLComponents.h"

#include <cctype>

namespace korvex {

std::string URLComponents::percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there: for "%4" at the end of the text the test fails and the
        // percent sign is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (plusIsSpace && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string URLComponents::percentEncode(std::string_view text, std::string_view alsoAllowed) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The list leaves out '&', '=', '+' and '#', so inside a name or value these are escaped and
// cannot be taken for separators.
std::string URLComponents::percentEncodeQueryPart(std::string_view text) { return percentEncode(text, "!$'()*,/:;@?"); }

std::optional<URLComponents> URLComponents::parse(std::string_view absolute) {
    auto scheme = absolute.find("://");
    if (scheme == std::string_view::npos || scheme == 0 || scheme + 3 >= absolute.size()) return std::nullopt;
    // The cast keeps bytes above 127, negative where char is signed, from counting as control
    // characters.
    for (char c : absolute)
        if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
    URLComponents components;
    // The fragment is cut off first, since a '?' after the '#' belongs to it and starts no query.
    auto hash = absolute.find('#');
    if (hash != std::string_view::npos) {
        components.fragment_ = std::string(absolute.substr(hash + 1));
        absolute = absolute.substr(0, hash);
    }
    auto question = absolute.find('?');
    components.base_ = std::string(absolute.substr(0, question));
    if (question != std::string_view::npos) {
        auto query = absolute.substr(question + 1);
        while (!query.empty()) {
            auto amp = query.find('&');
            auto piece = query.substr(0, amp);
            auto eq = piece.find('=');
            // "a" is stored without a value and "a=" with an empty one, so string() can write each
            // back in its own form.
            if (eq == std::string_view::npos)
                components.queryItems_.emplace_back(percentDecode(piece), std::nullopt);
            else
                components.queryItems_.emplace_back(percentDecode(piece.substr(0, eq)), percentDecode(piece.substr(eq + 1)));
            if (amp == std::string_view::npos) break;
            query = query.substr(amp + 1);
        }
    }
    return components;
}

std::string URLComponents::string() const {
    std::string out = base_;
    if (!queryItems_.empty()) {
        out += '?';
        for (std::size_t i = 0; i < queryItems_.size(); ++i) {
            if (i) out += '&';
            out += percentEncodeQueryPart(queryItems_[i].first);
            if (queryItems_[i].second) out += '=' + percentEncodeQueryPart(*queryItems_[i].second);
        }
    }
    if (fragment_) out += '#' + *fragment_;
    return out;
}

std::string URLComponents::appendingPathComponent(std::string_view url, std::string_view component) {
    auto end = url.find_first_of("?#");
    std::string base(url.substr(0, end));
    std::string rest(end == std::string_view::npos ? "" : url.substr(end));
    if (!base.ends_with('/')) base += '/';
    // The slash is kept, so "a/b" adds two segments. The percent sign is escaped, so the component
    // must come unencoded: "a%20b" would turn into "a%2520b".
    base += percentEncode(component, "/!$&'()*+,;=:@");
    return base + rest;
}

}  // namespace korvex
