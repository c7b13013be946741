#pragma once

// What the backend client asks of the rest of the app: the device's identity
// for the default parameters and the digest header, the VPN status, the
// analytics sink for the response-time event and the shell's logout
// sequence. The composition root fills it from the real services; a test
// fills it with its own.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Value.h"

namespace korvex {

struct NetworkingEnvironment {
    std::function<std::string()> platformUUID;
    std::function<std::string()> deviceModel;
    std::function<std::string()> shortVersion;
    std::function<std::string()> preferredLanguageCode;
    std::function<std::string()> releaseCode;
    // The VPN SDK manager's status; 3 is connected.
    std::function<int()> vpnStatus;
    // Runs on the main queue when the refresh token has expired.
    std::function<void()> logout;
    // Runs on the main queue when the backend refuses the refresh token (it no longer
    // knows it): the session cannot go on, and the user is told why it ended.
    std::function<void()> refreshRefused;
    std::function<void(std::int64_t event, const foundation::Dictionary& properties)> track;

    // Over the machine, the main bundle and the app's settings; the analytics
    // sink, the VPN status and the logout are the composition root's to install.
    static NetworkingEnvironment standard();
};

}  // namespace korvex
