#pragma once

namespace korvex::dashboard {

// The account check every connect the user starts runs first. False means it has
// already shown the sheet that explains why.
bool accountAllowsConnect();

}  // namespace korvex::dashboard
