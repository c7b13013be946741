/*
 * Derives socket paths from the runtime directory, treating an empty variable as unset:
 * TestService becomes /run/korvexvpn/TestService.sock by default.
 */
#include "xpc/RuntimeDirectory.h"

#include <cstdlib>
#include <string>

namespace xpc {

std::filesystem::path runtimeDirectory() {
    const char* dir = std::getenv("KORVEX_RUNTIME_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/run/korvexvpn");
}

std::filesystem::path socketPath(std::string_view machServiceName) {
    return runtimeDirectory() / (std::string(machServiceName) + ".sock");
}

}  // namespace xpc
