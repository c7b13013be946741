/*
 * Runs PlatformExpertDevice against files in a temporary folder instead of the real system paths.
 * Each test writes the bytes it needs, then asks a fresh device, so one test can step through
 * several file states.
 */
#include "iokit/PlatformExpertDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using iokit::PlatformExpertDevice;

namespace {

class PlatformExpertDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() /
               ("korvex-iokit-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Only the paths are set here; no file exists until a test writes it.
        paths_ = {dir_ / "product_name", dir_ / "product_uuid", dir_ / "machine-id"};
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const fs::path& path, std::string_view bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the device reads them.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    PlatformExpertDevice device() const { return PlatformExpertDevice(paths_); }

    fs::path dir_;
    PlatformExpertDevice::Paths paths_;
};

}  // namespace

TEST_F(PlatformExpertDeviceTest, ModelIsTheProductNameUpToItsEnd) {
    // The view with length 12 carries the NUL and the junk after it. The last two cases are not
    // UTF-8: FF never occurs in it, and C3 lacks its second byte.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"Mac14,9\n", "Mac14,9"},
        {std::string_view("Mac14,9\0junk", 12), "Mac14,9"},
        {"ThinkPad X1 Carbon Gen 9  \n", "ThinkPad X1 Carbon Gen 9"},
        {"\n", std::nullopt},
        {"", std::nullopt},
        {"Mac\xff\xfe", std::nullopt},
        {"Mac\xc3", std::nullopt},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        write(paths_.productName, bytes);
        EXPECT_EQ(device().model(), expected);
    }
    fs::remove(paths_.productName);
    EXPECT_EQ(device().model(), std::nullopt);
}

TEST_F(PlatformExpertDeviceTest, UuidPrefersTheFirmwareAndFallsBackToTheMachineId) {
    write(paths_.machineId, "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    EXPECT_EQ(device().platformUUID(), "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4");

    write(paths_.productUuid, "4c4c4544-0042-3510-8056-b4c04f4e3332\n");
    EXPECT_EQ(device().platformUUID(), "4C4C4544-0042-3510-8056-B4C04F4E3332");

    write(paths_.productUuid, "not-a-uuid\n");
    EXPECT_EQ(device().platformUUID(), "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4");

    // Thirty digits, then 32 characters with two that are not hex, then an empty file. The product
    // UUID is still malformed here, so nothing else can answer.
    for (std::string_view bad : {"3d1219c7c4c5404aaa1f6d2a48adfd\n", "3d1219c7c4c5404aaa1f6d2a48adfdzz\n", ""}) {
        SCOPED_TRACE(bad);
        write(paths_.machineId, bad);
        EXPECT_EQ(device().platformUUID(), std::nullopt);
    }
    fs::remove(paths_.machineId);
    EXPECT_EQ(device().platformUUID(), std::nullopt);
}
