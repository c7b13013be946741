/*
 * Points the session bus at a socket path where nothing listens and checks that storing, reading
 * and removing a text each report the service as unavailable.
 */
#include "keychain/KeychainError.h"
#include "keychain/SecretServiceStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// Runs before anything in this process touches D-Bus, so the dead address is
// the one GLib uses.
TEST(SecretServiceStore, FailsClearlyWithoutABusAndStoresNothingElsewhere) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvex-nobus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The directory exists but holds no socket, so a connection to this address has nothing to
    // reach.
    const std::string address = "unix:path=" + (dir / "bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("DISPLAY");

    keychain::SecretServiceStore store;
    const auto unavailable = static_cast<std::int64_t>(keychain::ErrorCode::ServiceUnavailable);
    auto set = store.setText("KorvexVPN", "account", "value");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, unavailable);
    EXPECT_NE(set.error().localizedDescription().find("Secret Service"), std::string::npos);
    auto get = store.get("KorvexVPN", "account");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().code, unavailable);
    auto removed = store.remove("KorvexVPN", "account");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, unavailable);

    // The directory must be as empty as it was made: a failed store may not leave a file beside
    // the dead socket path.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}
