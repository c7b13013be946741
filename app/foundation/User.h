/*
 * Declares typed accessors for the account's flags, identifiers, billing details and credentials,
 * with the enums and text conversions they use. A User carries only a pointer to the defaults and
 * a keychain handle, so account data lives in those two stores and not in the object. Signing in
 * goes through setLoggedIn, which also supplies loggedInTime and notifies observers;
 * clearAccountData is the step for logging out. memberAreaURL turns a web link and account details
 * into a link signed with a token.
 */
#pragma once

// The signed-in account as the app remembers it, over the user defaults (keys
// "UserPreferences.*") and the keychain (prefix "UserPreferences"). Nothing is
// cached: any number of instances agree.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ActiveAddon.h"
#include "foundation/LoginMethod.h"
#include "foundation/UserDefaults.h"
#include "keychain/Keychain.h"

namespace korvex {

// The two functions below convert a case to its stored text and back. Parsing returns an optional,
// so callers must handle text that names no case.
enum class ClientType { free, paid, unpaid, trial, unknown };
std::string_view rawValue(ClientType type);
std::optional<ClientType> clientTypeFromRaw(std::string_view text);

// The screen names that analytics properties carry.
enum class AppScreen {
    Dashboard, Profile, Cities, Locations, Login, Payment, SupportTicket, CodeVerification, EmailSignup,
    Onboarding, PromotionalOffer, SwitchAccount, ConnectionProtocol, Support, Troubleshoot,
    TroubleshootAppErrors, VerifySubscriptionStatus, Streaming
};
// Goes one way only: no function here turns the text back into a screen. A screen added to the
// enum also needs its text there.
std::string_view rawValue(AppScreen screen);

using QueryItem = std::pair<std::string, std::optional<std::string>>;

// Copies of a User share the same defaults object through the pointer, so a write through one copy
// shows in the others.
class User final {
public:
    // Inactive and In_active are separate cases: comparing with one doesn't match the other, so
    // code that treats an account as inactive has to test both. Paid and Unpaid here are also
    // unrelated to ClientType's paid and unpaid, and the compiler won't convert between them.
    enum class Status { Inactive, In_active, Active, Expired, Disabled, Unknown, Unpaid, Paid };
    static std::string_view rawValue(Status status);
    static std::optional<Status> statusFromRaw(std::string_view text);

    // The name to observe for sign-in changes. Since setLoggedIn posts it on every call, observers
    // must cope with a repeat that changes nothing.
    static constexpr std::string_view LoggedInChanged = "UserPreferences.LoggedInChanged";
    static constexpr std::string_view PasswordManagerUpdate = "UserPreferences.PasswordManagerUpdate";
    static constexpr std::string_view KeychainPrefix = "UserPreferences";

    // Registers remember-me's default of true and removes the two legacy
    // password keys from the defaults.
    User(foundation::UserDefaults& defaults, keychain::Keychain keychain);
    // Over the standard defaults and the keychain with the prefix "UserPreferences".
    static User makeStandard();

    // Hands out a mutable reference even from a const User, so constness of a User doesn't prevent
    // writes to the store.
    foundation::UserDefaults& defaults() const { return *defaults_; }
    // The reference points into this User. Taking it from a temporary, as in
    // makeStandard().keychain(), leaves it dangling once the full expression ends.
    const keychain::Keychain& keychain() const { return keychain_; }

