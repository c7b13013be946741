#pragma once

// A URL split into the part before the query, its query items and its
// fragment, enough to read and rewrite query items.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex {

class URLComponents final {
public:
    using Item = std::pair<std::string, std::optional<std::string>>;

    // Absent when the text is no absolute URL (a scheme, "://" and a host).
    static std::optional<URLComponents> parse(std::string_view absolute);

    const std::vector<Item>& queryItems() const { return queryItems_; }
    void setQueryItems(std::vector<Item> items) { queryItems_ = std::move(items); }
    std::string string() const;

    // Appends one path component before the query, as a file URL would.
    static std::string appendingPathComponent(std::string_view url, std::string_view component);
    static std::string percentEncodeQueryPart(std::string_view text);
    // Keeps RFC 3986's unreserved characters and those of alsoAllowed.
    static std::string percentEncode(std::string_view text, std::string_view alsoAllowed = {});
    // A malformed escape stays as it stands.
    static std::string percentDecode(std::string_view text, bool plusIsSpace = false);

private:
    std::string base_;
    std::vector<Item> queryItems_;
    std::optional<std::string> fragment_;
};

}  // namespace korvex
