/*
 * Maps one VPN account's settings onto keys of a defaults store. Plain values go straight to the
 * store, servers and lists pass through the coding helpers, and the country list is encoded on the
 * deferred store's thread. Getters turn missing or unreadable data into a fallback or no value,
 * and a few also write the fallback, so a const call can change the store. Setters that notify
 * post after their write, so an observer reading back meets the new value. Setters return nothing,
 * so a caller is not told of a failed write.
 */
#include "PreservedPreferences.h"

#include <random>

#include "DeferredStore.h"
#include "UserDefaultsCoding.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

namespace {

constexpr std::string_view RecommendedServerKey = "AppPreference.recommendedServer";

// The VPN user name is read from the standard defaults at every access, so the
// keys follow whichever account is signed in now.
std::string currentVpnUsername() {
    // Always the standard store, even when the PreservedPreferences object was built over another
    // one: the name comes from here, the setting from defaults_.
    return foundation::UserDefaults::standard().string("UserPreferences.vpnUsername").value_or("");
}

// Gives nullopt for three cases alike: nothing stored, a value that is no integer, and an integer
// no protocol has. protocol() turns them all into IPSec.
std::optional<VPNProtocol> protocolFromStored(const std::optional<foundation::Value>& stored) {
    if (!stored) return std::nullopt;
    auto raw = stored->toInteger();
    return raw ? VPNProtocol::fromRawValue(*raw) : std::nullopt;
}

}  // namespace

// userTestGroup() stores these texts and compares against them when reading. Changing one here
// alone would leave stored groups unrecognised, and they would be drawn again.
std::string_view rawValue(UserTestGroup group) { return group == UserTestGroup::GroupB ? "GroupB" : "GroupA"; }

// Only a pointer to the store is kept, so the store must outlive this object and its copies.
PreservedPreferences::PreservedPreferences(foundation::UserDefaults& defaults, User userPreference)
    : defaults_(&defaults), userPreference_(std::move(userPreference)) {}

PreservedPreferences PreservedPreferences::makeStandard() {
    return PreservedPreferences(foundation::UserDefaults::standard(), User::makeStandard());
}

// For the user name "anna" and the setting "recents" this gives "anna.recents".
// resetAccountSettings() builds the same form by hand, so the two must change together.
std::string PreservedPreferences::key(std::string_view name) const {
    return currentVpnUsername() + "." + std::string(name);
}

// Prefixed with the client id instead of the VPN user name, so the list stays the same when
// another VPN user name is used under that client. Client id 42 gives "42.vpnAccounts".
std::string PreservedPreferences::vpnAccountsKey() const {
    return std::to_string(defaults_->integerForKey("UserPreferences.clientId")) + ".vpnAccounts";
}

// The first read writes the default, so changing the default in code later reaches only accounts
// with nothing stored yet. Presence is tested with object() because a stored false must count as a
// choice and not be replaced by a default of true. The key is made once, so that test, write and
// read concern the same account even if the sign-in changes in between.
bool PreservedPreferences::storedDefault(std::string_view name, bool value) const {
    auto k = key(name);
    if (!defaults_->object(k)) (void)defaults_->set(k, value);
    return defaults_->boolForKey(k);
}

// Unlike storedDefault(), a read through here writes nothing.
bool PreservedPreferences::flag(std::string_view name) const { return defaults_->boolForKey(key(name)); }
void PreservedPreferences::setFlag(std::string_view name, bool value) { (void)defaults_->set(key(name), value); }

// Defines a getter and setter over one stored name. The name is part of the stored key, so
// renaming it cuts off the values already saved.
#define KORVEX_FLAG(getter, setter, name)                                     \
    bool PreservedPreferences::getter() const { return flag(name); }          \
    void PreservedPreferences::setter(bool value) { setFlag(name, value); }
// The same pair for settings that start as true. Only the getter differs; the setter is the plain
// write, and a false stored by it wins over the default from then on.
#define KORVEX_STORED_TRUE(getter, setter, name)                              \
    bool PreservedPreferences::getter() const { return storedDefault(name, true); } \
    void PreservedPreferences::setter(bool value) { setFlag(name, value); }

