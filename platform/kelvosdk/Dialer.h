#pragma once

// How a connection is dialled once the manager chose the server. The default
// simulates the dial; a dialler over the network-extension client plugs in here.

#include <functional>
#include <string>

#include "foundation/Error.h"
#include "kelvosdk/ConnectionTypes.h"

namespace kelvosdk {

struct DialTarget {
    std::string serverIp;
    std::string serverAddress;
    std::string protocolSlug;
    std::string nasIdentifier;
};

class Dialer {
public:
    virtual ~Dialer() = default;
    // done runs once, on any thread.
    virtual void dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) = 0;
    virtual void hangUp() = 0;
};

class SimulatedDialer final : public Dialer {
public:
    void dial(const DialTarget&, std::function<void(foundation::Expected<void>)> done) override { done({}); }
    void hangUp() override {}
};

}  // namespace kelvosdk
