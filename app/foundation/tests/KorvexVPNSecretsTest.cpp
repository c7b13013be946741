/*
 * Tests where the secrets file is looked for, which file modes are accepted and which error codes
 * come back. The tests write property lists into a temporary folder through SecretsFile, load them
 * and ask for single roles. Values are random for each run, and the error texts of refused files
 * are searched for them, since a message may name a role or a problem but not a value.
 */
#include "foundation/KorvexVPNSecrets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "SecretsFile.h"
#include "crypto/Random.h"
#include "foundation/CodingUtilities.h"

using korvex::KorvexVPNSecrets;

namespace {

// Twenty random bytes give 40 hex digits, long enough that finding them in a message cannot be
// chance.
std::string throwAway() { return korvex::hexString(crypto::randomBytes(20).value()); }

// Puts an environment variable back as it was, also when an ASSERT leaves the test early. It keeps
// only the pointer to the name, so the name must outlive the guard, as a string literal does.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        // Copied at once, because a later setenv may invalidate the pointer.
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~EnvGuard() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST(KorvexVPNSecrets, ReadsRolesFromTheNamedFileElseTheUserConfigFolder) {
    korvex::test::SecretsFile file;
    const std::string key = throwAway();
    const std::string other = throwAway();
    EnvGuard secrets("KORVEX_SECRETS_FILE"), xdg("XDG_CONFIG_HOME");

    const auto named = file.write(foundation::Dictionary{{"sdkSecretKey", key}}, 0600, file.dir() / "named.plist");
    ::setenv("KORVEX_SECRETS_FILE", named.c_str(), 1);
    // The variable names the file itself and goes before the config folder.
    EXPECT_EQ(KorvexVPNSecrets::defaultPath().value(), named);
    EXPECT_EQ(KorvexVPNSecrets::load().value().sdkSecretKey().value(), key);

    ::unsetenv("KORVEX_SECRETS_FILE");
    ::setenv("XDG_CONFIG_HOME", (file.dir() / "config").c_str(), 1);
    // The other key proves that the second load read this file and not the first one again.
    file.write(foundation::Dictionary{{"sdkSecretKey", other}, {"aesIV", key}}, 0400,
               file.dir() / "config" / "KorvexVPN" / "secrets.plist");
    auto loaded = KorvexVPNSecrets::load();
    ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
    EXPECT_EQ(loaded->sdkSecretKey().value(), other);
    EXPECT_EQ(loaded->aesIV().value(), key);
}

TEST(KorvexVPNSecrets, RefusesAFileOthersCanRead) {
    korvex::test::SecretsFile file;
    const std::string key = throwAway();
    // What counts is read permission for group or others, the bits 0044. Mode 0620 lets the group
    // write but not read and passes; 0640 has the group's read bit and is refused.
    const std::pair<mode_t, bool> modes[] = {
        {0600, true}, {0400, true}, {0620, true}, {0640, false}, {0604, false}, {0644, false}, {0440, false},
    };
    for (auto [mode, accepted] : modes) {
        SCOPED_TRACE(mode);
        auto path = file.write(foundation::Dictionary{{"rsaPrivateKey", key}}, mode);
        auto loaded = KorvexVPNSecrets::load(path);
        EXPECT_EQ(loaded.has_value(), accepted);
        if (accepted) continue;
        EXPECT_EQ(loaded.error().code, KorvexVPNSecrets::TooOpen);
        EXPECT_EQ(loaded.error().localizedDescription().find(key), std::string::npos);
    }
}

TEST(KorvexVPNSecrets, NamesWhatIsWrongButNeverAValue) {
    korvex::test::SecretsFile file;
    const std::string key = throwAway();
    // One role is stored as bytes instead of text.
    auto path = file.write(foundation::Dictionary{{"aesKey", key}, {"aesIV", foundation::Data{1, 2}}});
    auto secrets = KorvexVPNSecrets::load(path).value();
    EXPECT_EQ(secrets.aesKey().value(), key);
    // A role of the wrong type and one that is absent are reported alike, with the role's name in
    // the message.
    for (auto role : {"aesIV", "analyticsToken"}) {
        SCOPED_TRACE(role);
        auto missing = secrets.value(role);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().code, KorvexVPNSecrets::MissingRole);
        EXPECT_NE(missing.error().localizedDescription().find(role), std::string::npos);
    }

    struct Case {
        const char* name;
        std::filesystem::path path;
        std::int64_t code;
    };
    auto notADictionary = file.write(foundation::Array{key}, 0600, file.dir() / "array.plist");
    auto garbage = file.dir() / "garbage.plist";
    // The broken file contains the key, so a parser message that quotes its input would be caught
    // below. It also gets mode 0600, as otherwise the error could be TooOpen instead of Malformed.
    std::ofstream(garbage) << "aesKey = " << key;
    ::chmod(garbage.c_str(), 0600);
    const Case cases[] = {
        {"missing file", file.dir() / "absent.plist", KorvexVPNSecrets::NoFile},
        {"a folder", file.dir(), KorvexVPNSecrets::Unreadable},
        {"not a dictionary", notADictionary, KorvexVPNSecrets::Malformed},
        {"not a property list", garbage, KorvexVPNSecrets::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = KorvexVPNSecrets::load(c.path);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, c.code);
        EXPECT_EQ(loaded.error().localizedDescription().find(key), std::string::npos);
    }
}
