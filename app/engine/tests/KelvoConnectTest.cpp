/*
 * Exercises how a connection request through Kelvo is refused, held back, dialled or rolled back,
 * and what each outcome leaves in the stored preferences. The fixture prepares an active account,
 * IKEv2 and a two-country inventory in a controllable SDK; the connection tests then change
 * preferences or SDK state, send a request and collect its completion in an Outcome. Early
 * refusals can be read straight after the call, whereas SDK answers and the protocol sheet need
 * settle() first. Preferences live in shared standard stores, so a change made through the
 * fixture's own objects reaches the Kelvo built afterwards.
 */
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "EngineFixture.h"
#include "ListenerFixture.h"
#include "engine/Kelvo.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/UserDefaultsCoding.h"
#include "net/ReachabilityMonitor.h"

namespace korvex {
namespace {

using test::record;
using test::text;

// Collects completions in a list instead of a single slot, so a test can tell no completion, one
// completion and a repeated one apart. An empty optional in the list means the request completed
// without an error.
struct Outcome {
    std::mutex mutex;
    std::vector<std::optional<foundation::Error>> calls;
    // The returned callback holds a raw pointer to this Outcome. The Outcome must therefore
    // outlive the request, which is why tests that reach the SDK call settle() before it goes out
    // of scope.
    Kelvo::ConnectCompletion completion() {
        return [this](std::optional<foundation::Error> error) {
            // Completions may arrive on a thread other than the test's, so the list is written and
            // read under the same mutex.
            std::lock_guard lock(mutex);
            calls.push_back(std::move(error));
        };
    }
    // Returns a copy made under the lock, so the caller can inspect it while a late completion is
    // still able to append to the original.
    std::vector<std::optional<foundation::Error>> taken() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Baseline for the connection tests: out of the box a request for France or Germany meets no
// refusal, and each test spoils just the condition it is about.
class KelvoConnectTest : public test::EngineFixture {
protected:
    void SetUp() override {
        // The base class goes first because the lines below already use manager_ and control_,
        // which this class does not create itself.
        EngineFixture::SetUp();
        user_ = std::make_unique<User>(User::makeStandard());
        prefs_ = std::make_unique<PreservedPreferences>(PreservedPreferences::makeStandard());
        app_ = std::make_unique<AppPreferences>(AppPreferences::makeStandard());
        user_->setVpnUsername("vpnuser");
        user_->setStatus(User::Status::Active);
        // With automatic selection off, the protocol chosen on the next line is the one a request
        // asks for, so tests can expect "IKEV" without a previous dial.
        prefs_->setAutomaticProtocol(false);
        prefs_->setSelectedProtocol(VPNProtocol::IKEv2);
        manager_->setKelvoCredential(kelvosdk::KelvoCredential("vpnuser", "secret"));
        // City id 1234 occurs in both countries, as Paris and as Bonn. Tests that look up a city
        // by id depend on this duplicate to show which country wins.
        control_->setInventory(
            {test::sdkCountry("FR", "France", {"IKEV", "UDP"}, {{1234, "Paris"}, {1235, "Lyon"}}),
             test::sdkCountry("DE", "Germany", {"IKEV"}, {{2001, "Berlin"}, {1234, "Bonn"}})});
    }
    void TearDown() override {
        // The presenter is static and outlives a test, while the lambdas installed by tests
        // capture locals by reference. Clearing it here keeps a later alert from calling into a
        // finished test's stack.
        Kelvo::setProtocolAlertPresenter(nullptr);
        EngineFixture::TearDown();
    }

    // Wires a Kelvo from newly made preference objects rather than user_, prefs_ and app_. What
    // the test and the Kelvo have in common is the backing store and manager_, so settings written
    // through the fixture still take effect.
    std::shared_ptr<Kelvo> makeKelvo() {
        auto fetcher = std::make_shared<KelvoDataFetcher>(
            PreservedPreferences::makeStandard(), AppPreferences::makeStandard(), manager_,
            ErrorSender{}, KorvexVPNService::makeEventTracker(), User::makeStandard());
        return KorvexVPNService::makeKelvo(
            manager_, ErrorSender{}, fetcher, User::makeStandard(), AppPreferences::makeStandard(),
            KorvexVPNService::makeEventTracker(), PreservedPreferences::makeStandard(), nullptr);
    }

    // Writes straight to the defaults key that holds the saved country list, without a fetch. This
    // list is separate from the SDK's inventory, and a test may fill either one alone.
    void cacheCountries(std::vector<kelvosdk::KelvoCountry> countries) {
        setEncodedArray(*defaults_, std::optional(std::move(countries)), "AppPreference.countries");
    }

