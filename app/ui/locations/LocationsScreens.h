#pragma once

namespace korvex {

// The Locations page, the left panel's scene and the sort and filter sheets, registered
// in their storyboards. Once, before the main window is built.
void registerLocationsScreens();

}  // namespace korvex
