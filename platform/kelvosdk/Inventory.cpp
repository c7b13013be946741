/*
 * Reads the location inventory from JSON, either the bundled resource or a file named by the
 * environment. load reports its failures; the two callers log them and carry on with an empty
 * inventory.
 */
#include "kelvosdk/Inventory.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "foundation/Bundle.h"
#include "foundation/Log.h"

namespace kelvosdk {

foundation::Expected<Inventory> Inventory::load(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return foundation::fail(foundation::Error("KelvoSDK", 2, "cannot read " + file.string()));
    try {
        auto j = nlohmann::json::parse(in);
        Inventory inventory;
        // A missing port falls back to 443, but one of the wrong type throws, as does a missing
        // "countries"; the catch below turns both into an error.
        inventory.probePort = j.value("probePort", std::uint16_t{443});
        inventory.countries = j.at("countries").get<std::vector<KelvoCountry>>();
        return inventory;
    } catch (const std::exception& e) {
        return foundation::fail(foundation::Error("KelvoSDK", 2, e.what()));
    }
}

Inventory Inventory::bundled() {
    auto path = foundation::Bundle::main().resourcePath("KelvoInventory", "json");
    if (!path) return {};
    auto inventory = load(*path);
    if (!inventory) {
        foundation::Log::write("KelvoSDK", "Inventory", foundation::LogLevel::error,
                               inventory.error().localizedDescription());
        return {};
    }
    return std::move(*inventory);
}

Inventory Inventory::configured() {
    const char* file = std::getenv("KORVEX_SDK_INVENTORY");
    if (!file || !*file) return bundled();
    // A named file that fails to load gives an empty inventory, not the bundled one.
    auto inventory = load(file);
    if (!inventory) {
        foundation::Log::write("KelvoSDK", "Inventory", foundation::LogLevel::error,
                               inventory.error().localizedDescription());
        return {};
    }
    return std::move(*inventory);
}

}  // namespace kelvosdk