    // Builds the connection record that accompanies a request, with the fields that the tests do
    // not vary set to plain values. The same helper also produces the "previous" records that
    // rollback tests store beforehand.
    static LastConnection request(ServerPointer server,
                                  SelectedInterface via = SelectedInterface::List) {
        LastConnection r;
        r.selectedInterface = via;
        // A null server is allowed and counts as a country request. This must be read before the
        // server is moved into the record below, since the moved-from pointer would no longer give
        // its type.
        r.connectVia =
            server && server->type == ServerType::City ? ConnectVia::City : ConnectVia::Country;
        r.selectedInterfaceScreen = SelectedInterfaceScreen::Location;
        r.connectionInitiatedBy = ConnectionInitiatedBy::User;
        r.server = std::move(server);
        r.nasIdentifier = std::string();
        return r;
    }

    // Requests a country by code alone and names the record after it: "FR" gives "FR name". That
    // derived name is what later comparisons against the stored connection see, not the
    // inventory's "France".
    void connectCountry(std::shared_ptr<Kelvo> kelvo, const std::string& code, bool refuseIfActive,
                        Outcome& outcome) {
        kelvosdk::KelvoCountry country;
        country.country = code;
        kelvo->connectToCountry(country, request(record(code, code + " name")), refuseIfActive,
                                outcome.completion());
    }

    // Folds two cases into one empty result: no stored connection, and a stored connection without
    // a server. Tests that must tell them apart check lastConnection() directly.
    std::optional<std::string> storedServerName() {
        auto last = app_->lastConnection();
        if (!last || !last->server) return std::nullopt;
        return last->server->name;
    }

