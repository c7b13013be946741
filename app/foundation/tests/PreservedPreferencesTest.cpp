/*
 * Checks settings that are kept per VPN user in one shared defaults store. Keys are formed as user
 * name, dot, setting name, so signing in as someone else changes what the same preferences object
 * reads and writes. The tests compare snapshots of the disk and lists of posted notifications
 * around each action to show what a reset removes, which getters store a default, and that a value
 * is stored before its notification goes out. The last test covers how PersonalizeServerModel
 * reads these settings together with the last connection.
 */
#include <gtest/gtest.h>

#include <set>

#include "StoreFixture.h"
#include "foundation/PersonalizeServerModel.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/UserDefaultsCoding.h"

using namespace korvex;

namespace {

class PreservedPreferencesTest : public test::StoreFixture {
protected:
    // Builds a new object on each call over the same store and the same user, so what one instance
    // writes another can read.
    PreservedPreferences prefs() { return PreservedPreferences(*defaults_, User::makeStandard()); }
    void signIn(const std::optional<std::string>& vpnUsername) { User::makeStandard().setVpnUsername(vpnUsername); }

    // The country code is the first two characters of the id: "DE" gives "DE", while "alice-auto"
    // gives "al".
    static ServerPointer server(std::string id, ServerType type = ServerType::Country) {
        return std::make_shared<Server>(id, "Name " + id, type, id.substr(0, 2));
    }

    // Servers read back from the store are compared by id, since the pointers differ from those
    // that were saved.
    static std::vector<std::string> ids(const std::vector<ServerPointer>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s->id);
        return out;
    }

    // Writes a value of every setting of the signed-in account.
    void writeEverySetting(const std::string& tag) {
        // The caller must have signed in as tag first: setters use the signed-in user, while the
        // raw writes at the end build their keys from tag. The two getters whose results are
        // dropped are called because reading them stores a value too.
        auto p = prefs();
        p.setRecents({server(tag + "-recent")});
        p.setFavorites({server(tag + "-fav")});
        p.setAllowVPNNotifications(false);
        p.setEnablePing(true);
        p.setIsFromDetail(true);
        p.setIsInstallNow(true);
        p.setPingedAt(foundation::Date{1700000000});
        p.setLaunchOnStartUp(false);
        p.setIsAlreadyShownDetailScreen(true);
        p.setReconnectOnLaunch(true);
        p.setPreventSleep(true);
        p.setAutoConnectFromSleep(true);
        p.setEnablePersonaliseServer(true);
        p.setAutomaticallyCheckForUpdate(false);
        p.setManuallyCheckForUpdate(true);
        p.setAutomaticProtocol(false);
        p.setSelectedProtocol(VPNProtocol::WireGuard);
        p.setDialedProtocol(VPNProtocol::UDP);
        (void)p.firstLogin();
        (void)p.userTestGroup();
        p.setDesiredOutcomeAchieved(true);
        p.setRatedOnStore(true);
        p.setReferredAFriend(true);
        p.setAutoReconnectOnConnectionDrop(true);
        p.setEnableIKS(true);
        p.setAutoConnectServer(server(tag + "-auto"));
        p.setAutoConnectVia(AutoConnectVia::Location);
        p.setPasswordChanged(true);
        p.setPersonalizeServer(PersonalizeServerMap{{"US", {{tag + "-a", true}, {tag + "-b", false}}}});
        p.setDedicatedServer(server(tag + "-dip", ServerType::DedicatedIp));
        p.setDedicatedIpApiError(foundation::Error("KorvexVPNError", 404, "No dedicated IP for " + tag));
        p.setReferralLink("https://refer.example.test/" + tag);
        p.setConnectToFallback(false);
        p.setCountries({server(tag + "-country")});
        (void)defaults_->set(defaultsKey(tag, "connectedServer"), "x");
        (void)defaults_->set(defaultsKey(tag, "onDemandRulesEnabled"), true);
        (void)defaults_->set(defaultsKey(tag, "connectOnDemandMatchDomains"), foundation::Array{"a.example"});
        (void)defaults_->set(defaultsKey(tag, "vpnAccounts"), foundation::Array{});
        (void)defaults_->set(defaultsKey(tag, "isB2C"), false);
    }

    static std::string defaultsKey(const std::string& user, const std::string& name) { return user + "." + name; }
};

}  // namespace