// A setting added here is cleared on an account reset only if its name is also listed in
// resetAccountSettings(). ratedOnStore, for one, is not listed and outlasts a reset.
KORVEX_FLAG(enablePing, setEnablePing, "enablePing")
KORVEX_FLAG(isFromDetail, setIsFromDetail, "isFromDetail")
KORVEX_FLAG(isInstallNow, setIsInstallNow, "isInstallNow")
KORVEX_FLAG(isAlreadyShownDetailScreen, setIsAlreadyShownDetailScreen, "isAlreadyShownDetailScreen")
KORVEX_FLAG(reconnectOnLaunch, setReconnectOnLaunch, "reconnectOnLaunch")
KORVEX_FLAG(preventSleep, setPreventSleep, "preventSleep")
KORVEX_FLAG(autoConnectFromSleep, setAutoConnectFromSleep, "autoConnectFromSleep")
KORVEX_FLAG(enablePersonaliseServer, setEnablePersonaliseServer, "enablePersonaliseServer")
KORVEX_FLAG(manuallyCheckForUpdate, setManuallyCheckForUpdate, "manuallyCheckForUpdate")
KORVEX_FLAG(desiredOutcomeAchieved, setDesiredOutcomeAchieved, "desiredOutcomeAchieved")
KORVEX_FLAG(ratedOnStore, setRatedOnStore, "ratedOnStore")
KORVEX_FLAG(referredAFriend, setReferredAFriend, "referredAFriend")
KORVEX_FLAG(enableIKS, setEnableIKS, "enableIKS")
KORVEX_STORED_TRUE(allowVPNNotifications, setAllowVPNNotifications, "allowVPNNotifications")
KORVEX_STORED_TRUE(launchOnStartUp, setLaunchOnStartUp, "launchOnStartUp")
KORVEX_STORED_TRUE(automaticallyCheckForUpdate, setAutomaticallyCheckForUpdate, "automaticallyCheckForUpdate")
KORVEX_STORED_TRUE(connectToFallback, setConnectToFallback, "connectToFallback")

#undef KORVEX_FLAG
#undef KORVEX_STORED_TRUE

bool PreservedPreferences::onDemandRulesEnabled() const { return flag("onDemandRulesEnabled"); }
bool PreservedPreferences::isB2C() const { return storedDefault("isB2C", true); }
// Written out by hand because the macro above covers only a default of true. The false is stored
// at the first read.
bool PreservedPreferences::autoReconnectOnConnectionDrop() const {
    return storedDefault("autoReconnectOnConnectionDrop", false);
}
void PreservedPreferences::setAutoReconnectOnConnectionDrop(bool value) {
    setFlag("autoReconnectOnConnectionDrop", value);
}

// A list that cannot be decoded reads as an empty one, so a caller cannot tell it from an account
// without recents.
std::vector<ServerPointer> PreservedPreferences::recents() const {
    return decodedArray<ServerPointer>(*defaults_, key("recents")).value_or(std::vector<ServerPointer>{});
}

void PreservedPreferences::setRecents(const std::vector<ServerPointer>& value) {
    setEncodedArray(*defaults_, std::optional(value), key("recents"));
    foundation::NotificationCenter::defaultCenter().post(std::string(RecentsUpdated), value);
}

std::vector<ServerPointer> PreservedPreferences::favorites() const {
    return decodedArray<ServerPointer>(*defaults_, key("favorites")).value_or(std::vector<ServerPointer>{});
}

void PreservedPreferences::setFavorites(const std::vector<ServerPointer>& value) {
    setEncodedArray(*defaults_, std::optional(value), key("favorites"));
}

void PreservedPreferences::setCountries(const std::vector<ServerPointer>& value) {
    // Through the same queue as the deferred stores, so it lands after them.
    setCountriesLater(value);
    // The flush sets this apart from setCountriesLater(), which may return with the write still
    // pending.
    DeferredStore::flush();
}

namespace {

// Records of its own for the writer's thread: callers change theirs in place.
std::vector<ServerPointer> deepCopy(const std::vector<ServerPointer>& list) {
    // Null entries are kept as null, so the copy has the size and positions of the original.
    // Servers with a nested list are handled by recursion, since their inner records could be
    // changed by callers just as the outer ones.
    std::vector<ServerPointer> copy;
    copy.reserve(list.size());
    for (const auto& server : list) {
        if (!server) {
            copy.push_back(nullptr);
            continue;
        }
        auto own = std::make_shared<Server>(*server);
        if (own->servers) *own->servers = deepCopy(*own->servers);
        copy.push_back(std::move(own));
    }
    return copy;
}

}  // namespace