    std::unique_ptr<User> user_;
    std::unique_ptr<PreservedPreferences> prefs_;
    std::unique_ptr<AppPreferences> app_;
};

// Each case may break several conditions at once, and the expected code shows which check comes
// first. For example, an unreachable network with an expired account gives -1000 from "Network",
// so reachability is checked before the account; an expired account with a changed password gives
// 701, so status is checked before the password.
TEST_F(KelvoConnectTest, RefusalsComeInTheirOrderAndStoreNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> storedName;  // the last connection stored before the request
        bool withRecord;
        std::string domain;
        std::int64_t code;
    };
    // Returns an action instead of changing the state at once, because the table is built before
    // the loop resets the fixture. A state set while building the table would be lost by the time
    // its case runs.
    auto state = [this](kelvosdk::KelvoVPNState s) {
        return [this, s] {
            control_->setState(s);
            // The state change has to be delivered before the request is made, or the request
            // could still see the earlier state.
            settle();
        };
    };
    // While connected, the stored name decides between the two codes: stored "Germany" against
    // requested "Germany" gives -1002, but "France" or nothing stored gives -1001. While
    // connecting with no record on either side, the two absent names count as equal and give
    // -1002.
    std::vector<Case> cases{
        {"connecting, no record on either side",
         state(kelvosdk::KelvoVPNState::Connecting),
         {},
         false,
         "Connection",
         -1002},
        {"connected, same name", state(kelvosdk::KelvoVPNState::Connected), "Germany", true,
         "Connection", -1002},
        {"connected, other name", state(kelvosdk::KelvoVPNState::Connected), "France", true,
         "Connection", -1001},
        {"connected, nothing stored",
         state(kelvosdk::KelvoVPNState::Connected),
         {},
         true,
         "Connection",
         -1001},
        {"connected and unreachable",
         [&, this] {
             // The helper returns a callable, so the second pair of parentheses is what applies
             // the state. Being connected is reported ahead of the lost network here, hence -1001
             // and not -1000.
             state(kelvosdk::KelvoVPNState::Connected)();
             setReachable(false);
         },
         "France", true, "Connection", -1001},
        {"unreachable and expired",
         [this] {
             setReachable(false);
             user_->setStatus(User::Status::Expired);
         },
         {},
         true,
         "Network",
         -1000},
        {"no name, no accounts, expired",
         [this] {
             // Without a name the request ends in 998 although the status is expired too, so the
             // missing subscription is reported before the 701 for an expired account.
             user_->setVpnUsername(std::nullopt);
             user_->setStatus(User::Status::Expired);
         },
         {},
         true,
         "No Subscription",
         998},
        {"expired and password changed",
         [this] {
             user_->setStatus(User::Status::Expired);
             prefs_->setPasswordChanged(true);
         },
         "France", true, "UserStatus", 701},
        {"disabled and password changed",
         [this] {
             user_->setStatus(User::Status::Disabled);
             prefs_->setPasswordChanged(true);
         },
         {},
         true,
         "UserStatus",
         533},
        {"password changed",
         [this] { prefs_->setPasswordChanged(true); },
         {},
         true,
         "UserStatus",
         999},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the whole fixture for each case, so that a password flag or SDK state from one
        // row cannot cause the refusal expected in the next. The members are recreated, which is
        // why the lambdas capture this and not the objects.
        TearDown();
        SetUp();
        // A known id is planted so that the check further down can detect a refused request that
        // replaced or removed it.
        app_->setOnGoingConnectionId("previous");
        if (c.storedName) app_->setLastConnection(request(record("XX", *c.storedName)));
        c.arrange();
        Outcome outcome;
        kelvosdk::KelvoCountry germany;
        germany.country = "DE";
        makeKelvo()->connect(
            kelvosdk::KelvoProperties::initWithCountry(germany, {}),
            c.withRecord ? std::optional(request(record("DE", "Germany"))) : std::nullopt, true,
            outcome.completion());
        // Read before settle(), so a refusal has to complete before connect() returns. The ASSERTs
        // that follow also protect the access to calls[0].
        auto calls = outcome.taken();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_TRUE(calls[0].has_value());
        EXPECT_EQ(calls[0]->domain, c.domain);
        EXPECT_EQ(calls[0]->code, c.code);
        EXPECT_FALSE(calls[0]->localizedDescription().empty());
        EXPECT_EQ(app_->onGoingConnectionId(), "previous");
        // Covers both kinds of row: a stored record must survive by name, and where none was
        // stored the refused request must not have added one.
        EXPECT_EQ(storedServerName(), c.storedName);
        // Lets queued work run and counts again, which would reveal a refusal that also went on to
        // the SDK and completed a second time.
        settle();
        EXPECT_EQ(outcome.taken().size(), 1u);
    }
}

// A request stopped at the extension gate leaves no trace besides the sheet: no completion, no new
// id, no stored connection. Callers that wait for a completion must not rely on one here.
TEST_F(KelvoConnectTest, InactiveExtensionShowsTheSheetOnTheMainQueueAndNeverCompletes) {
    // Automatic selection is on, which shows that the gate still applies to the selected WireGuard
    // protocol in that mode.
    prefs_->setAutomaticProtocol(true);
    prefs_->setSelectedProtocol(VPNProtocol::WireGuard);
    app_->setWgSystemExtensionStatus(AppPreferences::AwaitingApproval);
    app_->setOnGoingConnectionId("previous");
    std::vector<std::pair<std::thread::id, ProtocolAlertConfig>> shown;
    Kelvo::setProtocolAlertPresenter([&](ProtocolAlertConfig config) {
        shown.emplace_back(std::this_thread::get_id(), std::move(config));
    });
    Outcome outcome;
    auto kelvo = makeKelvo();
    // The request is made from a second thread so that the sheet's thread can be told from the
    // caller's. After join() nothing may have been shown yet, which proves the sheet was queued
    // and not presented inline.
    std::thread screen([&] { connectCountry(kelvo, "FR", true, outcome); });
    screen.join();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(outcome.taken().empty());

    // settle() runs the queued main-queue work on this thread, so the recorded thread id must
    // equal the test's own.
    settle();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, std::this_thread::get_id());
    EXPECT_EQ(shown[0].second.alertMessage, "wiregurad.beta.information.details");
    EXPECT_EQ(shown[0].second.primaryButtonCTA, "ok");
    EXPECT_FALSE(shown[0].second.secondaryButtonCTA.has_value());
    EXPECT_TRUE(outcome.taken().empty()) << "a stop at the extension gate is not a connection";
    EXPECT_EQ(app_->onGoingConnectionId(), "previous");
    EXPECT_FALSE(app_->lastConnection().has_value());
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
}

// The localized text is a format: %@ takes the protocol's display name and %% collapses to one
// percent sign. "Approve %@ first (100%%)." with UDP selected becomes "Approve OpenVPN - UDP first
// (100%).".
TEST_F(KelvoConnectTest, SheetMessageNamesTheSelectedProtocol) {
    writeResource("en.lproj/Localizable.strings",
                  "\"wiregurad.beta.information.details\" = \"Approve %@ first (100%%).\";\n");
    std::filesystem::create_directories(dir_ / "bundle" / "en.lproj");
    std::ofstream(dir_ / "bundle" / "en.lproj" / "Localizable.strings")
        << "\"wiregurad.beta.information.details\" = \"Approve %@ first (100%%).\";\n";
    // The main bundle is replaced before the request is made, since the message is looked up while
    // the request is handled. Its language list holds "en", matching the en.lproj folder written
    // above.
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(
        dir_ / "bundle",
        foundation::Dictionary{{"Packet Tunnel Identifier", "com.korvexvpn.test.tunnel"}},
        std::vector<std::string>{"en"}));
    // The OpenVPN extension is not marked as activated in this test, so choosing UDP is enough to
    // stop the request at the gate. The quick connect test sets that status to get past it.
    prefs_->setSelectedProtocol(VPNProtocol::UDP);
    std::optional<ProtocolAlertConfig> shown;
    Kelvo::setProtocolAlertPresenter(
        [&](ProtocolAlertConfig config) { shown = std::move(config); });
    Outcome outcome;
    // The temporary Kelvo is released when this statement ends, yet the sheet must still appear
    // during settle().
    connectCountry(makeKelvo(), "FR", true, outcome);
    settle();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->alertMessage, "Approve OpenVPN - UDP first (100%).");
}