TEST_F(PreservedPreferencesTest, SwitchingTheVpnUserSwitchesEverySettingAndBack) {
    signIn("alice");
    writeEverySetting("alice");
    // This snapshot is compared at the end to show that a visit by another user left alice's data
    // as it was.
    auto before = onDisk();

    signIn("bob");
    // Created while bob is signed in and kept for both halves, so it must look up the user name at
    // each call and not remember it.
    auto p = prefs();
    EXPECT_TRUE(p.recents().empty());
    EXPECT_TRUE(p.favorites().empty());
    EXPECT_TRUE(p.allowVPNNotifications());
    EXPECT_FALSE(p.enablePing());
    EXPECT_FALSE(p.pingedAt());
    EXPECT_TRUE(p.launchOnStartUp());
    EXPECT_FALSE(p.reconnectOnLaunch());
    EXPECT_TRUE(p.automaticProtocol());
    EXPECT_EQ(p.selectedProtocol(), VPNProtocol::IPSec);
    EXPECT_EQ(p.dialedProtocol(), VPNProtocol::IPSec);
    // The first read for bob answers true even though alice has already used up hers.
    EXPECT_TRUE(p.firstLogin());
    EXPECT_FALSE(p.autoReconnectOnConnectionDrop());
    EXPECT_FALSE(p.onDemandRulesEnabled());
    EXPECT_FALSE(p.connectOnDemandMatchDomains());
    EXPECT_FALSE(p.enableIKS());
    EXPECT_FALSE(p.autoConnectServer());
    EXPECT_EQ(p.autoConnectVia(), AutoConnectVia::AutoSelect);
    EXPECT_FALSE(p.passwordChanged());
    EXPECT_FALSE(p.personalizeServer());
    EXPECT_FALSE(p.dedicatedServer());
    EXPECT_FALSE(p.dedicatedIpApiError());
    EXPECT_TRUE(p.isB2C());
    EXPECT_TRUE(p.connectToFallback());
    EXPECT_EQ(p.likedServerIdentifiers("US"), "");

    signIn("alice");
    // The same object, untouched, now reads alice's settings again.
    EXPECT_EQ(ids(p.recents()), std::vector<std::string>{"alice-recent"});
    EXPECT_EQ(ids(p.favorites()), std::vector<std::string>{"alice-fav"});
    EXPECT_FALSE(p.allowVPNNotifications());
    EXPECT_TRUE(p.enablePing());
    EXPECT_EQ(p.pingedAt(), foundation::Date{1700000000});
    EXPECT_FALSE(p.automaticProtocol());
    EXPECT_EQ(p.selectedProtocol(), VPNProtocol::WireGuard);
    EXPECT_EQ(p.dialedProtocol(), VPNProtocol::UDP);
    // False because writeEverySetting() already read it once for alice.
    EXPECT_FALSE(p.firstLogin());
    EXPECT_TRUE(p.autoReconnectOnConnectionDrop());
    EXPECT_TRUE(p.onDemandRulesEnabled());
    EXPECT_EQ(p.connectOnDemandMatchDomains(), std::vector<std::string>{"a.example"});
    EXPECT_TRUE(p.enableIKS());
    EXPECT_EQ(p.autoConnectServer()->id, "alice-auto");
    EXPECT_EQ(p.autoConnectVia(), AutoConnectVia::Location);
    EXPECT_TRUE(p.passwordChanged());
    // One list under US is split by its flag: alice-a was stored as true, alice-b as false.
    EXPECT_EQ(p.likedServerIdentifiers("US"), "alice-a");
    EXPECT_EQ(p.dislikedServerIdentifiers("US"), "alice-b");
    EXPECT_EQ(p.dedicatedServer()->id, "alice-dip");
    EXPECT_EQ(p.dedicatedIpApiError()->localizedDescription(), "No dedicated IP for alice");
    EXPECT_FALSE(p.isB2C());
    EXPECT_FALSE(p.connectToFallback());
    // Reading bob's defaults wrote only bob's keys.
    for (const auto& [key, value] : before) EXPECT_EQ(onDisk().at(key), value) << key;
}