// Both the key and the copy are made during this call, on the caller's thread. The list therefore
// goes to the account signed in now, even if another one signs in before the writer gets to it,
// and later changes to the caller's records do not reach it.
void PreservedPreferences::setCountriesLater(const std::vector<ServerPointer>& value) {
    DeferredStore::set(defaults_->file(), key("countries"),
                       [list = deepCopy(value)] { return foundation::Value(encodedArray(list)); });
}

// The key is fixed now but make runs later on another thread, so whatever it captures must still
// be alive then and usable from that thread.
void PreservedPreferences::setCountriesLater(std::function<std::vector<ServerPointer>()> make) {
    DeferredStore::set(defaults_->file(), key("countries"),
                       [make = std::move(make)] { return foundation::Value(encodedArray(make())); });
}

std::vector<VPNAccount> PreservedPreferences::vpnAccounts() const {
    return decodedArray<VPNAccount>(*defaults_, vpnAccountsKey()).value_or(std::vector<VPNAccount>{});
}

void PreservedPreferences::setVpnAccounts(const std::optional<std::vector<VPNAccount>>& value) {
    setEncodedArray(*defaults_, value, vpnAccountsKey());
}

std::optional<foundation::Date> PreservedPreferences::pingedAt() const { return defaults_->date(key("pingedAt")); }

void PreservedPreferences::setPingedAt(const std::optional<foundation::Date>& value) {
    (void)defaults_->set(key("pingedAt"), value ? foundation::Value(*value) : foundation::Value());
}

bool PreservedPreferences::automaticProtocol() const { return storedDefault("automaticProtocol", true); }

// Turning the setting on also resets the selected protocol to IPSec, before the notification goes
// out, so observers find both values in place. Turning it off leaves the selection alone: with
// WireGuard selected, on and then off ends at IPSec, not back at WireGuard.
void PreservedPreferences::setAutomaticProtocol(bool value) {
    if (value) setSelectedProtocol(VPNProtocol::IPSec);
    setFlag("automaticProtocol", value);
    foundation::NotificationCenter::defaultCenter().post(std::string(AutomaticProtocolChanged), value);
}

VPNProtocol PreservedPreferences::protocol(std::string_view name) const {
    return protocolFromStored(defaults_->object(key(name))).value_or(VPNProtocol::IPSec);
}

VPNProtocol PreservedPreferences::selectedProtocol() const { return protocol("selectedProtocol"); }
void PreservedPreferences::setSelectedProtocol(VPNProtocol value) {
    (void)defaults_->set(key("selectedProtocol"), static_cast<long long>(value.rawValue()));
}
VPNProtocol PreservedPreferences::dialedProtocol() const { return protocol("dialedProtocol"); }
void PreservedPreferences::setDialedProtocol(VPNProtocol value) {
    (void)defaults_->set(key("dialedProtocol"), static_cast<long long>(value.rawValue()));
}

// Reading uses up the answer: the first call stores a marker and returns true, later ones find it
// and return false. Keep the result instead of asking twice. Only the marker's presence counts,
// not its text, and an account reset does not remove it.
bool PreservedPreferences::firstLogin() const {
    auto k = key("firstLogin");
    if (defaults_->string(k)) return false;
    (void)defaults_->set(k, "FALSE");
    return true;
}

UserTestGroup PreservedPreferences::userTestGroup() const {
    auto k = key("userTestGroup");
    if (auto stored = defaults_->string(k)) {
        // A stored text other than these two is treated like a missing one: a group is drawn again
        // and replaces it.
        if (*stored == "GroupA") return UserTestGroup::GroupA;
        if (*stored == "GroupB") return UserTestGroup::GroupB;
    }
    std::random_device source;
    // Both bounds are inclusive, so there are 101 outcomes: 0 to 49 give GroupA and 50 to 100 give
    // GroupB. The result is stored below, which keeps an account in its group on later calls.
    std::uniform_int_distribution<int> draw(0, 100);
    auto group = draw(source) < 50 ? UserTestGroup::GroupA : UserTestGroup::GroupB;
    (void)defaults_->set(k, std::string(rawValue(group)));
    return group;
}

