/*
 * Checks how a token set is saved, restored and cleared, with the tokens in the keychain and the
 * lifetimes, creation time and customer identifier in the user defaults. Several tests save
 * through one manager and restore through a new one, so the stores are the only link between them.
 * Another encrypts a token set and reads it back with the right and the wrong key. The last pair
 * starts this test binary again as a child process to show that a saved set outlives the process
 * that wrote it.
 */
#include "api/AppManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "api/AuthToken.h"
#include "foundation/Process.h"
#include "foundation/UserDefaults.h"
#include "keychain/Keychain.h"
#include "keychain/testing/MemoryStore.h"
#include "support/TempHome.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// The Secret Service daemon, outside the app, as a file in the test's home:
// what one process stores the next one finds.
class FileKeychainStore final : public keychain::Store {
public:
    explicit FileKeychainStore(fs::path file) : file_(std::move(file)) {}

    // A missing item is a success with an empty value, not an error.
    foundation::Expected<std::optional<foundation::Data>> get(std::string_view service,
                                                              std::string_view account) const override {
        // The file is read on each call and nothing is kept in memory, so changes made by another
        // process are seen.
        const auto items = load();
        auto it = items.find(key(service, account));
        if (it == items.end()) return std::optional<foundation::Data>{};
        const auto& text = it.value().get_ref<const std::string&>();
        return std::optional<foundation::Data>(foundation::Data(text.begin(), text.end()));
    }
    foundation::Expected<void> set(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data) override {
        auto items = load();
        // The bytes become a JSON string, and writing one that is not valid UTF-8 throws. The
        // tokens in these tests are plain ASCII.
        items[key(service, account)] = std::string(data.begin(), data.end());
        save(items);
        return {};
    }
    foundation::Expected<bool> remove(std::string_view service, std::string_view account) override {
        auto items = load();
        // Erasing by key returns how many items went, 0 or 1, which tells the caller whether there
        // was anything to remove.
        const bool had = items.erase(key(service, account)) > 0;
        save(items);
        return had;
    }

private:
    static std::string key(std::string_view service, std::string_view account) {
        return std::string(service) + "/" + std::string(account);
    }
    nlohmann::json load() const {
        std::ifstream in(file_);
        // With exceptions turned off, a missing or unreadable file gives a value that is not an
        // object, and the next line turns that into an empty store. This is how the first access
        // works before any file exists.
        auto json = nlohmann::json::parse(in, nullptr, false);
        return json.is_object() ? json : nlohmann::json::object();
    }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and
    // another process can read it at once.
    void save(const nlohmann::json& items) const { std::ofstream(file_) << items.dump(); }

    fs::path file_;
};

// Does two jobs: its presence tells the child test to run, and its value is the home directory of
// the parent.
constexpr const char* childVariable = "KORVEX_API_TOKEN_CHILD";

// The values all differ, so two fields swapped on the way, such as the lifetimes 3600 and 7200,
// would be noticed.
AuthObject fullSet() {
    return AuthObject{"access-1", "refresh-1", "Bearer", 3600, 7200, "cust-9"};
}

class AppManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
        foundation::UserDefaults::setStandard(defaults_);
        keychain::Keychain::setDefaultStore(store_);
    }
    // Takes this test's stores out of the process-wide slots, so that they do not stay in use
    // after it ends.
    void TearDown() override {
        keychain::Keychain::setDefaultStore(nullptr);
        foundation::UserDefaults::setStandard(nullptr);
    }

    support::TempHome home_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    // Held by its base type so that a test can put a file-backed store in its place.
    std::shared_ptr<keychain::Store> store_ = std::make_shared<keychain::MemoryStore>();
};

