/*
 * Checks the static accessors of BundleConfiguration against a main bundle that the tests replace.
 * A test first makes a bundle the process-wide main one, then calls the accessors, which take no
 * arguments and look their keys up in it. Two tests hand over an in-memory dictionary; the last
 * one loads the real data folder named by KORVEX_DATA_DIR, which the test runner has to set. As
 * the main bundle is global state, the fixture clears it after each test.
 */
#include "foundation/BundleConfiguration.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "foundation/Bundle.h"

namespace korvex {
namespace {

class BundleConfigurationTest : public ::testing::Test {
protected:
    // Replaces the main bundle, so a test may call it again halfway to go on with other keys.
    void install(foundation::Dictionary info) {
        foundation::Bundle::setMain(std::make_shared<const foundation::Bundle>(
            std::filesystem::temp_directory_path(), std::move(info), std::vector<std::string>{}));
    }
    // Without this the next test would still see the dictionary of the previous one.
    void TearDown() override { foundation::Bundle::setMain(nullptr); }
};

}  // namespace

TEST_F(BundleConfigurationTest, ReadsTheKeysAndBuildsTheVersionWithBuild) {
    install({{"CFBundleShortVersionString", "3.4.1"},
             {"CFBundleVersion", "27"},
             {"Release Code", "STAGING"},
             {"Data Store Version", 4},
             {"Application Bundle identifier", "com.korvexvpn.KorvexVPN"},
             {"Packet Tunnel Group", "group.com.korvexvpn"}});
    EXPECT_EQ(BundleConfiguration::shortVersion(), "3.4.1");
    // Built from two keys: the short version "3.4.1" and the bundle version "27" in brackets.
    EXPECT_EQ(BundleConfiguration::versionWithBuild(), "3.4.1 (27)");
    EXPECT_EQ(BundleConfiguration::releaseCode(), "STAGING");
    EXPECT_EQ(BundleConfiguration::dataStoreVersion(), 4);
    EXPECT_EQ(BundleConfiguration::packetTunnelGroup(), "group.com.korvexvpn");

    ::setenv("XDG_DATA_HOME", "/tmp/korvex-data-home", 1);
    EXPECT_EQ(BundleConfiguration::applicationSupportDirectory(),
              std::filesystem::path("/tmp/korvex-data-home/com.korvexvpn.KorvexVPN"));
    ::unsetenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset the parent folder depends on the user running the test, so only the
    // last component is compared.
    EXPECT_EQ(BundleConfiguration::applicationSupportDirectory()->filename(), "com.korvexvpn.KorvexVPN");
}

TEST_F(BundleConfigurationTest, OnlyTheReleaseCodeFallsBack) {
    // Both types are swapped on purpose: the release code is a number where text is wanted, and
    // the data store version is text where a number is wanted.
    install({{"Release Code", 7}, {"Data Store Version", "4"}, {"CFBundleShortVersionString", "1.0"},
             {"Application Bundle identifier", "../escape"}});
    EXPECT_EQ(BundleConfiguration::releaseCode(), "PRODUCTION");
    auto version = BundleConfiguration::dataStoreVersion();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().domain, BundleConfiguration::errorDomain);
    // The error has to quote the key it failed on, so a broken plist can be mended from the
    // message alone.
    EXPECT_NE(version.error().localizedDescription().find("\"Data Store Version\""), std::string::npos);
    // The short version is there but CFBundleVersion is not, and one missing part fails the whole
    // string.
    EXPECT_FALSE(BundleConfiguration::versionWithBuild());
    // The identifier becomes a folder name below the data folder; "../escape" would climb out of
    // it, so no path is given.
    EXPECT_FALSE(BundleConfiguration::applicationSupportDirectory());

    install({});
    EXPECT_EQ(BundleConfiguration::releaseCode(), "PRODUCTION");
    // The list deduces a single pointer type, so only accessors with the same signature can join
    // it; dataStoreVersion returns a number and is checked apart.
    for (auto accessor : {&BundleConfiguration::firebaseAppName, &BundleConfiguration::launcherBundleIdentifier,
                          &BundleConfiguration::packetTunnelIdentifier,
                          &BundleConfiguration::wireguardPacketTunnelIdentifier,
                          &BundleConfiguration::applicationBundleIdentifier})
        EXPECT_FALSE(accessor());
}

// The shipped Info.plist carries every key the app requires, with its type.
TEST_F(BundleConfigurationTest, TheShippedInfoPlistIsComplete) {
    const char* data = std::getenv("KORVEX_DATA_DIR");
    // The pointer goes into the Bundle constructor next, so the test must stop here when the
    // variable is unset.
    ASSERT_NE(data, nullptr);
    foundation::Bundle::setMain(std::make_shared<const foundation::Bundle>(data, std::vector<std::string>{}));
    for (auto accessor : {&BundleConfiguration::firebaseAppName, &BundleConfiguration::shortVersion,
                          &BundleConfiguration::versionWithBuild, &BundleConfiguration::applicationBundleIdentifier,
                          &BundleConfiguration::launcherBundleIdentifier,
                          &BundleConfiguration::packetTunnelIdentifier,
                          &BundleConfiguration::wireguardPacketTunnelIdentifier,
                          &BundleConfiguration::packetTunnelGroup}) {
        auto value = accessor();
        ASSERT_TRUE(value) << value.error().localizedDescription();
        EXPECT_FALSE(value->empty());
    }
    EXPECT_TRUE(BundleConfiguration::dataStoreVersion());
    EXPECT_TRUE(BundleConfiguration::infoString("Application Name"));
    EXPECT_EQ(foundation::Bundle::main().bundleIdentifier(), BundleConfiguration::applicationBundleIdentifier());
}

}  // namespace korvex
