#pragma once

// openvpn's log lines on their way to the system log: lines that could carry a
// credential or a pushed token are dropped or redacted.

#include <optional>
#include <string>
#include <string_view>

namespace korvex {

std::optional<std::string> filterEngineLogLine(std::string_view line);

}  // namespace korvex
