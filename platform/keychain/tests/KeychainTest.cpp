/*
 * Checks the Keychain wrapper against an in-memory store: how accounts are built from prefix and
 * key, how missing, binary and empty values come back, and which store is used. The first three
 * tests pass their own store; the last one changes the process-wide store and clears it again at
 * its end.
 */
#include "keychain/Keychain.h"
#include "keychain/KeychainError.h"
#include "keychain/testing/MemoryStore.h"

#include <gtest/gtest.h>

using keychain::Keychain;
using keychain::MemoryStore;

namespace {

// Errors carry their code as an integer, so the enum is cast for comparison.
std::int64_t code(keychain::ErrorCode c) { return static_cast<std::int64_t>(c); }

}  // namespace

TEST(Keychain, PutsItsPrefixInFrontOfEveryKey) {
    auto store = std::make_shared<MemoryStore>();
    Keychain user("UserPreferences", store);
    Keychain app("AppPreferences", store);

    ASSERT_TRUE(user.set("hunter2", "com.korvex.vpnPassword"));
    ASSERT_TRUE(app.set("other", "com.korvex.vpnPassword"));
    EXPECT_EQ(store->getText(Keychain::service, "UserPreferencescom.korvex.vpnPassword").value(),
              "hunter2");
    EXPECT_EQ(user.get("com.korvex.vpnPassword").value(), "hunter2");
    EXPECT_EQ(app.get("com.korvex.vpnPassword").value(), "other");
    // Prefix and key are joined with no separator, so "User" with
    // "Preferencescom.korvex.vpnPassword" names the same account as "UserPreferences" with
    // "com.korvex.vpnPassword".
    EXPECT_EQ(Keychain("User", store).get("Preferencescom.korvex.vpnPassword").value(), "hunter2");
    EXPECT_EQ(store->count(), 2u);
}

TEST(Keychain, ReadsMissingItemsAsNoneAndRemovingThemIsNoError) {
    Keychain keychain("AppPreferences", std::make_shared<MemoryStore>());
    EXPECT_EQ(keychain.get("PRODUCTION_API_dialer-api/authorization").value(), std::nullopt);
    EXPECT_EQ(keychain.remove("PRODUCTION_API_dialer-api/authorization").value(), false);

    ASSERT_TRUE(keychain.set("first", "token"));
    ASSERT_TRUE(keychain.set("second", "token"));
    EXPECT_EQ(keychain.get("token").value(), "second");
    EXPECT_EQ(keychain.remove("token").value(), true);
    EXPECT_EQ(keychain.get("token").value(), std::nullopt);
}

TEST(Keychain, KeepsBinaryDataAndEmptyValuesExactly) {
    Keychain keychain("p", std::make_shared<MemoryStore>());
    // Starts with a zero byte and holds 0xff and 0x80, so treating it as a C string or as UTF-8
    // would show.
    const foundation::Data bytes{0x00, 0xff, 0x80, 0x00, 0x41};
    ASSERT_TRUE(keychain.set(bytes, "blob"));
    EXPECT_EQ(keychain.getData("blob").value(), bytes);
    ASSERT_TRUE(keychain.set("", "empty"));
    EXPECT_EQ(keychain.get("empty").value(), std::optional<std::string>(""));
}

TEST(Keychain, UsesTheProcessWideStoreInstalledByTheCompositionRoot) {
    // Starts from no store, whatever ran before in this process.
    Keychain::setDefaultStore(nullptr);
    Keychain early("UserPreferences");
    auto missing = early.get("k");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, code(keychain::ErrorCode::NoStore));
    EXPECT_FALSE(early.set("v", "k"));

    auto store = std::make_shared<MemoryStore>();
    Keychain::setDefaultStore(store);
    // This object was built before the store was installed; it works because the store is looked
    // up at each call.
    ASSERT_TRUE(early.set("v", "k"));
    EXPECT_EQ(Keychain("UserPreferences").get("k").value(), "v");
    EXPECT_EQ(store->count(), 1u);
    Keychain::setDefaultStore(nullptr);
}