// Maps account settings to request properties without dialling. Manual selection names the
// protocol; with fallback on, switching is enabled and no further protocols are set, while with
// fallback off the same protocol fills the later slots so that nothing else is tried.
TEST_F(KelvoConnectTest, PropertiesFollowTheAccountSettings) {
    struct Case {
        const char* name;
        bool automatic;
        bool fallback;
        bool personalise;
        SelectedInterface via;
        std::optional<std::string> primary;
        // Stands for the secondary and the tertiary protocol together: both must be present or
        // both absent.
        std::optional<std::string> secondary;
        // True in the automatic row alone, where no primary protocol is named and the last
        // successful one is used instead.
        bool useLast;
        bool protocolSwitch;
        // The second member is 0 for a server to include and 1 for one to exclude, as the liked
        // and disliked entries show.
        std::vector<kelvosdk::ServerFilter> filters;
    };
    std::vector<Case> cases{
        {"automatic, switch server",
         true,
         false,
         true,
         SelectedInterface::SwitchServer,
         std::nullopt,
         std::nullopt,
         true,
         false,
         {{"nas-a", 1}, {"nas-b", 1}}},
        {"manual with fallback",
         false,
         true,
         false,
         SelectedInterface::List,
         "UDP",
         std::nullopt,
         false,
         true,
         {}},
        {"manual without fallback",
         false,
         false,
         false,
         SelectedInterface::List,
         "UDP",
         "UDP",
         false,
         false,
         {}},
        {"personalised from favourites",
         false,
         true,
         true,
         SelectedInterface::Favorite,
         "UDP",
         std::nullopt,
         false,
         true,
         {{"nas-liked", 0}, {"nas-disliked", 1}}},
        {"personalised from the list",
         false,
         true,
         true,
         SelectedInterface::List,
         "UDP",
         std::nullopt,
         false,
         true,
         {}},
    };
    // Set once for all rows, so the rows that do not come from SwitchServer also prove that these
    // exclusions are ignored elsewhere.
    app_->setExculdedIdentifiersForSwitchServer(std::vector<std::string>{"nas-a", "nas-b"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs_->setAutomaticProtocol(c.automatic);
        prefs_->setSelectedProtocol(VPNProtocol::UDP);
        prefs_->setConnectToFallback(c.fallback);
        prefs_->setEnablePersonaliseServer(c.personalise);
        // Keyed by the id of the requested location, here "FR". It is present in each row, but
        // becomes filters only when personalisation is on and the request comes from Favorite; in
        // the switch-server row the exclusions are used instead.
        prefs_->setPersonalizeServer(PersonalizeServerMap{
            {"FR", {{"nas-liked", true}, {"nas-disliked", false}}}, {"DE", {}}});
        kelvosdk::KelvoProperties properties;
        auto& same =
            makeKelvo()->configureProperties(properties, request(record("FR", "France"), c.via));
        // Compares addresses: the method changes the caller's object in place and returns a
        // reference to it, not a copy.
        EXPECT_EQ(&same, &properties);
        EXPECT_EQ(properties.protocol.protocol, c.primary);
        EXPECT_EQ(properties.secondaryProtocol.has_value(), c.secondary.has_value());
        EXPECT_EQ(properties.tertiaryProtocol.has_value(), c.secondary.has_value());
        if (c.secondary) {
            EXPECT_EQ(properties.tertiaryProtocol->protocol, c.secondary);
        }
        EXPECT_EQ(properties.useLastSuccessfulDialedProtocol, c.useLast);
        EXPECT_EQ(properties.enableProtocolSwitch, c.protocolSwitch);
        EXPECT_EQ(properties.serverFilters, c.filters);
    }
}

// Follows one city request from the stored id to the tracked event. The event has to describe the
// request as it was made, including where in the interface it came from and which servers were
// filtered.
TEST_F(KelvoConnectTest, SuccessTracksTheRequestAndCompletesOnce) {
    prefs_->setEnableIKS(true);
    prefs_->setEnablePersonaliseServer(true);
    // Entries marked true are joined in order as included, giving "A,C", and those marked false as
    // excluded, giving "B". The key is the city's id, not its country's code.
    prefs_->setPersonalizeServer(
        PersonalizeServerMap{{"1234", {{"A", true}, {"B", false}, {"C", true}}}});
    // A city request is resolved against the saved list, so without this line it would end in an
    // error before reaching the SDK.
    cacheCountries({test::sdkCountry("FR", "France", {"IKEV"}, {{1234, "Paris"}})});
    Outcome outcome;
    auto kelvo = makeKelvo();
    kelvo->connectToServer(record("1234", "Paris", ServerType::City), ConnectVia::City,
                           SelectedInterfaceScreen::Location, ConnectionInitiatedBy::User,
                           SelectedInterface::Favorite, false, true, outcome.completion());
    // Read before settle(): the id and the last connection are recorded by the time the call
    // returns, without waiting for the completion.
    auto id = app_->onGoingConnectionId();
    ASSERT_TRUE(id);
    // std::stod throws when the text does not start with a number, so this line also requires the
    // id to be numeric.
    EXPECT_GT(std::stod(*id), 8e8);
    ASSERT_TRUE(app_->lastConnection());
    EXPECT_EQ(app_->lastConnection()->server->name, "Paris");
    settle();

    auto calls = outcome.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].has_value());
    auto tracked = tracking_->tracked("app_connect");
    ASSERT_EQ(tracked.size(), 1u);
    auto& p = tracked[0].properties;
    EXPECT_EQ(text(p, "selected_protocol_name"), "IKEV");
    EXPECT_EQ(text(p, "connect_via"), "City");
    EXPECT_EQ(text(p, "selected_interface"), "Favorite");
    EXPECT_EQ(text(p, "selected_interface_screen"), "Location");
    EXPECT_EQ(text(p, "connection_initiated_by"), "User");
    EXPECT_EQ(text(p, "selected_location"), "Paris");
    EXPECT_EQ(p.at("iks_enabled").toBool(), true);
    // Compared as text, whereas the "requested" property below is read as a boolean. The two
    // properties differ in type as well as in value.
    EXPECT_EQ(text(p, "is_filtered_server"), "false");
    EXPECT_EQ(p.at("is_filtered_server_requested").toBool(), true);
    EXPECT_EQ(text(p, "nas_identifier"), "A");
    EXPECT_EQ(text(p, "included_nas_identifiers"), "A,C");
    EXPECT_EQ(text(p, "excluded_nas_identifiers"), "B");
    EXPECT_EQ(p.at("on_demand_domains_enabled").toBool(), false);
    EXPECT_EQ(manager_->getCurrentVPNStatus(), 3);
    ASSERT_TRUE(manager_->kelvoConnectionDetails());
    EXPECT_EQ(manager_->kelvoConnectionDetails()->city->name, "Paris");
}