std::optional<std::vector<std::string>> PreservedPreferences::connectOnDemandMatchDomains() const {
    auto array = defaults_->array(key("connectOnDemandMatchDomains"));
    if (!array) return std::nullopt;
    std::vector<std::string> domains;
    for (const auto& v : *array) {
        // One element that is not text voids the whole list: two texts and a number give nullopt,
        // not two domains. An empty stored array still gives an empty list, which differs from
        // nullopt.
        if (!v.toText()) return std::nullopt;
        domains.push_back(*v.toText());
    }
    return domains;
}

ServerPointer PreservedPreferences::autoConnectServer() const {
    return decodedValue<ServerPointer>(*defaults_, key("autoConnectServer")).value_or(nullptr);
}

void PreservedPreferences::setAutoConnectServer(const ServerPointer& value) {
    // A null pointer is turned into nullopt, since an optional holding a null pointer would look
    // like a value to the encoder.
    setEncodable(*defaults_, value ? std::optional(value) : std::nullopt, key("autoConnectServer"));
}

// Nothing stored and a text that no AutoConnectVia has both read as AutoSelect.
AutoConnectVia PreservedPreferences::autoConnectVia() const {
    auto stored = defaults_->string(key("autoConnectVia"));
    if (!stored) return AutoConnectVia::AutoSelect;
    return AutoConnectVia::fromRawValue(*stored).value_or(AutoConnectVia::AutoSelect);
}

void PreservedPreferences::setAutoConnectVia(AutoConnectVia value) {
    (void)defaults_->set(key("autoConnectVia"), std::string(value.rawValue()));
}

bool PreservedPreferences::passwordChanged() const { return flag("passwordChanged"); }

void PreservedPreferences::setPasswordChanged(bool value) {
    setFlag("passwordChanged", value);
    foundation::NotificationCenter::defaultCenter().post(std::string(PasswordChanged), value);
}

// Returns nullopt when nothing is stored, which PersonalizeServerModel and serverIdentifiers()
// handle apart from an empty map.
std::optional<PersonalizeServerMap> PreservedPreferences::personalizeServer() const {
    auto data = defaults_->data(key("personalizeServer"));
    if (!data) return std::nullopt;
    return unarchivePersonalizeServers(*data);
}

// nullopt does not remove the key but stores an archived empty map. If archiving fails, the map
// stored before stays as it was.
void PreservedPreferences::setPersonalizeServer(const std::optional<PersonalizeServerMap>& value) {
    auto archived = archivePersonalizeServers(value.value_or(PersonalizeServerMap{}));
    if (archived) (void)defaults_->set(key("personalizeServer"), std::move(*archived));
}

ServerPointer PreservedPreferences::dedicatedServer() const {
    return decodedValue<ServerPointer>(*defaults_, key("dedicatedServer")).value_or(nullptr);
}

void PreservedPreferences::setDedicatedServer(const ServerPointer& value) {
    setEncodable(*defaults_, value ? std::optional(value) : std::nullopt, key("dedicatedServer"));
    // A cleared server is posted as an empty std::any, not as one holding a null pointer, so
    // observers must check for a value before casting to ServerPointer.
    std::any object;
    if (value) object = value;
    foundation::NotificationCenter::defaultCenter().post(std::string(DedicatedIpUpdated), object);
}

std::optional<foundation::Error> PreservedPreferences::dedicatedIpApiError() const {
    auto data = defaults_->data(key("dedicatedIpApiError"));
    if (!data) return std::nullopt;
    // The classes the unarchiver is told to accept: the error itself and the containers and plain
    // values it may carry. The set holds nothing about the account, so it is built once and
    // reused.
    static const foundation::AllowedClasses allowed{
        std::string(foundation::archiveclass::error),      std::string(foundation::archiveclass::dictionary),
        std::string(foundation::archiveclass::array),      std::string(foundation::archiveclass::string),
        std::string(foundation::archiveclass::number),     std::string(foundation::archiveclass::data),
        std::string(foundation::archiveclass::date)};
    auto root = foundation::KeyedUnarchiver::unarchivedObject(*data, allowed);
    // An archive whose root is something other than an error counts as no error stored.
    if (!root || !root->toError()) return std::nullopt;
    return *root->toError();
}

