#pragma once

// The web sign-in without a browser, for tests and the gallery (the app signs in
// through the identity page): it submits the identity server's sign-in form with
// the account's e-mail and password, as the sign-in page would, takes the redirect
// back to the app and hands it to the web sign-in road, whose account decision the
// sign-in model then finishes.

#include <functional>
#include <memory>
#include <string>

#include "api/LoginModel.h"
#include "api/UserAuthentication.h"
#include "net/HttpClient.h"

namespace korvex {

class PasswordSignIn final {
public:
    static constexpr std::string_view ErrorDomain = "KorvexVPN.PasswordSignIn";
    enum ErrorCode : std::int64_t { FormRefused = 1, NoRedirect = 2 };

    using Completion = std::function<void(UserAuthentication::AuthenticationCase)>;

    PasswordSignIn(std::shared_ptr<net::HttpClient> client, std::shared_ptr<LoginModel> loginModel);

    // The case of the web sign-in; on SingleSubscription the model goes on to
    // the VPN password and completeLogin.
    void signIn(const std::string& email, const std::string& password, Completion completion);

private:
    std::shared_ptr<net::HttpClient> client_;
    std::shared_ptr<LoginModel> loginModel_;
};

}  // namespace korvex