// Runs three failures in turn, each with its own expectation for the id and for the stored
// connection, because the two are rolled back independently of each other.
TEST_F(KelvoConnectTest, SdkFailuresRollBackWhatTheAttemptStored) {
    // Asking again for the live connection: the SDK answers 5043, which is no failure.
    Outcome first;
    connectCountry(makeKelvo(), "FR", true, first);
    settle();
    ASSERT_EQ(manager_->getCurrentVPNStatus(), 3);
    // Replaces the id left by the first connection with a recognisable one, so that its return
    // after the second attempt is visible.
    app_->setOnGoingConnectionId("previous");
    auto before = app_->lastConnection();
    // Holds the SDK's queue so that its answer cannot roll the attempt back
    // before the attempt's own record is seen.
    std::promise<void> release;
    // A shared future can be copied, so the blocking callback that captures it can be copied as
    // well.
    auto released = release.get_future().share();
    manager_->getCountriesWithSuccess([released](auto) { released.wait(); }, {});
    Outcome replaced;
    // refuseIfActive is false here. With true, the live connection to "FR name" would be refused
    // with -1002 and the SDK would never be asked.
    connectCountry(makeKelvo(), "FR", false, replaced);
    // Has to be read while the SDK's queue is still held. Once released, the rollback may already
    // have put "previous" back.
    auto attemptId = app_->onGoingConnectionId();
    release.set_value();
    EXPECT_NE(attemptId, "previous");
    settle();
    ASSERT_EQ(replaced.taken().size(), 1u);
    EXPECT_FALSE(replaced.taken()[0].has_value());
    EXPECT_EQ(app_->onGoingConnectionId(), "previous");
    EXPECT_EQ(storedServerName(), "FR name");

    // Any other code: the previous record comes back, the new id stays.
    TearDown();
    SetUp();
    app_->setLastConnection(request(record("FR", "France")));
    // Arranged before the request, because the refusal applies to the next connect the SDK
    // receives. The message is checked below to make sure it reaches the caller unchanged.
    control_->refuseNextConnect(
        foundation::Error("KelvoSDK", 5001, std::string_view("No VPN credential was given")));
    Outcome refused;
    connectCountry(makeKelvo(), "DE", true, refused);
    // Captured before settle() for comparison: the failure restores France as the last connection
    // but keeps the id of the failed attempt.
    auto newId = app_->onGoingConnectionId();
    settle();
    ASSERT_EQ(refused.taken().size(), 1u);
    ASSERT_TRUE(refused.taken()[0].has_value());
    EXPECT_EQ(refused.taken()[0]->code, 5001);
    EXPECT_EQ(refused.taken()[0]->localizedDescription(), "No VPN credential was given");
    EXPECT_EQ(app_->onGoingConnectionId(), newId);
    EXPECT_EQ(storedServerName(), "France");

    // 5104 with no previous id removes the id.
    TearDown();
    SetUp();
    control_->refuseNextConnect(foundation::Error("KelvoSDK", 5104, std::string_view("busy")));
    Outcome busy;
    connectCountry(makeKelvo(), "DE", true, busy);
    settle();
    ASSERT_EQ(busy.taken().size(), 1u);
    // 5104 counts as no failure, like 5043: the completion carries no error and the new record "DE
    // name" stays. Only the id goes back, and since there was none before, it is removed.
    EXPECT_FALSE(busy.taken()[0].has_value());
    EXPECT_FALSE(app_->onGoingConnectionId().has_value());
    EXPECT_EQ(storedServerName(), "DE name");
}