    bool loggedIn() const;
    // Also stamps the sign-in time when true; always posts LoggedInChanged.
    void setLoggedIn(bool value);
    std::optional<std::string> vpnUsername() const;
    void setVpnUsername(const std::optional<std::string>& value);
    bool isUserNotMigratedToFA() const;
    void setIsUserNotMigratedToFA(bool value);
    bool isUserNotMigratedToEmail() const;
    void setIsUserNotMigratedToEmail(bool value);
    // Until a value is stored this gives the registered default, so a user who never chose looks
    // the same as one who chose true.
    bool rememberMe() const;
    void setRememberMe(bool value);
    std::optional<std::string> uuid() const;
    void setUuid(const std::optional<std::string>& value);
    std::optional<std::string> loginUsername() const;
    void setLoginUsername(const std::optional<std::string>& value);
    std::optional<std::string> loginMethod() const;
    void setLoginMethod(const std::optional<std::string>& value);
    std::optional<std::string> email() const;
    void setEmail(const std::optional<std::string>& value);
    std::optional<std::string> username() const;
    void setUsername(const std::optional<std::string>& value);
    // A plain integer, unlike the optional text fields around it, so the result can't by itself
    // tell a caller that no id was ever stored.
    std::int64_t clientId() const;
    void setClientId(std::int64_t value);
    std::optional<std::string> apiToken() const;
    void setApiToken(const std::optional<std::string>& value);
    std::optional<std::string> billingCycle() const;
    void setBillingCycle(const std::optional<std::string>& value);
    std::optional<std::string> billingPlan() const;
    void setBillingPlan(const std::optional<std::string>& value);
    std::optional<std::string> paymentGateway() const;
    void setPaymentGateway(const std::optional<std::string>& value);
    bool recurringGateway() const;
    void setRecurringGateway(bool value);
    std::int64_t autoRecurring() const;
    void setAutoRecurring(std::int64_t value);
    // This date and the expiry dates below cross the interface as text; callers that compare or
    // count days must parse them first.
    std::optional<std::string> signUpDate() const;
    void setSignUpDate(const std::optional<std::string>& value);
    std::optional<std::string> expiryDate() const;
    void setExpiryDate(const std::optional<std::string>& value);
    std::optional<std::string> expiryReason() const;
    void setExpiryReason(const std::optional<std::string>& value);
    std::optional<std::string> gracePeriodExpiry() const;
    void setGracePeriodExpiry(const std::optional<std::string>& value);
    std::int64_t graceDaysRemaining() const;
    void setGraceDaysRemaining(std::int64_t value);
    bool gracePeriod() const;
    void setGracePeriod(bool value);
    std::optional<std::string> sku() const;
    void setSku(const std::optional<std::string>& value);
    bool recurlyUser() const;
    void setRecurlyUser(bool value);
    bool desiredOutcomeAchieved() const;
    void setDesiredOutcomeAchieved(bool value);
    bool renewalInvoiceGenerated() const;
    void setRenewalInvoiceGenerated(bool value);
    // The setter accepts an absent list but the getter returns a plain vector, so readers can't
    // tell an absent list from an empty one.
    std::vector<ActiveAddon> activeAddons() const;
    void setActiveAddons(const std::optional<std::vector<ActiveAddon>>& value);
    // Returns a case and not an optional, although statusFromRaw can fail, so the caller can't see
    // that stored text was missing or unreadable.
    Status status() const;
    void setStatus(Status value);
    ClientType clientType() const;
    void setClientType(ClientType value);
    // Has no setter of its own: setLoggedIn(true) supplies the stamp. Nothing is returned when
    // there is no stamp.
    std::optional<double> loggedInTime() const;
    bool readNotificationsFromFirestoreCache() const;
    void setReadNotificationsFromFirestoreCache(bool value);
    std::int64_t unreadNotificationCount() const;
    void setUnreadNotificationCount(std::int64_t value);
    bool passwordManager() const;
    void setPasswordManager(bool value);
    bool authenticatedViaLogin() const;
    void setAuthenticatedViaLogin(bool value);
    std::optional<std::string> supportTicketNo() const;
    void setSupportTicketNo(const std::optional<std::string>& value);

    // Keychain items, named by the application bundle identifier, a dot and a word.
    std::optional<std::string> vpnPassword() const;
    void setVpnPassword(const std::optional<std::string>& value);
    std::optional<std::string> loginPassword() const;
    void setLoginPassword(const std::optional<std::string>& value);
    std::optional<std::string> firestoreToken() const;
    void setFirestoreToken(const std::optional<std::string>& value);

    // The member-area link. link is the web link's address with the app's query
    // items already appended (the web-link catalogue owns both). The token's
    // constant is the secrets file's member-area constant unless given.
    std::string memberAreaURL(std::string_view link, const std::optional<std::string>& sUsername,
                              const std::optional<std::string>& uuid, std::optional<LoginMethod> loginMethod,
                              std::string_view path,
                              const std::optional<std::map<std::string, std::string>>& extraQueryItems) const;
    // Takes the token's constant from the caller. The token is the MD5 hex of the uuid followed
    // directly by the constant, so for uuid "u-1" and constant "K" it is the MD5 of "u-1K". With
    // username "vpn1", an empty path and no extra items, the query reads sUsername, uuid, token in
    // that order; AnalyticsPayloadTest pins this through the shorter overload.
    std::string memberAreaURL(std::string_view link, const std::optional<std::string>& sUsername,
                              const std::optional<std::string>& uuid, std::optional<LoginMethod> loginMethod,
                              std::string_view path,
                              const std::optional<std::map<std::string, std::string>>& extraQueryItems,
                              std::string_view memberAreaToken) const;

    // The logout clearing.
    void clearAccountData();

    // Results go into the caller's list. A std::map is walked in ascending key order, so the order
    // in which the caller filled the dictionary is lost.
    static void appendQueryItems(const std::map<std::string, std::string>& dictionary, std::vector<QueryItem>& items);

private:
    std::optional<std::string> text(std::string_view key) const;
    void setText(std::string_view key, const std::optional<std::string>& value);
    bool defaultTrue(std::string_view key) const;
    // With bundle identifier "a.b" and name "x" the key is "a.b.x". Changing the identifier or a
    // word therefore makes items stored earlier unreachable.
    std::string itemKey(std::string_view name) const;
    std::optional<std::string> item(std::string_view name) const;
    void setItem(std::string_view name, const std::optional<std::string>& value);

    // Not owned: the defaults object must outlive this User and its copies. A pointer instead of a
    // reference keeps User assignable.
    foundation::UserDefaults* defaults_;
    keychain::Keychain keychain_;
};

}  // namespace korvex
