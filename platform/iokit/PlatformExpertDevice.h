#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace iokit {

// The machine's identity as the firmware reports it (DMI), with the systemd
// machine id as the fallback for the UUID. Reads the files on every call.
class PlatformExpertDevice final {
public:
    struct Paths {
        std::filesystem::path productName = "/sys/class/dmi/id/product_name";
        std::filesystem::path productUuid = "/sys/class/dmi/id/product_uuid";
        std::filesystem::path machineId = "/etc/machine-id";
    };

    PlatformExpertDevice() = default;
    explicit PlatformExpertDevice(Paths paths) : paths_(std::move(paths)) {}

    // The DMI product name, cut at its first NUL and line end; none when
    // unreadable, empty or not UTF-8.
    std::optional<std::string> model() const;

    // Upper-case 8-4-4-4-12 hex: the DMI product UUID when readable (root
    // only on most systems), else the machine id in that form; none when
    // neither is readable and well formed.
    std::optional<std::string> platformUUID() const;

private:
    Paths paths_;
};

}  // namespace iokit