TEST_F(KelvoConnectTest, ErrorBlockWithoutAnErrorStillCompletesWithACodedError) {
    // A record is stored first so that its absence at the end shows the call cleared it, and not
    // that nothing had been there.
    app_->setLastConnection(request(record("FR", "France")));
    Outcome outcome;
    // Calls the failure handler directly with no error. The caller must still receive one, because
    // an empty optional would read as success.
    makeKelvo()->connectFailed(std::nullopt, "old", request(record("DE", "Germany")), std::nullopt,
                               outcome.completion());
    auto calls = outcome.taken();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].has_value());
    EXPECT_EQ(calls[0]->domain, "KorvexVPNErrorDomain");
    EXPECT_EQ(calls[0]->code, Kelvo::ConnectFailedCode);
    EXPECT_FALSE(app_->lastConnection().has_value());
}

// Covers how each kind of location is resolved: a city needs the saved list, a country uses it if
// there is one, a dedicated IP goes out over IKEv2, and fastest server or shortcut records are
// turned away on this route.
TEST_F(KelvoConnectTest, RequestsByLocationReachTheSdkOrCompleteWithTheirError) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        ServerPointer server;
        bool forceIKEv2;
        std::optional<std::int64_t> error;  // none: the request reaches the SDK
        std::optional<std::string> dialledCity;
        std::optional<std::string> dialledCountry;
        std::optional<std::string> dialledProtocol;
    };
    auto dedicated = record("FR", "dip.example", ServerType::DedicatedIp);
    dedicated->host = "dip.example";
    auto wireGuard = [this] {
        prefs_->setSelectedProtocol(VPNProtocol::WireGuard);
        // Marks the extension as activated, so that a WireGuard row ends with the dedicated IP
        // error 1111 and not silently at the extension gate.
        app_->setWgSystemExtensionStatus(AppPreferences::Activated);
    };
    // Both countries hold city id 1234, and France comes first, so the row asking for that id must
    // dial Paris and not Bonn.
    auto cache = [this] {
        cacheCountries(
            {test::sdkCountry("FR", "France", {"IKEV"}, {{1234, "Paris"}}),
             test::sdkCountry("DE", "Germany", {"IKEV"}, {{2001, "Berlin"}, {1234, "Bonn"}})});
    };
    // An absent saved list is treated differently for the two kinds of location. A country is then
    // passed on by its code and the SDK finds Berlin itself, while a city ends with
    // CityNotCachedCode. Once a list exists, a country missing from it is an error as well.
    std::vector<Case> cases{
        {"dedicated IP, WireGuard", wireGuard, dedicated, false, 1111, {}, {}, {}},
        {"dedicated IP, WireGuard, IKEv2 forced", wireGuard, dedicated, true, {}, {}, {}, "IKEV"},
        {"dedicated IP, IKEv2 selected", [] {}, dedicated, false, {}, {}, {}, "IKEV"},
        {"city in the first of two countries",
         cache,
         record("1234", "Paris", ServerType::City),
         false,
         {},
         "Paris",
         "FR",
         "IKEV"},
        {"city not saved",
         cache,
         record("999", "Nowhere", ServerType::City),
         false,
         Kelvo::CityNotCachedCode,
         {},
         {},
         {}},
        {"city with no saved list",
         [] {},
         record("1234", "Paris", ServerType::City),
         false,
         Kelvo::CityNotCachedCode,
         {},
         {},
         {}},
        {"country from the saved list",
         cache,
         record("DE", "Deutschland"),
         false,
         {},
         "Berlin",
         "DE",
         "IKEV"},
        {"country missing from the saved list",
         cache,
         record("IT", "Italy"),
         false,
         Kelvo::CountryNotCachedCode,
         {},
         {},
         {}},
        {"country with no saved list",
         [] {},
         record("DE", "Deutschland"),
         false,
         {},
         "Berlin",
         "DE",
         "IKEV"},
        {"country, automatic protocol, nothing dialled before",
         [this] { prefs_->setAutomaticProtocol(true); },
         record("FR", "France"),
         false,
         {},
         "Paris",
         "FR",
         "IKEV"},
        {"fastest server",
         [] {},
         record("x", "Fastest", ServerType::FastestServer),
         false,
         Kelvo::ServerNotConnectableCode,
         {},
         {},
         {}},
        {"shortcut",
         [] {},
         record("x", "Netflix", ServerType::Shortcut),
         false,
         Kelvo::ServerNotConnectableCode,
         {},
         {},
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Drops notifications posted while the fixture was rebuilt, so the count of one below
        // belongs to this request alone.
        clearPosted();
        c.arrange();
        Outcome outcome;
        makeKelvo()->connectToServer(c.server, ConnectVia::Country,
                                     SelectedInterfaceScreen::Location, ConnectionInitiatedBy::User,
                                     SelectedInterface::List, c.forceIKEv2, true,
                                     outcome.completion());
        settle();
        // The request is announced once even in rows that end with an error, so listeners cannot
        // take the notification as a sign that dialling began.
        auto requested = posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification);
        ASSERT_EQ(requested.size(), 1u);
        // Compares pointers: the notification carries the very record that was passed in.
        // std::any_cast throws if the object was posted under another type.
        EXPECT_EQ(std::any_cast<ServerPointer>(requested[0].object), c.server);
        auto calls = outcome.taken();
        ASSERT_EQ(calls.size(), 1u);
        if (c.error) {
            ASSERT_TRUE(calls[0].has_value());
            EXPECT_EQ(calls[0]->code, *c.error);
            // The dedicated IP refusal has its own error domain, so callers have to look at the
            // domain together with the code.
            EXPECT_EQ(calls[0]->domain,
                      *c.error == 1111 ? "KorvexVPNError" : "KorvexVPNErrorDomain");
            EXPECT_EQ(manager_->getCurrentVPNStatus(), 1);
            EXPECT_FALSE(app_->lastConnection().has_value());
            // The remaining checks read connection details, which exist only after a dial.
            continue;
        }
        EXPECT_FALSE(calls[0].has_value());
        auto last = app_->lastConnection();
        ASSERT_TRUE(last);
        // The caller's name is kept, not the one from the saved list: a request for "Deutschland"
        // is stored as "Deutschland" although the list says "Germany".
        EXPECT_EQ(last->server->name, c.server->name);
        EXPECT_EQ(last->nasIdentifier, "");
        EXPECT_FALSE(last->dialedWithQRServer || last->isDialedWithOVPNObfuscatedServer);
        auto details = manager_->kelvoConnectionDetails();
        ASSERT_TRUE(details);
        EXPECT_EQ(details->protocol->protocol, c.dialledProtocol);
        // Rows for a dedicated IP leave city and country empty; for them the server address is
        // checked further down.
        if (c.dialledCity) {
            EXPECT_EQ(details->city->name, c.dialledCity);
        }
        if (c.dialledCountry) {
            EXPECT_EQ(details->country, c.dialledCountry);
        }
        if (c.server->type == ServerType::DedicatedIp) {
            // A dedicated IP is asked for, and dialled, over IKEv2.
            EXPECT_EQ(control_->lastRequest()->protocol.protocol, "IKEV");
            EXPECT_EQ(details->serverAddress, "dip.example");
        }
    }
}