TEST_F(PreservedPreferencesTest, ResetRemovesExactlyItsKeysAndPostsTwoNotificationsInOrder) {
    signIn("alice");
    // The accounts list set through the setter is keyed by client id, as "1234.vpnAccounts", and
    // outlives the reset. The "alice.vpnAccounts" key that writeEverySetting() adds does not.
    User::makeStandard().setClientId(1234);
    prefs().setVpnAccounts(std::vector<VPNAccount>{{"alice", "active", "m", "g", "e", "", false}});
    writeEverySetting("alice");
    // Bob gets a full set of settings as well, to prove that a reset for alice leaves another
    // user's keys alone.
    signIn("bob");
    writeEverySetting("bob");
    signIn("alice");
    auto recommended = server("US");
    // Marked as favourite so that the reset has something to clear on the recommended server,
    // whose key belongs to no user.
    recommended->favorite = true;
    setEncodable(*defaults_, std::optional(recommended), "AppPreference.recommendedServer");
    auto before = onDisk();
    // Drops the notifications caused by the preparation, so that the count of two below belongs to
    // the reset alone.
    clearPosted();

    prefs().resetAccountSettings();

    // Names without the user prefix. Settings left out of this set, such as firstLogin,
    // passwordChanged and dedicatedServer, must survive, so a change to what the reset removes has
    // to be mirrored here.
    const std::set<std::string> removed{
        "recents", "favorites", "allowVPNNotifications", "connectedServer", "launchOnStartUp", "reconnectOnLaunch",
        "autoReconnectOnConnectionDrop", "onDemandRulesEnabled", "connectOnDemandMatchDomains", "preventSleep",
        "autoConnectFromSleep", "automaticallyCheckForUpdate", "enablePing", "autoConnectServer", "autoConnectVia",
        "automaticProtocol", "enablePersonaliseServer", "personalizeServer", "enableIKS", "connectToFallback",
        "vpnAccounts", "selectedProtocol"};
    auto after = onDisk();
    for (const auto& [key, value] : before) {
        // "alice." has six characters, so "alice.recents" is looked up as "recents". The prefix is
        // tested first, which also keeps substr(6) from throwing on a shorter key.
        bool gone = key.starts_with("alice.") && removed.contains(key.substr(6));
        // Works both ways: a listed key must be gone and any other key must still be there.
        EXPECT_EQ(after.contains(key), !gone) << key;
        // The recommended server keeps its key but is rewritten with the favourite flag cleared,
        // so its bytes are checked separately.
        if (!gone && key != "AppPreference.recommendedServer") {
            EXPECT_EQ(after.at(key), value) << key;
        }
    }
    EXPECT_TRUE(after.contains("1234.vpnAccounts"));
    auto stored = decodedValue<ServerPointer>(*defaults_, "AppPreference.recommendedServer");
    ASSERT_TRUE(stored);
    EXPECT_FALSE((*stored)->favorite);

    auto notes = posted();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "KelvoRecommendedServerUpdated");
    // The pointer form of any_cast gives null on a wrong type instead of throwing, which guards
    // the value form on the next line.
    ASSERT_TRUE(std::any_cast<ServerPointer>(&notes[0].object));
    EXPECT_EQ(std::any_cast<ServerPointer>(notes[0].object)->id, "US");
    EXPECT_EQ(notes[1].name, "PreferencesRefreshed");
    EXPECT_FALSE(notes[1].object.has_value());

    // These reads come after the snapshot because a getter such as allowVPNNotifications() writes
    // its default back to the store.
    auto p = prefs();
    EXPECT_TRUE(p.allowVPNNotifications());
    EXPECT_TRUE(p.automaticProtocol());
    EXPECT_EQ(p.selectedProtocol(), VPNProtocol::IPSec);
    // The one account left is the entry under the client id.
    EXPECT_EQ(p.vpnAccounts().size(), 1u);
}

TEST_F(PreservedPreferencesTest, ResetWithoutVpnUserDoesNothingAndAbsentRecommendedIsStoredAsNull) {
    // Nobody is signed in, so the keys begin with the bare dot. The reset must return before it
    // removes, rewrites or posts anything.
    writeEverySetting("");
    auto before = onDisk();
    clearPosted();
    prefs().resetAccountSettings();
    EXPECT_EQ(onDisk(), before);
    EXPECT_TRUE(postedNames().empty());

    signIn("carol");
    prefs().resetAccountSettings();
    // With no recommended server the reset still writes its key, as the four bytes of JSON null,
    // and still posts both notifications, the first without an object.
    EXPECT_EQ(defaults_->data("AppPreference.recommendedServer"), foundation::Data({'n', 'u', 'l', 'l'}));
    auto notes = posted();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_FALSE(notes[0].object.has_value());
}

