#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "iokit/PlatformExpertDevice.h"

namespace korvex {

enum class deviceType { unknown, macMini, macPro, iMac, iMacPro, macbook, macbookAir, macbookPro, macStudio };

// Exact, case-sensitive raw values: the case names.
std::optional<deviceType> deviceTypeFromRawValue(std::string_view text);
std::string_view rawValue(deviceType type);

struct model_s {
    std::string id;
    std::string name;
    std::int64_t year = 0;
    deviceType type = deviceType::unknown;

    friend bool operator==(const model_s&, const model_s&) = default;
};

// Marketing names of Mac models by hardware identifier, for support requests.
class SystemKit final {
public:
    using DeviceDict = std::map<std::string, model_s, std::less<>>;

    static const SystemKit& shared();

    explicit SystemKit(iokit::PlatformExpertDevice device = {});

    // Exact, case-sensitive identifiers; an unlisted one is simply absent.
    const DeviceDict& deviceDict() const { return deviceDict_; }

    std::optional<std::string> hardwareModelIdentifier() const { return device_.model(); }

private:
    DeviceDict deviceDict_;
    iokit::PlatformExpertDevice device_;
};

}  // namespace korvex
