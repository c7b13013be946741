/*
 * Signs the hosted app in or out in answer to sign-in and account-change notifications. A sign-in
 * uses the token stored in the user settings if there is one, and otherwise fetches one from the
 * REST backend and hands it to signIn. Signing in and out both go through firebaseApp, which finds
 * or configures the named instance, and do nothing when it has no options. Both handlers reload
 * the user before they look for a stored token.
 */
#include "api/FirebaseService.h"

#include <array>

#include "api/ReplyDecoding.h"
#include "foundation/BundleConfiguration.h"

namespace korvex {

FirebaseService::FirebaseToken FirebaseService::FirebaseToken::decode(const nlohmann::json& json) {
    return {decoding::required<std::string>(json, "token")};
}

std::span<const std::string_view> FirebaseService::FirebaseToken::jsonKeys() {
    static constexpr std::array<std::string_view, 1> keys{"token"};
    return keys;
}

FirebaseService::FirebaseService(std::shared_ptr<NetworkingProtocol> networking, ErrorSender errorSender, User user)
    : errorSender(errorSender), user(std::move(user)), networking_(std::move(networking)) {}

std::shared_ptr<HostedApp> FirebaseService::firebaseApp() const {
    const auto name = BundleConfiguration::firebaseAppName().value_or("");
    auto& library = HostedBackend::shared();
    if (auto app = library.app(name)) return app;
    // Without options there is no instance to sign in with; the caller does nothing then.
    auto options = library.defaultOptions();
    if (!options) return nullptr;
    library.configure(name, *options);
    // configure stores the app without returning it, hence the second look-up.
    return library.app(name);
}

void FirebaseService::loginChanged(const foundation::Notification& notification) {
    // The pointer form of any_cast gives null instead of throwing, so a notification that carries
    // no bool is ignored.
    const bool* signedIn = std::any_cast<bool>(&notification.object);
    if (!signedIn) return;
    if (!*signedIn) return signOut();
    user = User::makeStandard();
    // With no hosted backend configured a token would have nowhere to go.
    if (!firebaseApp()) return;
    if (auto cached = user.firestoreToken()) return signIn(*cached);
    // The callback holds a strong reference, so the service lives until the reply arrives. This
    // needs the service to be owned by a shared_ptr.
    fetchFirebaseToken([self = shared_from_this()](std::optional<std::string> token, bool failed) {
        if (!failed && token) self->signIn(*token);
    });
}

void FirebaseService::vpnAccountChanged(const foundation::Notification&) {
    user.setReadNotificationsFromFirestoreCache(true);
    user = User::makeStandard();
    // Unlike loginChanged, this path makes no request when no token is stored.
    if (auto cached = user.firestoreToken()) signIn(*cached);
}

void FirebaseService::fetchFirebaseToken(std::function<void(std::optional<std::string>, bool)> completion) {
    nlohmann::json parameters{{"uuid", user.uuid().value_or("")}, {"username", user.vpnUsername().value_or("")}};
    networking_->post<FirebaseToken>(Endpoint::FirebaseToken, std::move(parameters), std::nullopt,
                                     [completion = std::move(completion)](foundation::Expected<FirebaseToken> reply) {
                                         // The error's details are dropped here; the caller learns
                                         // just that the fetch failed.
                                         if (!reply) return completion(std::nullopt, true);
                                         completion(reply->token, false);
                                     });
}

void FirebaseService::signIn(const std::string& token) {
    // No completion is passed, so the outcome of the hosted sign-in is not reported back.
    if (auto app = firebaseApp()) app->auth()->signInWithCustomToken(token, nullptr);
}

void FirebaseService::signOut() {
    if (auto app = firebaseApp()) (void)app->auth()->signOut();
}

}  // namespace korvex
