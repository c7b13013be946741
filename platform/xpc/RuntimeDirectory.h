#pragma once

#include <filesystem>
#include <string_view>

namespace xpc {

// $KORVEX_RUNTIME_DIR, else /run/korvexvpn.
std::filesystem::path runtimeDirectory();
// The socket that stands in for a Mach service of this name.
std::filesystem::path socketPath(std::string_view machServiceName);

}  // namespace xpc
