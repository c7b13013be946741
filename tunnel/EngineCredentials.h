#pragma once

// The account's VPN credentials on their way to openvpn's management channel.
// No formatter or stream operator on purpose: it cannot be logged by accident.

#include <string>

namespace korvex {

struct EngineCredentials {
    std::string username;
    std::string password;
};

}  // namespace korvex