// Quick connect ignores the selected UDP protocol and goes out over IPSec. The tags narrow the
// choice of server, and the details at the end show which one was taken.
TEST_F(KelvoConnectTest, QuickConnectAsksForTheFastestServerOverIPSecWithItsTags) {
    // Only Lyon's data centre carries both of the quick connect's tags.
    auto france = test::sdkCountry("FR", "France", {"IKEV", "UDP"}, {{1234, "Paris"}, {1235, "Lyon"}});
    (*(*france.cities)[0].data_centers)[0].tags = std::vector<std::int64_t>{0};
    (*(*france.cities)[1].data_centers)[0].tags = std::vector<std::int64_t>{7, 0};
    control_->setInventory({france});
    prefs_->setSelectedProtocol(VPNProtocol::UDP);
    // UDP remains the selected protocol, so the OpenVPN extension is marked as activated to keep
    // the gate from holding the request back.
    app_->setOpenVPNSystemExtensionStatus(AppPreferences::Activated);
    Outcome outcome;
    makeKelvo()->quickConnect(ConnectVia::SmartConnect, SelectedInterfaceScreen::Dashboard,
                              ConnectionInitiatedBy::User, SelectedInterface::Button, true,
                              outcome.completion());
    settle();
    auto requested = posted(KelvoNotificationName::KelvoVPNConnectionRequestedNotification);
    ASSERT_EQ(requested.size(), 1u);
    auto fastest = std::any_cast<ServerPointer>(requested[0].object);
    EXPECT_EQ(fastest->type, ServerType::FastestServer);
    EXPECT_EQ(fastest->id, "");
    EXPECT_EQ(fastest->name, "");
    EXPECT_EQ(fastest->code, "");
    ASSERT_EQ(outcome.taken().size(), 1u);
    EXPECT_FALSE(outcome.taken()[0].has_value());
    ASSERT_TRUE(app_->lastConnection());
    EXPECT_EQ(app_->lastConnection()->connectVia, ConnectVia::SmartConnect);
    auto request = control_->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->protocol.protocol, "IPSEC");
    // The request lists the tags as 0, 7 while Lyon's data centre lists 7, 0, so a match must not
    // depend on their order.
    EXPECT_EQ(request->tags, (std::vector<kelvosdk::KelvoSmartConnectTag>{kelvosdk::KelvoSmartConnectTag(0),
                                                                          kelvosdk::KelvoSmartConnectTag(7)}));
    // A quick connect is dialled over the IPSec it asks for.
    EXPECT_EQ(manager_->kelvoConnectionDetails()->protocol->protocol, "IPSEC");
    // The identifier is built on city id 1235, which is Lyon. Paris comes first in the inventory
    // but has tag 0 alone, so a match on just one tag would have chosen it.
    EXPECT_EQ(manager_->kelvoConnectionDetails()->nasIdentifier, "nas-12350");
}

// Within one country the search stops at the first match: Lyon is returned and Nice, which has the
// same id, is not. Results follow the order of the countries passed in.
TEST(KelvoCityLookupTest, FirstMatchPerCountryInListOrder) {
    auto fr = test::sdkCountry("FR", "France", {}, {{1, "Paris"}, {1234, "Lyon"}, {1234, "Nice"}});
    auto de = test::sdkCountry("DE", "Germany", {}, {{1234, "Bonn"}});
    auto bare = test::sdkCountry("IT", "Italy", {}, {});
    // Makes the city list absent and not merely empty. Placed first in the input, this country
    // must be skipped without ending the search.
    bare.cities.reset();
    auto found = Kelvo::matchingCities({bare, fr, de}, *record("1234", "x", ServerType::City));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Lyon");
    EXPECT_EQ(found[1].name, "Bonn");
    EXPECT_TRUE(Kelvo::matchingCities({}, *record("1234", "x", ServerType::City)).empty());
    // Ids are compared as text: "01234" does not match city 1234, although both have the same
    // numeric value.
    EXPECT_TRUE(Kelvo::matchingCities({fr}, *record("01234", "x", ServerType::City)).empty());
}

}  // namespace
}  // namespace korvex
