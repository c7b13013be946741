/*
 * Keeps the account's data in two stores: preferences in UserDefaults under a common key prefix,
 * and the passwords and the Firestore token in the keychain under the bundle identifier. The
 * accessors cache nothing and go to the store on each call. Status and client type are stored as
 * text and read as unknown when the text is absent or not listed. Login changes are saved first
 * and then announced through the notification center. Member-area links combine the caller's
 * arguments with the stored login, and clearing the account resets both stores in an order that
 * matters.
 */
#include "User.h"

#include <array>

#include "UserDefaultsCoding.h"
#include "BundleConfiguration.h"
#include "CodingUtilities.h"
#include "KorvexVPNSecrets.h"
#include "URLComponents.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

namespace {

// A name's position is its enumerator's value, so the order here must follow the enumeration. The
// spelling is what gets stored: after a change, values saved under the old spelling read as
// Unknown. "inactive" and "in-active" are separate entries, so each is written back as it was
// read.
constexpr std::array<std::string_view, 8> StatusNames{"inactive", "in-active", "active", "expired",
                                                      "disabled", "unknown",   "unpaid", "paid"};
constexpr std::array<std::string_view, 5> ClientTypeNames{"free", "paid", "unpaid", "trial", "unknown"};
constexpr std::array<std::string_view, 18> ScreenNames{
    "Dashboard", "Profile", "Cities", "Locations", "Login", "Payment", "Support Ticket", "Code Verification",
    "Email Signup", "Onboarding", "Promotional Offer", "Switch Account", "Protocol", "Support", "Troubleshoot",
    "Troubleshoot App Errors", "Verify Subscription Status", "Streaming"};

// The inverse of the rawValue functions: the index of the matching name is cast straight to the
// enumerator. For ClientTypeNames, "trial" is found at index 3 and becomes the enumerator with
// value 3. The comparison is exact, and a text that is not listed gives nullopt.
template <class E, std::size_t N>
std::optional<E> fromNames(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

const foundation::Logger logger("stores", "user");

// key("email") gives "UserPreferences.email". The names passed in are therefore part of the stored
// format, and renaming one orphans the value already saved under it.
std::string key(std::string_view name) { return "UserPreferences." + std::string(name); }

}  // namespace

std::string_view rawValue(ClientType type) { return ClientTypeNames[static_cast<std::size_t>(type)]; }
std::optional<ClientType> clientTypeFromRaw(std::string_view text) { return fromNames<ClientType>(ClientTypeNames, text); }
std::string_view rawValue(AppScreen screen) { return ScreenNames[static_cast<std::size_t>(screen)]; }
// The index is not checked, here or in the two functions above, so a new enumerator needs its name
// in the array before it is used.
std::string_view User::rawValue(Status status) { return StatusNames[static_cast<std::size_t>(status)]; }
std::optional<User::Status> User::statusFromRaw(std::string_view text) { return fromNames<Status>(StatusNames, text); }

// Only the address of defaults is kept, so the store must outlive this object. Any passwords under
// the preference keys are deleted on each construction; the password accessors use the keychain
// alone.
User::User(foundation::UserDefaults& defaults, keychain::Keychain keychain)
    : defaults_(&defaults), keychain_(std::move(keychain)) {
    defaults_->registerDefaults({{key("rememberMe"), true}});
    (void)defaults_->remove(key("vpnPassword"));
    (void)defaults_->remove(key("loginPassword"));
}

User User::makeStandard() {
    return User(foundation::UserDefaults::standard(), keychain::Keychain(std::string(KeychainPrefix)));
}

std::optional<std::string> User::text(std::string_view name) const { return defaults_->string(key(name)); }

void User::setText(std::string_view name, const std::optional<std::string>& value) {
    (void)defaults_->set(key(name), value ? foundation::Value(*value) : foundation::Value());
}

// A read that may also write: if nothing is found under the key, true is stored before the flag is
// read back. Being const does not prevent this, because the store is reached through a pointer.
bool User::defaultTrue(std::string_view name) const {
    if (!defaults_->object(key(name))) (void)defaults_->set(key(name), true);
    return defaults_->boolForKey(key(name));
}

// Each macro defines a getter and setter pair over one preference key. Write results are
// discarded, so a setter gives its caller no sign of failure. The macros are undefined again after
// the list.
#define KORVEX_TEXT(getter, setter, name)                                                  \
    std::optional<std::string> User::getter() const { return text(name); }                 \
    void User::setter(const std::optional<std::string>& value) { setText(name, value); }
#define KORVEX_BOOL(getter, setter, name)                                                  \
    bool User::getter() const { return defaults_->boolForKey(key(name)); }                 \
    void User::setter(bool value) { (void)defaults_->set(key(name), value); }
#define KORVEX_INTEGER(getter, setter, name)                                               \
    std::int64_t User::getter() const { return defaults_->integerForKey(key(name)); }      \
    void User::setter(std::int64_t value) { (void)defaults_->set(key(name), static_cast<long long>(value)); }

KORVEX_TEXT(vpnUsername, setVpnUsername, "vpnUsername")
KORVEX_TEXT(uuid, setUuid, "uuid")
KORVEX_TEXT(loginUsername, setLoginUsername, "loginUsername")
KORVEX_TEXT(loginMethod, setLoginMethod, "loginMethod")
KORVEX_TEXT(email, setEmail, "email")
KORVEX_TEXT(username, setUsername, "username")
KORVEX_TEXT(apiToken, setApiToken, "apiToken")
KORVEX_TEXT(billingCycle, setBillingCycle, "billingCycle")
KORVEX_TEXT(billingPlan, setBillingPlan, "billingPlan")
KORVEX_TEXT(paymentGateway, setPaymentGateway, "paymentGateway")
KORVEX_TEXT(signUpDate, setSignUpDate, "signUpDate")
KORVEX_TEXT(expiryDate, setExpiryDate, "expiryDate")
KORVEX_TEXT(expiryReason, setExpiryReason, "expiryReason")
KORVEX_TEXT(gracePeriodExpiry, setGracePeriodExpiry, "gracePeriodExpiry")
KORVEX_TEXT(sku, setSku, "sku")
KORVEX_TEXT(supportTicketNo, setSupportTicketNo, "supportTicketNo")
KORVEX_BOOL(recurringGateway, setRecurringGateway, "recurringGateway")
KORVEX_BOOL(gracePeriod, setGracePeriod, "gracePeriod")
KORVEX_BOOL(recurlyUser, setRecurlyUser, "recurlyUser")
KORVEX_BOOL(desiredOutcomeAchieved, setDesiredOutcomeAchieved, "desiredOutcomeAchieved")
KORVEX_BOOL(renewalInvoiceGenerated, setRenewalInvoiceGenerated, "renewalInvoiceGenerated")
KORVEX_BOOL(readNotificationsFromFirestoreCache, setReadNotificationsFromFirestoreCache,
            "readNotificationsFromFirestoreCache")
KORVEX_BOOL(passwordManager, setPasswordManager, "passwordManager")
KORVEX_BOOL(authenticatedViaLogin, setAuthenticatedViaLogin, "authenticatedViaLogin")
KORVEX_INTEGER(clientId, setClientId, "clientId")
KORVEX_INTEGER(autoRecurring, setAutoRecurring, "autoRecurring")
KORVEX_INTEGER(graceDaysRemaining, setGraceDaysRemaining, "graceDaysRemaining")
KORVEX_INTEGER(unreadNotificationCount, setUnreadNotificationCount, "unreadNotificationCount")

#undef KORVEX_TEXT
#undef KORVEX_BOOL
#undef KORVEX_INTEGER

bool User::loggedIn() const { return defaults_->boolForKey(key("loggedIn")); }

// Signing in also stamps the time and drops the verified-email entry, whose key is written in full
// because it lies outside the common prefix. Signing out leaves the earlier time in place.
void User::setLoggedIn(bool value) {
    (void)defaults_->set(key("loggedIn"), value);
    if (value) {
        (void)defaults_->set(key("loggedInTime"), foundation::Date::now().secondsSince1970);
        (void)defaults_->remove("user.verifiedEmail");
    }
    // Posted after the flag is stored, so an observer that calls loggedIn() finds the new value.
    // It is posted on every call, even when the value did not change.
    foundation::NotificationCenter::defaultCenter().post(std::string(LoggedInChanged), value);
}

std::optional<double> User::loggedInTime() const { return defaults_->real(key("loggedInTime")); }

bool User::isUserNotMigratedToFA() const { return defaultTrue("isUserNotMigratedToFA"); }
void User::setIsUserNotMigratedToFA(bool value) { (void)defaults_->set(key("isUserNotMigratedToFA"), value); }
bool User::isUserNotMigratedToEmail() const { return defaultTrue("isUserNotMigratedToEmail"); }
void User::setIsUserNotMigratedToEmail(bool value) { (void)defaults_->set(key("isUserNotMigratedToEmail"), value); }
bool User::rememberMe() const { return defaultTrue("rememberMe"); }
void User::setRememberMe(bool value) { (void)defaults_->set(key("rememberMe"), value); }

// Callers get an empty list, never an absent one, when decodedArray yields nothing.
std::vector<ActiveAddon> User::activeAddons() const {
    return decodedArray<ActiveAddon>(*defaults_, key("activeAddons")).value_or(std::vector<ActiveAddon>{});
}

void User::setActiveAddons(const std::optional<std::vector<ActiveAddon>>& value) {
    setEncodedArray(*defaults_, value, key("activeAddons"));
}

User::Status User::status() const {
    auto stored = text("status");
    return stored ? statusFromRaw(*stored).value_or(Status::Unknown) : Status::Unknown;
}

void User::setStatus(Status value) { setText("status", std::string(rawValue(value))); }

ClientType User::clientType() const {
    auto stored = text("clientType");
    return stored ? clientTypeFromRaw(*stored).value_or(ClientType::unknown) : ClientType::unknown;
}

// The qualifier is needed: inside the class, User::rawValue for Status hides the namespace
// function that takes a ClientType.
void User::setClientType(ClientType value) { setText("clientType", std::string(korvex::rawValue(value))); }

// For a bundle identifier "a.b" the name "vpnPassword" becomes "a.b.vpnPassword". Without an
// identifier the key starts with the dot.
std::string User::itemKey(std::string_view name) const {
    auto identifier = BundleConfiguration::applicationBundleIdentifier();
    return (identifier ? *identifier : std::string()) + "." + std::string(name);
}

// A failed keychain read and a missing item both come back as nullopt, so the caller cannot tell
// them apart.
std::optional<std::string> User::item(std::string_view name) const {
    auto value = keychain_.get(itemKey(name));
    return value ? *value : std::nullopt;
}

// Passing nullopt deletes the item; an empty string is stored as a value.
void User::setItem(std::string_view name, const std::optional<std::string>& value) {
    if (value)
        (void)keychain_.set(*value, itemKey(name));
    else
        (void)keychain_.remove(itemKey(name));
}

std::optional<std::string> User::vpnPassword() const { return item("vpnPassword"); }
void User::setVpnPassword(const std::optional<std::string>& value) { setItem("vpnPassword", value); }
std::optional<std::string> User::loginPassword() const { return item("loginPassword"); }
void User::setLoginPassword(const std::optional<std::string>& value) { setItem("loginPassword", value); }
std::optional<std::string> User::firestoreToken() const { return item("firestoreToken"); }
void User::setFirestoreToken(const std::optional<std::string>& value) { setItem("firestoreToken", value); }

// Appends in the map's sorted name order and replaces nothing, so a name already among the items
// appears twice.
void User::appendQueryItems(const std::map<std::string, std::string>& dictionary, std::vector<QueryItem>& items) {
    for (const auto& [name, value] : dictionary) items.emplace_back(name, value);
}

// Loads the constant and hands over to the overload below, which does the building.
std::string User::memberAreaURL(std::string_view link, const std::optional<std::string>& sUsername,
                                const std::optional<std::string>& uuid, std::optional<LoginMethod> loginMethod,
                                std::string_view path,
                                const std::optional<std::map<std::string, std::string>>& extraQueryItems) const {
    std::string constant;
    auto secrets = KorvexVPNSecrets::load();
    // A load error is carried over into the same result type, so the single check below covers
    // both a failed load and a failed read. Either is logged rather than returned, and the caller
    // still gets a link.
    auto value = secrets ? secrets->memberAreaConstant() : foundation::Expected<std::string>(foundation::fail(secrets.error()));
    if (value)
        constant = std::move(*value);
    else
        logger.error("No member-area constant: {}", value.error().localizedDescription());
    return memberAreaURL(link, sUsername, uuid, loginMethod, path, extraQueryItems, constant);
}

std::string User::memberAreaURL(std::string_view link, const std::optional<std::string>& sUsername,
                                const std::optional<std::string>& uuid, std::optional<LoginMethod> loginMethod,
                                std::string_view path,
                                const std::optional<std::map<std::string, std::string>>& extraQueryItems,
                                std::string_view memberAreaToken) const {
    std::string url(link);
    // The path goes in before parsing, so it lands ahead of any query the link already has.
    if (!path.empty()) url = URLComponents::appendingPathComponent(url, path);
    auto components = URLComponents::parse(url);
    // Text that does not parse as an absolute URL is returned with the path added but without any
    // query items.
    if (!components) return url;
    // Starts from the link's own items, so they stay in front. Without a username, sUsername is
    // written as a bare name with no equals sign.
    auto items = components->queryItems();
    items.emplace_back("sUsername", sUsername);
    bool emailSignIn = false;
    // A login method given by the caller decides alone. Only without one is the stored login name
    // consulted, and then only if the user is remembered and the name has the form of an email
    // address.
    if (loginMethod) {
        emailSignIn = *loginMethod == LoginMethod::Email;
    } else if (rememberMe()) {
        auto login = loginUsername();
        emailSignIn = login && isValidEmail(*login);
    }
    if (emailSignIn) {
        auto id = uuid.value_or("");
        // The token is the MD5 of id and constant joined without a separator: id "42" and constant
        // "abc" hash "42abc". The id in the link must be the very one that was hashed, hence the
        // shared local.
        items.emplace_back("uuid", id);
        items.emplace_back("token", md5Hex(id + std::string(memberAreaToken)));
    }
    if (extraQueryItems) appendQueryItems(*extraQueryItems, items);
    components->setQueryItems(std::move(items));
    return components->string();
}

// Several values are read here before they are reset. The client id names the cached VPN accounts
// entry, so that entry has to be removed before the id becomes 0; with the order reversed,
// "0.vpnAccounts" would be removed instead.
void User::clearAccountData() {
    (void)defaults_->remove(key("vpnUsername"));
    setItem("vpnPassword", std::nullopt);
    // Must come before rememberMe is set back to true below, or the saved login name and password
    // would survive for a user who chose not to be remembered. The VPN credentials are dropped in
    // either case.
    if (!rememberMe()) {
        (void)defaults_->remove(key("loginUsername"));
        setItem("loginPassword", std::nullopt);
    }
    (void)defaults_->set(key("rememberMe"), true);
    (void)defaults_->remove(std::to_string(defaults_->integerForKey(key("clientId"))) + ".vpnAccounts");
    (void)defaults_->remove(key("apiToken"));
    (void)defaults_->set(key("clientId"), 0);
    (void)defaults_->remove(key("uuid"));
    (void)defaults_->remove(key("email"));
    (void)defaults_->set(key("billingCycle"), "");
    (void)defaults_->remove(key("billingPlan"));
    (void)defaults_->set(key("paymentGateway"), "");
    (void)defaults_->set(key("recurringGateway"), false);
    (void)defaults_->set(key("autoRecurring"), 2);
    (void)defaults_->remove(key("signUpDate"));
    (void)defaults_->remove(key("expiryDate"));
    (void)defaults_->set(key("expiryReason"), "");
    (void)defaults_->set(key("gracePeriodExpiry"), "");
    (void)defaults_->set(key("graceDaysRemaining"), 0);
    (void)defaults_->set(key("gracePeriod"), false);
    (void)defaults_->set(key("status"), "unknown");
    (void)defaults_->set(key("clientType"), "unknown");
    (void)defaults_->remove(key("activeAddons"));
    (void)defaults_->set(key("loggedIn"), false);
    // The flag is written directly above, so the notification that setLoggedIn would send has to
    // be posted here. Observers that read loggedIn() find it false.
    foundation::NotificationCenter::defaultCenter().post(std::string(LoggedInChanged), false);
    setItem("firestoreToken", std::nullopt);
    (void)defaults_->set(key("readNotificationsFromFirestoreCache"), true);
    (void)defaults_->remove(key("loginMethod"));
    (void)defaults_->set(key("unreadNotificationCount"), 0);
    (void)defaults_->set(key("isUserNotMigratedToFA"), true);
    (void)defaults_->set(key("isUserNotMigratedToEmail"), true);
}

}  // namespace korvex
