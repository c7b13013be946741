#pragma once

// How a connection is dialled once the manager chose the server: the dialers here
// go through the network-extension service; tests install their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "kelvosdk/ConnectionTypes.h"

namespace kelvosdk {

// The password is a secret: no printing, no logging.
struct DialTarget {
    std::string serverIp;
    std::string serverAddress;
    std::string protocolSlug;
    std::string nasIdentifier;
    std::string username;
    std::string password;
    // The IPSec servers' pre-shared key; a secret as well.
    std::string sharedSecret;
    std::string appGroup;
    std::string providerBundleIdentifier;
};

// What a dialled connection reports once it is up; each may run on any thread.
struct DialEvents {
    std::function<void(std::optional<foundation::Error>)> redialing;
    std::function<void()> restored;
    std::function<void(std::optional<foundation::Error>)> dropped;
    std::function<void(std::uint64_t received, std::uint64_t sent)> transmitted;
    // The connection's traffic stopped for a pause; it resumes by itself.
    std::function<void()> paused;
};

class Dialer {
public:
    virtual ~Dialer() = default;
    // Where the next dial reports after it succeeded; given before each dial.
    virtual void follow(DialEvents) {}
    // done runs once, on any thread.
    virtual void dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) = 0;
    virtual void hangUp() = 0;
    // Asks the dialled connection to pause its traffic for the seconds given;
    // false when the dialer has nothing to pause.
    virtual bool pause(double seconds) {
        (void)seconds;
        return false;
    }
};

// The dialer a new manager starts with: OpenVPNDialer, with the profiles of
// KORVEX_OPENVPN_PROFILES when it names a folder and none otherwise.
std::shared_ptr<Dialer> makeDefaultDialer();

}  // namespace kelvosdk
