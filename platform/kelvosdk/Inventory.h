#pragma once

// The bundled location inventory: the resource "KelvoInventory.json", an object
// with "probePort" (the TCP port latency probes connect to) and "countries".

#include <cstdint>
#include <filesystem>
#include <vector>

#include "foundation/Error.h"
#include "kelvosdk/LocationTypes.h"

namespace kelvosdk {

struct Inventory {
    std::uint16_t probePort = 443;
    std::vector<KelvoCountry> countries;

    static foundation::Expected<Inventory> load(const std::filesystem::path& file);
    // From the main bundle; empty when the resource is missing or unreadable.
    static Inventory bundled();
    // The run's own inventory where KORVEX_SDK_INVENTORY names one (a demo run's servers),
    // the bundled one otherwise.
    static Inventory configured();
};

}  // namespace kelvosdk
