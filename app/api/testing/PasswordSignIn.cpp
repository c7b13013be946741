/*
 * Posts the credentials as a form to the authorize URL, takes the "redirect" string from the JSON
 * reply and passes it to handleAuthorizationCallback. The resulting case goes first to the login
 * model and then to the caller. A failure before that point reaches only the caller, as AuthError,
 * and the model is not told.
 */
#include "api/testing/PasswordSignIn.h"

#include "api/OAuth2CodeGrant.h"
#include "foundation/URLComponents.h"

namespace korvex {

namespace {

UserAuthentication::AuthenticationCase failure(PasswordSignIn::ErrorCode code, std::string_view text) {
    return {UserAuthentication::AuthenticationCase::AuthError,
            foundation::Error(std::string(PasswordSignIn::ErrorDomain), code, text)};
}

}  // namespace

PasswordSignIn::PasswordSignIn(std::shared_ptr<net::HttpClient> client, std::shared_ptr<LoginModel> loginModel)
    : client_(std::move(client)), loginModel_(std::move(loginModel)) {}

void PasswordSignIn::signIn(const std::string& email, const std::string& password, Completion completion) {
    auto authentication = loginModel_->userAuthentication;
    auto address = authentication->auth->oauth()->authorizeURL();
    // Completes before signIn returns, with no request sent.
    if (!address) return completion({UserAuthentication::AuthenticationCase::AuthError, address.error()});
    net::HttpRequest request;
    request.method = "POST";
    request.url = *address;
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("Accept", "application/json");
    // Each value is encoded on its own, so an & inside a password stays part of the password
    // instead of starting another field.
    request.body = "username=" + URLComponents::percentEncodeQueryPart(email) +
                   "&password=" + URLComponents::percentEncodeQueryPart(password);
    // Captures shared pointers and not this, so the PasswordSignIn may be destroyed while the
    // request is in flight.
    client_->send(std::move(request), [model = loginModel_, authentication, completion](const net::HttpResponse& response) {
        if (response.error || response.status != 200)
            return completion(failure(FormRefused, "The identity server refused the sign-in."));
        // With exceptions off, malformed JSON gives a discarded value that is not an object, so it
        // ends as NoRedirect like a missing or non-string redirect.
        auto json = nlohmann::json::parse(response.body, nullptr, false);
        if (!json.is_object() || !json.contains("redirect") || !json["redirect"].is_string())
            return completion(failure(NoRedirect, "The identity server sent no redirect."));
        authentication->handleAuthorizationCallback(
            json["redirect"].get<std::string>(), [model, completion](UserAuthentication::AuthenticationCase result) {
                // The model must see the case first, since the next line moves it away.
                model->handleAuthenticationCase(result);
                completion(std::move(result));
            });
    });
}

}  // namespace korvex
