#pragma once

#include "api/AuthProtocol.h"
#include "foundation/EventTracker.h"
#include "foundation/User.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kelvosdk {
class KelvoManager;
}

namespace korvex {

// Signing out: asks first while a connection is up or being made, then forgets the
// session's tokens, the account and the analytics identity.
class SessionLogout final {
public:
    // The preferences window's object name, by which the sequence finds it without linking it.
    static constexpr const char* preferencesWindowName = "PreferencesWindow";
    static void closePreferencesWindows();
    static void logout(const std::shared_ptr<kelvosdk::KelvoManager>& kelvoManager, User user,
                       EventTracker eventTracker);
    static void disconnectAndLogout(int response, const std::shared_ptr<kelvosdk::KelvoManager>& kelvoManager,
                                    User user, EventTracker eventTracker);
    // auth: the sign-in's OAuth service, which also forgets the web-session tokens.
    static void clearSession(User& user, const EventTracker& eventTracker,
                             const std::shared_ptr<AuthProtocol>& auth = nullptr);
};

}  // namespace korvex