TEST_F(PreservedPreferencesTest, KeysWithoutUserAndStoredDefaults) {
    auto p = prefs();
    p.setRecents({server("US")});
    EXPECT_TRUE(defaults_->array(".recents"));
    EXPECT_EQ(postedNames(), std::vector<std::string>{"RecentsUpdated"});
    p.setVpnAccounts(std::vector<VPNAccount>{});
    // With no client id set, the accounts key starts with 0.
    EXPECT_TRUE(defaults_->array("0.vpnAccounts"));
    // Absent and empty differ here: an empty vector is stored as an empty array, while nullopt
    // removes the key.
    p.setVpnAccounts(std::nullopt);
    EXPECT_FALSE(defaults_->object("0.vpnAccounts"));

    // Getters differ in what they leave behind. Reading allowVPNNotifications() or
    // autoReconnectOnConnectionDrop() stores the default, true and false in turn, whereas
    // enablePing() answers false and stores nothing.
    EXPECT_TRUE(p.allowVPNNotifications());
    EXPECT_EQ(defaults_->object(".allowVPNNotifications"), foundation::Value(true));
    EXPECT_FALSE(p.enablePing());
    EXPECT_FALSE(defaults_->object(".enablePing"));
    EXPECT_FALSE(p.autoReconnectOnConnectionDrop());
    EXPECT_EQ(defaults_->object(".autoReconnectOnConnectionDrop"), foundation::Value(false));

    // The first read answers true and stores the text "FALSE", so the second one answers false.
    // Calling it is therefore not free of effects.
    EXPECT_TRUE(p.firstLogin());
    EXPECT_EQ(defaults_->string(".firstLogin"), "FALSE");
    EXPECT_FALSE(p.firstLogin());

    (void)defaults_->set(".userTestGroup", "GroupC");
    // A stored group that is not recognised is replaced by a drawn one. The outcome of the draw is
    // not fixed, so the test only checks that the returned group is the one now stored.
    auto drawn = p.userTestGroup();
    EXPECT_EQ(defaults_->string(".userTestGroup"), std::string(rawValue(drawn)));
    (void)defaults_->set(".userTestGroup", "GroupA");
    EXPECT_EQ(p.userTestGroup(), UserTestGroup::GroupA);

    // Two numbers that match no protocol and a text where a number belongs all fall back to IPSec.
    for (auto stored : {foundation::Value(7), foundation::Value(-1), foundation::Value("2")}) {
        (void)defaults_->set(".selectedProtocol", stored);
        EXPECT_EQ(p.selectedProtocol(), VPNProtocol::IPSec);
    }
    (void)defaults_->set(".autoConnectVia", "Elsewhere");
    EXPECT_EQ(p.autoConnectVia(), AutoConnectVia::AutoSelect);
}

TEST_F(PreservedPreferencesTest, WritesPostAfterStoring) {
    signIn("dave");
    auto p = prefs();
    std::vector<std::string> seen;
    // The empty name lets this observer receive the differently named notifications handled below.
    // Inside the callback it reads through a fresh object, so a setter that posted before storing
    // would be recorded with the old value.
    auto token = center_->addObserver("", [&](const foundation::Notification& n) {
        auto reader = prefs();
        if (n.name == "AutomaticProtocolChanged")
            seen.push_back(n.name + (reader.automaticProtocol() ? ":true" : ":false"));
        else if (n.name == "PasswordChanged")
            seen.push_back(n.name + (reader.passwordChanged() ? ":true" : ":false"));
        else if (n.name == "DedicatedIpUpdated")
            seen.push_back(n.name + (reader.dedicatedServer() ? ":server" : ":none"));
        else if (n.name == "RecentsUpdated")
            seen.push_back(n.name + ":" + std::to_string(reader.recents().size()));
    });
    p.setSelectedProtocol(VPNProtocol::WireGuard);
    p.setAutomaticProtocol(true);
    // Turning automatic on makes the selected protocol read IPSec, although WireGuard was chosen
    // just before.
    EXPECT_EQ(p.selectedProtocol(), VPNProtocol::IPSec);
    // A choice made while automatic is on is kept: it is what reads back once automatic is turned
    // off.
    p.setSelectedProtocol(VPNProtocol::WireGuard);
    p.setAutomaticProtocol(false);
    EXPECT_EQ(p.selectedProtocol(), VPNProtocol::WireGuard);
    p.setPasswordChanged(true);
    p.setDedicatedServer(server("DE", ServerType::DedicatedIp));
    // Clearing the server also posts, and stores JSON null under the key instead of removing it,
    // as the last check shows.
    p.setDedicatedServer(nullptr);
    p.setRecents({server("US"), server("DE")});
    EXPECT_EQ(seen, (std::vector<std::string>{"AutomaticProtocolChanged:true", "AutomaticProtocolChanged:false",
                                              "PasswordChanged:true", "DedicatedIpUpdated:server",
                                              "DedicatedIpUpdated:none", "RecentsUpdated:2"}));
    EXPECT_EQ(defaults_->data("dave.dedicatedServer"), foundation::Data({'n', 'u', 'l', 'l'}));
}

