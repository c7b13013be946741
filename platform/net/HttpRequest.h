#pragma once

#include <chrono>
#include <string>

#include "net/HttpHeaders.h"

namespace net {

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    HttpHeaders headers{};
    std::string body{};
    // How long the exchange may go without progress: connecting, or waiting
    // for the next byte. Whole seconds once connected.
    std::chrono::milliseconds timeout{60'000};
};

}  // namespace net
