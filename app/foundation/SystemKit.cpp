/*
 * Turns Apple hardware identifiers into a marketing name, a model year and a device kind. A static
 * table groups the identifiers that share one description, and the constructor flattens it into a
 * map with one entry per identifier, which no method changes afterwards. A separate table converts
 * device kinds to and from their text. shared() gives the process one common instance, while the
 * public constructor builds the same map around whatever device source it is handed.
 */
#include "SystemKit.h"

#include <array>
#include <initializer_list>

namespace korvex {
namespace {

// Searched in both directions, so a type and its text must each appear once. A tenth row would not
// compile until the size is raised, but a missing row would: it leaves a zero-filled entry, which
// is unknown with an empty text.
constexpr std::array<std::pair<deviceType, std::string_view>, 9> rawValues{{
    {deviceType::unknown, "unknown"},
    {deviceType::macMini, "macMini"},
    {deviceType::macPro, "macPro"},
    {deviceType::iMac, "iMac"},
    {deviceType::iMacPro, "iMacPro"},
    {deviceType::macbook, "macbook"},
    {deviceType::macbookAir, "macbookAir"},
    {deviceType::macbookPro, "macbookPro"},
    {deviceType::macStudio, "macStudio"},
}};

// identifiers only refers to its array. That array lasts as long as modelTable because the rows
// are brace-initialised in place; a Row built inside a function must not outlive it.
struct Row {
    std::initializer_list<const char*> identifiers;
    const char* name;
    std::int64_t year;
    deviceType type;
};

using enum deviceType;

// An identifier belongs in one row only. Its prefix does not settle the type, since "Mac14,2" is a
// macbookAir and "Mac13,1" a macStudio, so each row states its own.
const Row modelTable[] = {
    {{"Macmini6,1", "Macmini6,2"}, "Mac mini", 2012, macMini},
    {{"Macmini7,1"}, "Mac mini", 2014, macMini},
    {{"Macmini8,1"}, "Mac mini", 2018, macMini},
    {{"Macmini9,1"}, "Mac mini (M1)", 2020, macMini},
    {{"Mac13,1"}, "Mac Studio (M1 Max)", 2022, macStudio},
    {{"Mac13,2"}, "Mac Studio (M1 Ultra)", 2022, macStudio},
    {{"MacPro5,1"}, "Mac Pro", 2010, macPro},
    {{"MacPro6,1"}, "Mac Pro", 2016, macPro},
    {{"MacPro7,1"}, "Mac Pro", 2019, macPro},
    {{"iMac12,1"}, "iMac 27-Inch", 2011, iMac},
    {{"iMac13,1"}, "iMac 21.5-Inch", 2012, iMac},
    {{"iMac13,2"}, "iMac 27-Inch", 2012, iMac},
    {{"iMac14,2"}, "iMac 27-Inch", 2013, iMac},
    {{"iMac15,1"}, "iMac 27-Inch", 2014, iMac},
    {{"iMac17,1"}, "iMac 27-Inch", 2015, iMac},
    {{"iMac18,1", "iMac18,2"}, "iMac 21.5-Inch", 2017, iMac},
    {{"iMac18,3"}, "iMac 27-Inch", 2017, iMac},
    {{"iMac19,1"}, "iMac 27-Inch", 2019, iMac},
    {{"iMac20,1", "iMac20,2"}, "iMac 27-Inch", 2020, iMac},
    {{"iMac21,1", "iMac21,2"}, "iMac 24-Inch (M1)", 2021, iMac},
    {{"iMacPro1,1"}, "iMac Pro", 2017, iMacPro},
    {{"MacBook8,1"}, "MacBook", 2015, macbook},
    {{"MacBook9,1"}, "MacBook", 2016, macbook},
    {{"MacBook10,1"}, "MacBook", 2017, macbook},
    {{"MacBookAir5,1"}, "MacBook Air 11\"", 2012, macbookAir},
    {{"MacBookAir5,2"}, "MacBook Air 13\"", 2012, macbookAir},
    {{"MacBookAir6,1"}, "MacBook Air 11\"", 2014, macbookAir},
    {{"MacBookAir6,2"}, "MacBook Air 13\"", 2014, macbookAir},
    {{"MacBookAir7,1"}, "MacBook Air 11\"", 2015, macbookAir},
    {{"MacBookAir7,2"}, "MacBook Air 13\"", 2015, macbookAir},
    {{"MacBookAir8,1"}, "MacBook Air 13\"", 2018, macbookAir},
    {{"MacBookAir8,2"}, "MacBook Air 13\"", 2019, macbookAir},
    {{"MacBookAir9,1"}, "MacBook Air 13\"", 2020, macbookAir},
    {{"MacBookAir10,1"}, "MacBook Air 13\" (M1)", 2020, macbookAir},
    {{"Mac14,2"}, "MacBook Air 13\" (M2)", 2022, macbookAir},
    {{"MacBookPro9,1", "MacBookPro10,1"}, "MacBook Pro 15\"", 2012, macbookPro},
    {{"MacBookPro9,2", "MacBookPro10,2"}, "MacBook Pro 13\"", 2012, macbookPro},
    {{"MacBookPro11,1"}, "MacBook Pro 13\"", 2014, macbookPro},
    {{"MacBookPro11,2", "MacBookPro11,3"}, "MacBook Pro 15\"", 2014, macbookPro},
    {{"MacBookPro11,4", "MacBookPro11,5"}, "MacBook Pro 15\"", 2015, macbookPro},
    {{"MacBookPro12,1"}, "MacBook Pro 13\"", 2015, macbookPro},
    {{"MacBookPro13,1", "MacBookPro13,2"}, "MacBook Pro 13\"", 2016, macbookPro},
    {{"MacBookPro13,3"}, "MacBook Pro 15\"", 2016, macbookPro},
    {{"MacBookPro14,1", "MacBookPro14,2"}, "MacBook Pro 13\"", 2017, macbookPro},
    {{"MacBookPro14,3"}, "MacBook Pro 15\"", 2017, macbookPro},
    {{"MacBookPro15,1"}, "MacBook Pro 15\"", 2018, macbookPro},
    {{"MacBookPro15,2", "MacBookPro15,4", "MacBookPro16,2"}, "MacBook Pro 13\"", 2019, macbookPro},
    {{"MacBookPro15,3"}, "MacBook Pro 15\"", 2019, macbookPro},
    {{"MacBookPro16,1"}, "MacBook Pro 16\"", 2019, macbookPro},
    {{"MacBookPro16,3"}, "MacBook Pro 13\"", 2020, macbookPro},
    {{"MacBookPro17,1"}, "MacBook Pro 13\" (M1)", 2020, macbookPro},
    {{"MacBookPro18,1"}, "MacBook Pro 16\" (M1 Pro)", 2021, macbookPro},
    {{"MacBookPro18,2"}, "MacBook Pro 16\" (M1 Max)", 2021, macbookPro},
    {{"MacBookPro18,3"}, "MacBook Pro 14\" (M1 Pro)", 2021, macbookPro},
    {{"MacBookPro18,4"}, "MacBook Pro 14\" (M1 Max)", 2021, macbookPro},
    {{"Mac14,7"}, "MacBook Pro 13\" (M2)", 2022, macbookPro},
    {{"Mac14,5"}, "MacBook Pro 14\" (M2 Max)", 2023, macbookPro},
    {{"Mac14,6"}, "MacBook Pro 16\" (M2 Max)", 2023, macbookPro},
    {{"Mac14,9"}, "MacBook Pro 14\" (M2 Pro)", 2023, macbookPro},
    {{"Mac14,10"}, "MacBook Pro 16\" (M2 Pro)", 2023, macbookPro},
};

}  // namespace

// Unlisted text gives nullopt, which stays distinct from the listed text "unknown". "iMac" is
// found, "imac" is not.
std::optional<deviceType> deviceTypeFromRawValue(std::string_view text) {
    for (auto [type, raw] : rawValues)
        if (raw == text) return type;
    return std::nullopt;
}

std::string_view rawValue(deviceType type) {
    for (auto [t, raw] : rawValues)
        if (t == type) return raw;
    // Reached only by a value without a row, such as an out-of-range cast.
    return "unknown";
}

const SystemKit& SystemKit::shared() {
    // Built on the first call; C++ runs this initialisation once even when several threads arrive
    // together.
    static const SystemKit instance;
    return instance;
}

SystemKit::SystemKit(iokit::PlatformExpertDevice device) : device_(std::move(device)) {
    // The row for "Macmini6,1" and "Macmini6,2" becomes two entries with equal values. emplace
    // leaves an existing key alone, so for a repeated identifier the earlier row would win. The id
    // stays empty: the identifier is held only as the map key.
    for (const auto& row : modelTable)
        for (const char* identifier : row.identifiers)
            deviceDict_.emplace(identifier, model_s{"", row.name, row.year, row.type});
}

}  // namespace korvex