TEST_F(PreservedPreferencesTest, LikedDislikedAndExtensionChecks) {
    signIn("erin");
    auto p = prefs();
    // Storing nullopt reads back as an empty map. Only a key never written, or one that can't be
    // read, gives no map.
    p.setPersonalizeServer(std::nullopt);
    EXPECT_EQ(p.personalizeServer(), PersonalizeServerMap{});
    p.setPersonalizeServer(PersonalizeServerMap{{"US", {{"a", true}, {"b", false}, {"c", false}}}});
    // Identifiers are joined by a comma without a space, in stored order.
    EXPECT_EQ(p.dislikedServerIdentifiers("US"), "b,c");
    EXPECT_EQ(p.likedServerIdentifiers("US"), "a");
    EXPECT_EQ(p.likedServerIdentifiers("FR"), "");
    EXPECT_EQ(p.dislikedServerIdentifiers(std::nullopt), "");
    (void)defaults_->set("erin.personalizeServer", "not an archive");
    EXPECT_FALSE(p.personalizeServer());

    struct Case {
        VPNProtocol protocol;
        std::optional<int> openVPN, wireGuard;
        bool needs;
    };
    // UDP and TCP look at the openVPN status, WireGuard at its own, and IKEv2 at neither. In these
    // rows a 1 in the status that counts means no install is needed, while 3 or no value means it
    // is. The TCP row shows that a 1 in the other status doesn't help.
    for (auto c : {Case{VPNProtocol::IKEv2, 0, 0, false}, Case{VPNProtocol::UDP, 1, std::nullopt, false},
                   Case{VPNProtocol::TCP, 3, 1, true}, Case{VPNProtocol::WireGuard, 1, std::nullopt, true},
                   Case{VPNProtocol::WireGuard, std::nullopt, 1, false}}) {
        // Both statuses are written on every pass so that none is carried over from the previous
        // row.
        p.setSelectedProtocol(c.protocol);
        (void)defaults_->set("AppPreference.openVPNSystemExtensionStatus",
                             c.openVPN ? foundation::Value(*c.openVPN) : foundation::Value());
        (void)defaults_->set("AppPreference.wgSystemExtensionStatus",
                             c.wireGuard ? foundation::Value(*c.wireGuard) : foundation::Value());
        EXPECT_EQ(p.needsSystemExtensionInstall(), c.needs) << c.protocol.rawValue();
    }

    p.setDedicatedIpApiError(foundation::Error("KorvexVPNError", 7, "gone"));
    EXPECT_EQ(p.dedicatedIpApiError()->code, 7);
    // Clearing the error removes its key, unlike clearing the dedicated server.
    p.setDedicatedIpApiError(std::nullopt);
    EXPECT_FALSE(defaults_->object("erin.dedicatedIpApiError"));
}

TEST_F(PreservedPreferencesTest, LastServerLikedFollowsTheFirstEntryOfTheLastLocation) {
    signIn("fay");
    auto p = prefs();
    auto app = AppPreferences::makeStandard();
    // No last connection yet, so there is no location to look up. The next two checks add a
    // connection without a map, then an empty list for its code.
    EXPECT_FALSE(PersonalizeServerModel::isLastServerLiked(p, app));
    LastConnection last;
    last.server = server("DE");
    app.setLastConnection(last);
    EXPECT_FALSE(PersonalizeServerModel::isLastServerLiked(p, app));
    p.setPersonalizeServer(PersonalizeServerMap{{"DE", {}}});
    EXPECT_FALSE(PersonalizeServerModel::isLastServerLiked(p, app));
    // The same two marks are stored in both orders: only the first one decides, so swapping them
    // flips the answer.
    p.setPersonalizeServer(PersonalizeServerMap{{"DE", {{"de-1", true}, {"de-2", false}}}});
    EXPECT_TRUE(PersonalizeServerModel::isLastServerLiked(p, app));
    p.setPersonalizeServer(PersonalizeServerMap{{"DE", {{"de-2", false}, {"de-1", true}}}});
    EXPECT_FALSE(PersonalizeServerModel::isLastServerLiked(p, app));
}
