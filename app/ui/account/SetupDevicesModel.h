#pragma once

// The backend's list of other devices to set up, and the client that would fetch it.

#include "api/NetworkingProtocol.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvex {

class SetupDevicesModel final {
public:
    struct Devices {
        struct Device {
            std::string urlString;
            std::string name;
            std::string imageDataDark;
            std::string imageDataLight;
            friend bool operator==(const Device&, const Device&) = default;
        };
        std::vector<Device> devices;

        // Every key is required; a device without one fails the whole list.
        static Devices decode(const nlohmann::json& json);
        nlohmann::json encode() const;
    };

    explicit SetupDevicesModel(std::shared_ptr<NetworkingProtocol> networking)
        : networking(std::move(networking)) {}

    std::shared_ptr<NetworkingProtocol> networking;
};

}  // namespace korvex
