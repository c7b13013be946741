#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "net/HttpHeaders.h"

namespace net {

// What one exchange ended with. A reply whose status was rejected by
// validation still carries its status, headers and body beside the error.
struct HttpResponse {
    long status = 0;  // 0 when no HTTP reply arrived
    HttpHeaders headers{};
    std::string body{};
    std::string url{};  // the address finally answered, after redirects
    std::optional<foundation::Error> error{};
    std::chrono::duration<double> duration{0};  // from the first attempt to the end
    int attempts = 0;
    // For downloads: where the file landed, when it did.
    std::optional<std::filesystem::path> file{};

    bool ok() const { return !error.has_value(); }
};

}  // namespace net
