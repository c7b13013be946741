/*
 * Checks how AppPreferences stores its values and what it returns when a value is absent,
 * unreadable or out of range. Tests write through the preferences and read the raw defaults, or
 * plant raw values and read them through the preferences. Several reads use a fresh instance,
 * which shows that the value came from the store and not from the object that wrote it.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "foundation/AppPreferences.h"

using namespace korvex;

namespace {

class AppPreferencesTest : public test::StoreFixture {
protected:
    AppPreferences prefs() { return AppPreferences::makeStandard(); }
};

}  // namespace

TEST_F(AppPreferencesTest, ExtensionStatusIsStoredBeforeObserversHearOfIt) {
    std::vector<std::pair<bool, std::int64_t>> seen;
    auto token = center_->addObserver("ExtensionStatusChanged", [&](const foundation::Notification& n) {
        // Reads the status through a new instance inside the callback, so each pair records what
        // was already stored when the notification went out.
        seen.emplace_back(std::any_cast<bool>(n.object), prefs().wgSystemExtensionStatus());
    });
    prefs().setWgSystemExtensionStatus(2);
    prefs().setWgSystemExtensionStatus(1);
    // Status 2 is announced as false and 1 as true. Had the post come before the write, the second
    // pair would hold the old 2.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::int64_t>>{{false, 2}, {true, 1}}));
    prefs().setOpenVPNSystemExtensionStatus(4);
    EXPECT_EQ(defaults_->integer("AppPreference.openVPNSystemExtensionStatus"), 4);
}

TEST_F(AppPreferencesTest, DefaultsForAbsentOrUnreadableRecords) {
    auto p = prefs();
    auto update = p.updateAvailable();
    EXPECT_EQ(update.availableVersion, "3.4.1");
    EXPECT_EQ(update.forcedTillVersion, "3.4.1");
    EXPECT_EQ(update.releaseNoteURL, "https://chat.example.test/4242/") << "the catalogue's live-chat page";
    // Lacks the release note address. The whole record is then rejected: the version reads as the
    // default "3.4.1", not the "9" given here.
    std::string partial = R"({"availableVersion":"9","forcedTillVersion":"1"})";
    (void)defaults_->set("AppPreference.updateAvailable", foundation::Data(partial.begin(), partial.end()));
    EXPECT_EQ(p.updateAvailable().availableVersion, "3.4.1");

    EXPECT_EQ(p.activeDomain(), (Domain{"auth.example.test", "api.example.test"}));
    p.setActiveDomain(Domain{"a.example.test", "s.example.test"});
    EXPECT_EQ(prefs().activeDomain(), (Domain{"a.example.test", "s.example.test"}));

    LastConnection last;
    last.server = std::make_shared<Server>("US", "United States", ServerType::Country, "US");
    last.nasIdentifier = "us-nas-1";
    p.setLastConnection(last);
    auto read = prefs().lastConnection();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->server->id, "US");
    EXPECT_EQ(read->nasIdentifier, "us-nas-1");
    auto stored = nlohmann::json::parse(defaults_->data("AppPreference.lastConnection").value());
    // Changes one field of a record that was just read successfully, so the failed read below can
    // only come from the unknown value.
    stored["connectVia"] = "Planet";
    auto text = stored.dump();
    (void)defaults_->set("AppPreference.lastConnection", foundation::Data(text.begin(), text.end()));
    EXPECT_FALSE(prefs().lastConnection());

    // A missing token reads as empty text, not as an absent optional. The keychain item's name
    // ends with the scope, here after "STAGING_API_".
    EXPECT_EQ(p.scopedApiToken("dialer-api/authorization"), "");
    (void)p.keychain().set("tok", "STAGING_API_dialer-api/authorization");
    EXPECT_EQ(prefs().scopedApiToken("dialer-api/authorization"), "tok");

    p.setLastFeedbackConnectionId("c-1");
    p.setLastFeedbackConnectionId(std::nullopt);
    // Setting nothing removes the key altogether; it doesn't store an empty text.
    EXPECT_FALSE(defaults_->object("AppPreference.lastFeedbackConnectionId"));
    EXPECT_EQ(p.preferredLanguageCode(), "en");
}

TEST_F(AppPreferencesTest, DataStoreVersionAndAppearance) {
    auto p = prefs();
    EXPECT_EQ(p.dataStoreVersion(), 3);
    // The read above leaves the version in the defaults as well.
    EXPECT_EQ(defaults_->integer("AppPreference.dataStoreVersion"), 3);
    p.setDataStoreVersion(5);
    EXPECT_EQ(p.dataStoreVersion(), 5);

    auto info = test::StoreFixture::info();
    info.erase("Data Store Version");
    installBundle(info);
    // The stored 5 is enough, so the missing bundle entry does no harm yet.
    EXPECT_EQ(p.dataStoreVersion(), 5);
    // A stored 0 counts as not set, which sends the next read to the bundle. Its entry was erased,
    // so the read fails with an error naming that entry.
    p.setDataStoreVersion(0);
    auto missing = p.dataStoreVersion();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().localizedDescription().find("Data Store Version"), std::string::npos);

    for (int stored : {0, 1, 2}) {
        p.setAppearance(stored);
        EXPECT_EQ(p.appearance(), stored);
    }
    // With no title that reads exactly "light", out-of-range values read as dark.
    for (int stored : {7, -1}) {
        p.setAppearance(stored);
        EXPECT_EQ(p.appearance(), 2);
    }
}

TEST_F(AppPreferencesTest, InstallTimeFollowsTheVpnUser) {
    (void)defaults_->set(".appInstallTime", foundation::Date{100});
    EXPECT_EQ(prefs().appInstallTime(), foundation::Date{100});
    (void)defaults_->set("UserPreferences.vpnUsername", "zed");
    // The key starts with the VPN username: ".appInstallTime" without a user, "zed.appInstallTime"
    // for zed. The date stored before is no longer found.
    EXPECT_FALSE(prefs().appInstallTime());
    (void)defaults_->set("zed.appInstallTime", "not a date");
    // A value of the wrong type reads as absent.
    EXPECT_FALSE(prefs().appInstallTime());
}
