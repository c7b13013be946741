#pragma once

// The two property lists built into the helper's executable, in sections of
// their own (.info_plist and .launchd_plist).

#include <string_view>

#include "foundation/Value.h"

namespace korvex {

std::string_view embeddedInfoPlist();
std::string_view embeddedLaunchdPlist();
// The Info property list decoded; empty if it does not decode.
foundation::Dictionary embeddedInfoDictionary();

}  // namespace korvex
