#pragma once

// The few URL operations the client needs on its own absolute https URLs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::requesturl {

// "host" or "host:port" of an absolute URL; none when it has no authority.
std::optional<std::string> authority(std::string_view absolute);
// Percent-encodes a query name or value (RFC 3986 unreserved kept).
std::string encodeQueryComponent(std::string_view text);
std::string decodeQueryComponent(std::string_view text);
// Decoded query items in order.
std::vector<std::pair<std::string, std::string>> queryItems(std::string_view absolute);

}  // namespace korvex::requesturl
