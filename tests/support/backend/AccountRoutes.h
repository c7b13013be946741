#pragma once

// The account pages' routes of the local backend: the referral link and the add-on pages.

#include <optional>
#include <string_view>

#include "support/LocalHttpsServer.h"

namespace support {

inline constexpr std::string_view demoReferralLink = "https://www.korvexvpn.com/invite/DEMO1001";

// The reply for an account-page route, or nothing for any other path.
std::optional<ScriptedResponse> accountReply(const RecordedRequest& request);

}  // namespace support
