#pragma once

// Keeps the app signed in to the hosted backend with a custom token of the
// REST backend: in at sign-in and on a change of VPN account, out at
// sign-out. The token is an opaque credential, never parsed, shown or logged.
// Handlers run on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/HostedBackend.h"
#include "api/NetworkingProtocol.h"
#include "engine/ErrorSender.h"
#include "foundation/NotificationCenter.h"
#include "foundation/User.h"

namespace korvex {

class FirebaseService final : public std::enable_shared_from_this<FirebaseService> {
public:
    struct FirebaseToken {
        std::string token;
        static FirebaseToken decode(const nlohmann::json& json);
        static std::span<const std::string_view> jsonKeys();
    };

    FirebaseService(std::shared_ptr<NetworkingProtocol> networking, ErrorSender errorSender, User user);

    void loginChanged(const foundation::Notification& notification);
    void vpnAccountChanged(const foundation::Notification& notification);
    void fetchFirebaseToken(std::function<void(std::optional<std::string> token, bool failed)> completion);
    void signIn(const std::string& token);
    void signOut();
    // The named app instance, configured with the default options at first use.
    std::shared_ptr<HostedApp> firebaseApp() const;

    ErrorSender errorSender;
    User user;

private:
    std::shared_ptr<NetworkingProtocol> networking_;
};

}  // namespace korvex
