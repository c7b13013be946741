#pragma once

namespace korvex {

// The Support tab's page and the support scenes (troubleshooting, FAQ, live chat, the
// ticket sheet) in the main storyboard.
void registerSupportScreens();

}  // namespace korvex
