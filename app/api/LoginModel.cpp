/*
 * Decodes the sign-in reply and carries out the steps that follow authentication.
 * handleAuthenticationCase takes the outcome and completes the login, offers the account switch,
 * or fetches the VPN password of the first saved account. The result of that fetch completes the
 * login, shows an alert or leads into the email migration. The screen is marked busy before each
 * asynchronous step and freed in its callback. Callbacks hold the model weakly, so a pending
 * request does not keep it alive, and the model must be owned by a shared_ptr.
 */
#include "api/LoginModel.h"

#include "api/Networking.h"
#include "api/ReplyDecoding.h"

namespace korvex {

LoginModel::LoginAPIResponseModel::Username LoginModel::LoginAPIResponseModel::Username::decode(
    const nlohmann::json& json) {
    decoding::object(json, "vpn_usernames");
    Username entry;
    entry.username = decoding::required<std::string>(json, "username");
    const auto status = decoding::required<std::string>(json, "status");
    auto parsed = User::statusFromRaw(status);
    // An unknown status throws out of the loop over the accounts, so one such entry rejects the
    // whole sign-in reply.
    if (!parsed) throw DecodingError::typeMismatch("status", "an account status");
    entry.status = *parsed;
    entry.billingCycle = decoding::required<std::string>(json, "billing_cycle");
    entry.paymentGateway = decoding::required<std::string>(json, "payment_gateway");
    entry.expiryDate = decoding::required<std::string>(json, "expiry_date");
    entry.expiryReason = decoding::required<std::string>(json, "expiry_reason");
    entry.hostingId = decoding::required<std::string>(json, "hosting_id");
    return entry;
}

LoginModel::LoginAPIResponseModel LoginModel::LoginAPIResponseModel::decode(const nlohmann::json& json) {
    decoding::object(json, "LoginAPIResponseModel");
    LoginAPIResponseModel model;
    model.clientId = decoding::required<std::int64_t>(json, "client_id");
    model.uuid = decoding::required<std::string>(json, "uuid");
    model.migrated = decoding::required<bool>(json, "is_migrated");
    auto it = json.find("vpn_usernames");
    // Absent and null both count as missing, code 4865, while a value that is not an array is a
    // type mismatch, code 4864. An empty array passes and leaves no usernames.
    if (it == json.end() || it->is_null()) throw DecodingError::keyNotFound("vpn_usernames");
    if (!it->is_array()) throw DecodingError::typeMismatch("vpn_usernames", "an array");
    for (const auto& element : *it) model.usernames.push_back(Username::decode(element));
    auto method = loginMethodFromRaw(decoding::required<std::string>(json, "method"));
    if (!method) throw DecodingError::typeMismatch("method", "a sign-in method");
    model.method = *method;
    model.firebaseToken = decoding::required<std::string>(json, "token");
    return model;
}

std::span<const std::string_view> LoginModel::LoginAPIResponseModel::jsonKeys() {
    // The same six keys that decode requires. Keep the two in step, since holdsAnyKey looks at
    // this list alone.
    static constexpr std::array<std::string_view, 6> keys{"client_id", "uuid", "is_migrated", "vpn_usernames",
                                                          "method", "token"};
    return keys;
}

// The parameters share the members' names, and inside the initialisers a name means the parameter.
// Null alerts are replaced by the shared ones, and the failure counter is created here rather than
// passed in.
LoginModel::LoginModel(std::shared_ptr<NetworkingProtocol> networkingManager, PreservedPreferences preference,
                       User userPreference, ErrorSender sentry, EventTracker eventTracker, std::shared_ptr<Kelvo> kelvo,
                       std::shared_ptr<UserAuthentication> userAuthentication, std::shared_ptr<SignInAlerts> alerts)
    : networkingManager(std::move(networkingManager)),
      preference(std::move(preference)),
      userPreference(std::move(userPreference)),
      sentry(sentry),
      eventTracker(std::move(eventTracker)),
      kelvo(std::move(kelvo)),
      invalidCredentialsHandler(std::make_shared<InvalidCredentialsHandler>()),
      userAuthentication(std::move(userAuthentication)),
      alerts(alerts ? std::move(alerts) : SignInAlerts::shared()) {}

std::shared_ptr<LoginModel> LoginModel::makeDefault() {
    auto user = User::makeStandard();
    // For a model not owned by a shared_ptr, weak_from_this gives an empty pointer, and the later
    // callbacks would return without freeing the screen or completing the login.
    return std::make_shared<LoginModel>(Networking::sharedPointer(),
                                        PreservedPreferences(foundation::UserDefaults::standard(), user), user,
                                        ErrorSender{}, EventTracker::makeDefault(), Kelvo::makeDefault(),
                                        UserAuthentication::makeDefault());
}

void LoginModel::setShowPassword(bool value) {
    // The value is stored before the observer is told, so an observer that reads it back sees the
    // new one. It is told even when the value has not changed.
    showPassword_ = value;
    notify("showPassword");
}

void LoginModel::setUsername(std::optional<std::string> value) {
    username_ = std::move(value);
    notify("username");
}

void LoginModel::setPassword(std::optional<std::string> value) {
    password_ = std::move(value);
    notify("password");
}

void LoginModel::notify(std::string_view property) const {
    if (observer_) observer_(property);
}

void LoginModel::loadSavedLogin() {
    // Goes through the setters rather than the fields, so the observer hears of both changes,
    // username first.
    setUsername(userPreference.loginUsername());
    setPassword(userPreference.loginPassword());
}

void LoginModel::setBusy(bool busy) {
    if (!delegate) return;
    delegate->setRequestInProcess(busy);
    // Authentication is the reverse of busy: setBusy(true) disables it until the matching
    // setBusy(false).
    delegate->setEnableAuthentication(!busy);
    delegate->stopActivityIndicator();
}

void LoginModel::handleAuthenticationCase(const UserAuthentication::AuthenticationCase& authenticationCase) {
    using Case = UserAuthentication::AuthenticationCase;
    // SingleSubscription alone leaves the switch and goes on to the password fetch; the two error
    // cases end here without any action.
    switch (authenticationCase.kind) {
        case Case::NoSubscription: return userAuthentication->completeLogin();
        case Case::MultipleSubscription:
            if (delegate) delegate->presentSwitchAccount();
            return;
        case Case::UserInfoError:
        case Case::AuthError: return;
        case Case::SingleSubscription: break;
    }
    auto accounts = preference.vpnAccounts();
    // Must come before front(), which is undefined on an empty list, and before setBusy(true),
    // which no callback would undo.
    if (accounts.empty()) return;
    const auto account = accounts.front();
    setBusy(true);
    userPreference.setVpnUsername(account.username);
    std::weak_ptr<LoginModel> weak = weak_from_this();
    // The callback takes its own strong reference, so the password result is still processed when
    // the model is gone; only the screen and login steps depend on the model.
    auto authentication = userAuthentication;
    authentication->fetchVPNPassword(
        account.username, std::nullopt, std::nullopt,
        [weak, authentication, account](UserAuthentication::PasswordResult result) {
            authentication->handleLoginResult(std::move(result), account, [weak](UserAuthentication::PasswordResult stored) {
                auto self = weak.lock();
                if (!self) return;
                // Done before the outcome is examined, so every branch below starts with the
                // screen freed; the migration marks it busy again itself.
                self->setBusy(false);
                if (stored) return self->userAuthentication->completeLogin();
                const auto& failure = stored.error();
                // Has to precede the alert below: fetchErrorCode has a value only for
                // UnableToFetchPassword with an error, so a not-migrated account would match that
                // test as well and get the alert instead.
                if (failure.fetchErrorCode() == UserAuthentication::NotMigratedToEmailCode)
                    return self->promptEmailMigration(User::makeStandard(), UserAuthentication::makeDefault());
                // Without its VPN password the account cannot connect: say so and stay on sign-in.
                if (failure.kind == LoginError::UnableToFetchPassword && failure.error)
                    return self->alerts->showVPNPasswordFailed(*failure.error);
                // Failures of the remaining kinds show nothing, and the user stays on sign-in with
                // authentication enabled.
                if (failure.kind == LoginError::UnableToDecryptPassword)
                    return self->alerts->showVPNPasswordFailed(failure.toError());
            });
        });
}

// Asks for consent first and migrates after it, staying busy across both steps. The user and the
// authentication object are captured by value, so a migration that was agreed to runs on even when
// the model is gone.
void LoginModel::promptEmailMigration(User user, std::shared_ptr<UserAuthentication> authentication) {
    setBusy(true);
    std::weak_ptr<LoginModel> weak = weak_from_this();
    alerts->showMigrationConsentFailed(AppScreen::Dashboard, [weak, user, authentication](bool logout) {
        if (logout) {
            // The sheet has signed the account out: no migration, nobody signed in again.
            if (auto self = weak.lock()) self->setBusy(false);
            return;
        }
        authentication->migrateToEmail([weak, user, authentication](UserAuthentication::MigrateToEmailCase migration) {
            auto self = weak.lock();
            if (self) self->setBusy(false);
            // Captures of a non-mutable lambda are const, so the flag is set through a local copy.
            auto store = user;
            // The migration flag is written whether or not the model still exists. Success and
            // NoVPNAccount clear it and an error sets it, but only success goes on to complete the
            // login.
            switch (migration.kind) {
                case UserAuthentication::MigrateToEmailCase::MigrateToEmailSuccess:
                    store.setIsUserNotMigratedToEmail(false);
                    authentication->showMigrationComplete();
                    if (self) self->userAuthentication->completeLogin();
                    return;
                case UserAuthentication::MigrateToEmailCase::NoVPNAccount:
                    store.setIsUserNotMigratedToEmail(false);
                    return;
                case UserAuthentication::MigrateToEmailCase::MigrateToEmailError:
                    store.setIsUserNotMigratedToEmail(true);
                    return;
            }
        });
    });
}

}  // namespace korvex
