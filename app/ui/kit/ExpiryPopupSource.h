#pragma once

#include <string_view>

namespace korvex {

// Where the account-expired sheet was asked for; only analytics reads it.
enum class ExpiryPopupSource { Connect, Login, AppLaunch, Profile, TroubleshootAppErrors, VerifySubscriptionStatus };

std::string_view viaText(ExpiryPopupSource source);

}  // namespace korvex