TEST_F(AppManagerTest, SaveFillsAbsentValuesAndKeepsTheCustomerIdentifier) {
    AppManager manager;
    manager.saveTokens(fullSet(), false);
    // Absent values overwrite the earlier ones: the refresh token becomes empty and not
    // "refresh-1", and the lifetime becomes 0 and not 3600. The empty customer identifier is the
    // exception and leaves "cust-9" in place.
    manager.saveTokens(AuthObject{"access-2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""}, false);

    EXPECT_EQ(manager.obn_accessToken(), "access-2");
    EXPECT_EQ(manager.obn_refreshToken(), "");
    EXPECT_EQ(manager.obn_expiry(), 0);
    EXPECT_EQ(manager.customer_id(), "cust-9");
    EXPECT_EQ(defaults_->integer("oem-ate"), 0);
    EXPECT_EQ(defaults_->string("customer_id"), "cust-9");
    EXPECT_EQ(defaults_->string("oem_type"), "");
    EXPECT_TRUE(defaults_->date("access_token_created_at").has_value());
    // Tokens live in the keychain only.
    EXPECT_FALSE(defaults_->object("oem-at").has_value());
    EXPECT_EQ(keychain::Keychain(std::string(AppManager::KeychainPrefix)).get("oem-at").value(), "access-2");
}

TEST_F(AppManagerTest, RestoreKeepsTheStoredDateOrLeavesItAbsent) {
    AppManager first;
    first.saveTokens(fullSet(), false);
    // A fixed time replaces the one written by the save, so a restore that stamped the current
    // time would be caught.
    const foundation::Date then{1'700'000'000};
    (void)defaults_->set("access_token_created_at", then);

    AppManager second;
    second.restoreTokens();
    EXPECT_EQ(second.tokens().createdAt, then);
    EXPECT_EQ(second.obn_tokenType(), "Bearer");
    EXPECT_EQ(second.obn_refreshToken_expiry(), 7200);

    (void)defaults_->remove("access_token_created_at");
    AppManager third;
    third.restoreTokens();
    // Without a stored time the restore must not invent one, either in memory or in the defaults.
    EXPECT_FALSE(third.obn_createdAt().has_value());
    EXPECT_FALSE(defaults_->object("access_token_created_at").has_value());
}

TEST_F(AppManagerTest, RestoreTakesTokensLeftInTheDefaultsByAnEarlierVersion) {
    (void)defaults_->set("oem-at", "old-access");
    (void)defaults_->set("oem-rte", std::int64_t{99});
    AppManager manager;
    manager.restoreTokens();
    EXPECT_EQ(manager.obn_accessToken(), "old-access");
    EXPECT_EQ(manager.obn_refreshToken_expiry(), 99);
    // Once taken over, the plain copy of the token must be gone from the defaults.
    EXPECT_FALSE(defaults_->object("oem-at").has_value());
}

TEST_F(AppManagerTest, RestoreWithNothingOrAMistypedValueChangesNothing) {
    AppManager empty;
    empty.restoreTokens();
    // Restoring from empty stores must not write default values such as an empty string, a 0 or a
    // creation time.
    EXPECT_TRUE(defaults_->dictionaryRepresentation().empty());

    (void)defaults_->set("oem-at", "a");
    (void)defaults_->set("oem-ate", "not a number");
    // The lifetime is text where a number is expected. One bad value rejects the whole set, so the
    // good token "a" is not taken either, and it stays in the defaults instead of being removed.
    AppManager mistyped;
    mistyped.restoreTokens();
    EXPECT_EQ(mistyped.obn_accessToken(), "");
    EXPECT_EQ(defaults_->string("oem-at"), "a");
}

TEST_F(AppManagerTest, SignOutDeletesThePersistedTokensLifetimesAndTime) {
    AppManager manager;
    manager.saveTokens(fullSet(), false);
    manager.clearTokens();
    // Signing out has to clear three places: the manager's memory, the defaults and the keychain.
    // Each is checked separately, since leaving one behind could bring the session back.
    EXPECT_EQ(manager.obn_accessToken(), "");
    EXPECT_EQ(manager.obn_refreshToken_expiry(), 0);
    for (const char* key : {"oem-ate", "oem-rte", "access_token_created_at"}) EXPECT_FALSE(defaults_->object(key)) << key;
    keychain::Keychain keychain{std::string(AppManager::KeychainPrefix)};
    EXPECT_FALSE(keychain.get("oem-at").value().has_value());
    EXPECT_FALSE(keychain.get("oem-rt").value().has_value());

    // A new manager finds no tokens to restore, yet the customer identifier is still there,
    // because signing out keeps it.
    AppManager next;
    next.restoreTokens();
    EXPECT_EQ(next.obn_accessToken(), "");
    EXPECT_EQ(next.customer_id(), "cust-9");
}

TEST(TokenDecryption, CodeRoundTripsAndAnythingElseFails) {
    // Hex text again: a key of 32 bytes and an initialisation vector of 16.
    const TokenCipherKey key{std::string(64, 'a'), std::string(32, 'B')};
    auto code = AuthToken::encrypt(fullSet(), key);
    ASSERT_TRUE(code.has_value());
    auto back = AuthToken{*code}.decrypt(key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, fullSet());

    // Differs from the first in the key alone, so the failure cannot come from the vector.
    const TokenCipherKey other{std::string(64, 'c'), std::string(32, 'B')};
    EXPECT_FALSE(AuthToken{*code}.decrypt(other).has_value());
    EXPECT_FALSE(AuthToken{"not base64!"}.decrypt(key).has_value());
    EXPECT_FALSE(AuthToken{std::nullopt}.decrypt(key).has_value());
    // The error texts may end up in a log, so they must not contain the token.
    for (const auto& description : {AuthToken{"not base64!"}.decrypt(key).error().localizedDescription(),
                                    AuthToken{*code}.decrypt(other).error().localizedDescription()})
        EXPECT_EQ(description.find("access-1"), std::string::npos);
}

// Runs only inside the child process that the next test starts.
TEST(TokenPersistenceChild, RestoresWhatTheParentSaved) {
    const char* state = std::getenv(childVariable);
    // In an ordinary run the variable is not set and the test is skipped.
    if (!state) GTEST_SKIP() << "runs as the child of TokenPersistence";
    // This path and the keyring path below must match the places where the parent test saves its
    // defaults and keychain file.
    auto defaults = std::make_shared<foundation::UserDefaults>(fs::path(state) / ".config" / "defaults.plist");
    foundation::UserDefaults::setStandard(defaults);
    keychain::Keychain::setDefaultStore(std::make_shared<FileKeychainStore>(fs::path(state) / "keyring.json"));
    AppManager manager;
    manager.restoreTokens();
    const auto tokens = manager.tokens();
    EXPECT_EQ(tokens.accessToken, "access-1");
    EXPECT_EQ(tokens.refreshToken, "refresh-1");
    EXPECT_EQ(tokens.tokenType, "Bearer");
    EXPECT_EQ(tokens.expiry, 3600);
    EXPECT_EQ(tokens.refreshTokenExpiry, 7200);
    EXPECT_EQ(tokens.customerId, "cust-9");
    ASSERT_TRUE(tokens.createdAt.has_value());
    // Equal to the parent's fixed time to the second, which shows that the time was read from disk
    // and not made anew.
    EXPECT_EQ(tokens.createdAt->secondsSince1970, 1'700'000'123);
    // This test has no fixture and therefore clears the shared slots itself.
    keychain::Keychain::setDefaultStore(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
}

TEST_F(AppManagerTest, SavedSetComesBackInANewProcess) {
    // A memory store would be lost with this process, so a file takes its place before anything is
    // saved.
    store_ = std::make_shared<FileKeychainStore>(home_.path() / "keyring.json");
    keychain::Keychain::setDefaultStore(store_);
    AppManager manager;
    // The fixed creation time is written after this call, because saving stores a time of its own.
    manager.saveTokens(fullSet(), false);
    (void)defaults_->set("access_token_created_at", foundation::Date{1'700'000'123});

    ::setenv(childVariable, home_.path().c_str(), 1);
    // The link is resolved to the path of the running test binary. The filter picks the child test
    // alone, so the child does not start another child, and the variable has to be set before this
    // call.
    auto child = foundation::Process::run(fs::canonical("/proc/self/exe").string(),
                                          {"--gtest_filter=TokenPersistenceChild.*"}, {}, std::chrono::seconds(30));
    ::unsetenv(childVariable);
    ASSERT_TRUE(child.has_value()) << child.error().localizedDescription();
    EXPECT_EQ(child->status, 0) << child->standardOutput;
    // A skipped test, or a filter that matches nothing, also ends with status 0. The line
    // reporting one passed test proves that the child really made its checks.
    EXPECT_NE(child->standardOutput.find("[  PASSED  ] 1 test"), std::string::npos) << child->standardOutput;
}

}  // namespace
}  // namespace korvex
