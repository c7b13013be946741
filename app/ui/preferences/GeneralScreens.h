#pragma once

namespace korvex {

// The General area's scenes: the General, Languages and About panes, the update page of the
// root scene and the auto-connect location picker; and the stored appearance applied as the
// application's palette, so the first window already shows it.
void installGeneralScreens();

}  // namespace korvex
