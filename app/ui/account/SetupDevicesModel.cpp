/*
 * Converts the device list between the backend's JSON and Devices. Both directions spell out the
 * same keys, so a renamed key must change in decode and encode together.
 */
#include "account/SetupDevicesModel.h"

#include "api/ReplyDecoding.h"

namespace korvex {

SetupDevicesModel::Devices SetupDevicesModel::Devices::decode(const nlohmann::json& json) {
    decoding::object(json, "setup_devices");
    const auto it = json.find("setup_devices");
    // An explicit null counts as a missing key, while an empty array is valid and gives an empty
    // list.
    if (it == json.end() || it->is_null()) throw DecodingError::keyNotFound("setup_devices");
    if (!it->is_array()) throw DecodingError::typeMismatch("setup_devices", "an array");
    Devices list;
    for (const auto& item : *it) {
        // The values fill Device by position and are all strings, so swapping two of them would
        // still compile.
        list.devices.push_back({decoding::required<std::string>(item, "url"),
                                decoding::required<std::string>(item, "title"),
                                decoding::required<std::string>(item, "dark_x2"),
                                decoding::required<std::string>(item, "light_x2")});
    }
    return list;
}

nlohmann::json SetupDevicesModel::Devices::encode() const {
    auto array = nlohmann::json::array();
    for (const auto& device : devices)
        array.push_back({{"url", device.urlString},
                         {"title", device.name},
                         {"dark_x2", device.imageDataDark},
                         {"light_x2", device.imageDataLight}});
    return {{"setup_devices", array}};
}

}  // namespace korvex
