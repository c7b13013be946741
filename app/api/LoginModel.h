/*
 * Holds the sign-in state and the services it acts through. The services come in by the
 * constructor and stay in public fields, while the three field values are private and change
 * through their setters, with a single observer slot for listeners. The nested response model
 * mirrors the JSON of a login reply: one account with its list of usernames. The delegate has no
 * constructor parameter, so its public field is the way to set it.
 */
#pragma once

// The model behind the sign-in screen: the saved login for its fields, the end
// of a web sign-in once the account decision is known, and the e-mail
// migration prompt. Main queue only; its continuations hold it weakly.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/InvalidCredentialsHandler.h"
#include "api/LoginModelDelegate.h"
#include "api/NetworkingProtocol.h"
#include "api/UserAuthentication.h"
#include "foundation/LoginMethod.h"

namespace korvex {

// Create it owned by a std::shared_ptr: for an object on the stack weak_from_this() gives an empty
// pointer, which a continuation could never lock.
class LoginModel final : public std::enable_shared_from_this<LoginModel> {
public:
    using Method = LoginMethod;

    struct LoginAPIResponseModel {
        struct Username {
            std::string username;
            User::Status status;
            std::string billingCycle;
            std::string paymentGateway;
            std::string expiryDate;
            std::string expiryReason;
            std::string hostingId;
            static Username decode(const nlohmann::json& json);
        };
        std::int64_t clientId = 0;
        std::string uuid;
        bool migrated = false;
        Method method = Method::Email;
        std::vector<Username> usernames;
        std::string firebaseToken;

        static LoginAPIResponseModel decode(const nlohmann::json& json);
        // The span does not own the keys, so the array behind it has to outlive the callers, as
        // one with static storage does.
        static std::span<const std::string_view> jsonKeys();
    };

    // Observers of the three field properties hear the property's name.
    using PropertyObserver = std::function<void(std::string_view property)>;

    LoginModel(std::shared_ptr<NetworkingProtocol> networkingManager, PreservedPreferences preference,
               User userPreference, ErrorSender sentry, EventTracker eventTracker, std::shared_ptr<Kelvo> kelvo,
               std::shared_ptr<UserAuthentication> userAuthentication, std::shared_ptr<SignInAlerts> alerts = nullptr);
    static std::shared_ptr<LoginModel> makeDefault();

    bool showPassword() const { return showPassword_; }
    void setShowPassword(bool value);
    // Nullopt and an empty string are distinct. The reference shows later changes, so copy the
    // value to keep it across a setter call.
    const std::optional<std::string>& username() const { return username_; }
    void setUsername(std::optional<std::string> value);
    const std::optional<std::string>& password() const { return password_; }
    void setPassword(std::optional<std::string> value);
    // Replaces the earlier observer; an empty function removes it. The current values are not
    // reported on installing.
    void setPropertyObserver(PropertyObserver observer) { observer_ = std::move(observer); }

    void loadSavedLogin();
    void handleAuthenticationCase(const UserAuthentication::AuthenticationCase& authenticationCase);
    void promptEmailMigration(User user, std::shared_ptr<UserAuthentication> userAuthentication);

    std::shared_ptr<NetworkingProtocol> networkingManager;
    PreservedPreferences preference;
    User userPreference;
    ErrorSender sentry;
    EventTracker eventTracker;
    std::shared_ptr<Kelvo> kelvo;
    std::shared_ptr<InvalidCredentialsHandlerProtcol> invalidCredentialsHandler;
    std::shared_ptr<UserAuthentication> userAuthentication;
    std::shared_ptr<LoginModelDelegate> delegate;
    std::shared_ptr<SignInAlerts> alerts;

private:
    void setBusy(bool busy);
    void notify(std::string_view property) const;

    bool showPassword_ = false;
    std::optional<std::string> username_;
    std::optional<std::string> password_;
    PropertyObserver observer_;
};

}  // namespace korvex
