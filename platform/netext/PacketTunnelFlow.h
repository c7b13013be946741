#pragma once

// The provider's packet flow. openvpn owns the TUN descriptor and moves the
// packets itself, so what the provider side needs from the flow is the name of
// the device the engine opened: the one whose settings it configures.

#include <mutex>
#include <string>

namespace netext {

class PacketTunnelFlow final {
public:
    void setInterfaceName(std::string name) {
        std::lock_guard lock(mutex_);
        interfaceName_ = std::move(name);
    }
    std::string interfaceName() const {
        std::lock_guard lock(mutex_);
        return interfaceName_;
    }

private:
    mutable std::mutex mutex_;
    std::string interfaceName_;
};

}  // namespace netext
