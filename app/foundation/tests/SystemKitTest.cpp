/*
 * Checks the table that maps hardware identifiers to models, the raw names of the device types,
 * and the reading of the identifier from a firmware file. The first two use fixed data, while the
 * last points a SystemKit at a file in a temporary folder. Together they cover the path from the
 * file's bytes to a model name.
 */
#include "foundation/SystemKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using korvex::deviceType;
using korvex::model_s;
using korvex::SystemKit;

TEST(SystemKit, LooksIdentifiersUpExactly) {
    const auto& dict = SystemKit::shared().deviceDict();
    EXPECT_EQ(dict.size(), 72u);
    struct Row {
        const char* identifier;
        // An empty optional means that the identifier must not be in the table.
        std::optional<model_s> expected;
    };
    // The rows that expect nothing are near misses: other letter case, a trailing space, a bare
    // prefix and a neighbouring number. They would match if the lookup trimmed, folded case or
    // compared prefixes.
    const Row rows[] = {
        {"Macmini6,2", model_s{"", "Mac mini", 2012, deviceType::macMini}},
        {"Mac13,2", model_s{"", "Mac Studio (M1 Ultra)", 2022, deviceType::macStudio}},
        {"iMac21,2", model_s{"", "iMac 24-Inch (M1)", 2021, deviceType::iMac}},
        {"MacBookPro16,2", model_s{"", "MacBook Pro 13\"", 2019, deviceType::macbookPro}},
        {"Mac14,10", model_s{"", "MacBook Pro 16\" (M2 Pro)", 2023, deviceType::macbookPro}},
        {"Mac14,2", model_s{"", "MacBook Air 13\" (M2)", 2022, deviceType::macbookAir}},
        {"iMacPro1,1", model_s{"", "iMac Pro", 2017, deviceType::iMacPro}},
        {"macmini6,2", std::nullopt},
        {"Macmini6,2 ", std::nullopt},
        {"Mac14,1", std::nullopt},
        {"Macmini", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        auto it = dict.find(row.identifier);
        if (!row.expected) {
            EXPECT_EQ(it, dict.end());
            continue;
        }
        // Must be fatal, because the next line dereferences the iterator.
        ASSERT_NE(it, dict.end());
        EXPECT_EQ(it->second, *row.expected);
    }
    std::set<deviceType> used;
    for (const auto& [identifier, model] : dict) used.insert(model.type);
    EXPECT_FALSE(used.contains(deviceType::unknown));
    // There are nine device types; without unknown, each of the other eight has to occur in the
    // table.
    EXPECT_EQ(used.size(), 8u);
}

TEST(SystemKit, DeviceTypeRawValuesAreTheCaseNamesExactly) {
    EXPECT_EQ(korvex::deviceTypeFromRawValue("macbookPro"), deviceType::macbookPro);
    EXPECT_EQ(korvex::deviceTypeFromRawValue("unknown"), deviceType::unknown);
    EXPECT_EQ(korvex::deviceTypeFromRawValue("MacbookPro"), std::nullopt);
    EXPECT_EQ(korvex::deviceTypeFromRawValue("macbookpro"), std::nullopt);
    EXPECT_EQ(korvex::deviceTypeFromRawValue(""), std::nullopt);
    // A new device type has to be added to this list by hand to be covered by the round trip.
    for (auto type : {deviceType::unknown, deviceType::macMini, deviceType::macPro, deviceType::iMac,
                      deviceType::iMacPro, deviceType::macbook, deviceType::macbookAir,
                      deviceType::macbookPro, deviceType::macStudio})
        EXPECT_EQ(korvex::deviceTypeFromRawValue(korvex::rawValue(type)), type);
}

TEST(SystemKit, ReadsTheHardwareIdentifierFromTheFirmware) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time apart.
    const auto dir = fs::temp_directory_path() / ("korvex-systemkit-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    iokit::PlatformExpertDevice::Paths paths;
    paths.productName = dir / "product_name";
    // The length of 8 takes in the seven characters of the identifier and one closing NUL, which
    // the reader must strip. The temporary stream closes at the end of the statement, so the bytes
    // are in the file before it is read.
    std::ofstream(paths.productName, std::ios::binary) << std::string_view("Mac14,9\0", 8);
    SystemKit kit{iokit::PlatformExpertDevice(paths)};
    EXPECT_EQ(kit.hardwareModelIdentifier(), "Mac14,9");
    EXPECT_EQ(kit.deviceDict().at(*kit.hardwareModelIdentifier()).name, "MacBook Pro 14\" (M2 Pro)");

    fs::remove_all(dir);
    // The same object now finds nothing, which shows that the identifier is read on each call and
    // not remembered.
    EXPECT_EQ(kit.hardwareModelIdentifier(), std::nullopt);
}