void PreservedPreferences::setDedicatedIpApiError(const std::optional<foundation::Error>& value) {
    // Here nullopt does remove the key, unlike in setPersonalizeServer(). When archiving a new
    // error fails further down, the earlier stored error remains.
    if (!value) {
        (void)defaults_->remove(key("dedicatedIpApiError"));
        return;
    }
    auto archived = foundation::KeyedArchiver::archivedData(foundation::ArchiveValue(*value));
    if (archived) (void)defaults_->set(key("dedicatedIpApiError"), std::move(*archived));
}

void PreservedPreferences::setReferralLink(const std::optional<std::string>& value) {
    (void)defaults_->set(key("referralLink"), value ? foundation::Value(*value) : foundation::Value());
}

// IPSec and IKEv2 never ask for the install. For the others the answer depends on a status kept
// without an account prefix, so it is shared by the VPN accounts of this store. A protocol added
// without a case here would leave statusKey null for the lookup below.
bool PreservedPreferences::needsSystemExtensionInstall() const {
    const char* statusKey = nullptr;
    switch (selectedProtocol()) {
        case VPNProtocol::IPSec:
        case VPNProtocol::IKEv2: return false;
        case VPNProtocol::TCP:
        case VPNProtocol::UDP: statusKey = "AppPreference.openVPNSystemExtensionStatus"; break;
        case VPNProtocol::WireGuard: statusKey = "AppPreference.wgSystemExtensionStatus"; break;
    }
    auto status = defaults_->object(statusKey);
    // Only a stored integer 1 gives false; a missing status, a value that is no integer and any
    // other number all give true.
    return !(status && status->toInteger() == 1);
}

std::string PreservedPreferences::serverIdentifiers(const std::optional<std::string>& locationCode, bool liked) const {
    if (!locationCode) return "";
    auto map = personalizeServer();
    if (!map || map->empty()) return "";
    auto it = map->find(*locationCode);
    if (it == map->end()) return "";
    std::string joined;
    // Keeps the stored order. With a liked, b disliked and c liked, asking for liked ones gives
    // "a,c". The comma goes in only once something has been joined, so skipped entries leave no
    // stray separator.
    for (const auto& entry : it->second) {
        if (entry.liked != liked) continue;
        if (!joined.empty()) joined += ',';
        joined += entry.identifier;
    }
    return joined;
}

std::string PreservedPreferences::dislikedServerIdentifiers(const std::optional<std::string>& locationCode) const {
    return serverIdentifiers(locationCode, false);
}

std::string PreservedPreferences::likedServerIdentifiers(const std::optional<std::string>& locationCode) const {
    return serverIdentifiers(locationCode, true);
}

// Takes the name from the User object, not from key(). Without a name it returns before touching
// the store and without posting anything.
void PreservedPreferences::resetAccountSettings() {
    auto username = userPreference_.vpnUsername();
    if (!username) return;
    // These names must match the texts used by the accessors. Removed settings fall back at their
    // next read, so launchOnStartUp becomes true again, while unlisted ones such as
    // dedicatedServer stay.
    for (const char* name : {"recents", "favorites", "allowVPNNotifications", "connectedServer", "launchOnStartUp",
                             "reconnectOnLaunch", "autoReconnectOnConnectionDrop", "onDemandRulesEnabled",
                             "connectOnDemandMatchDomains", "preventSleep", "autoConnectFromSleep",
                             "automaticallyCheckForUpdate", "enablePing", "autoConnectServer", "autoConnectVia",
                             "automaticProtocol", "enablePersonaliseServer", "personalizeServer", "enableIKS",
                             "connectToFallback", "vpnAccounts", "selectedProtocol"})
        (void)defaults_->remove(*username + "." + name);
    // The recommended server is stored once for all accounts and is therefore kept, but its
    // favourite mark is cleared because the favourites list has just been removed.
    auto& standard = foundation::UserDefaults::standard();
    auto recommended = decodedValue<ServerPointer>(standard, std::string(RecommendedServerKey)).value_or(nullptr);
    if (recommended) recommended->favorite = false;
    setEncodable(standard, recommended ? std::optional(recommended) : std::nullopt, std::string(RecommendedServerKey));
    std::any object;
    if (recommended) object = recommended;
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Posted last, so that observers that reload on either notification read the store after the
    // whole reset.
    center.post(std::string(KelvoRecommendedServerUpdated), object);
    center.post(std::string(PreferencesRefreshed));
}

}  // namespace korvex
