#pragma once

#include "appkit/StoryboardSegue.h"
#include "appkit/Window.h"
#include "shell/SessionLogout.h"

#include <QPointer>

namespace korvex {

class PreferencesViewController;

// The one preferences window, apart from the main window. Opening it again raises the open
// one on the tab asked for.
class PreferencesWindowController final {
public:
    static constexpr const char* windowName = SessionLogout::preferencesWindowName;
    static constexpr const char* segueIdentifier = "seguePreferences";
    static constexpr const char* tabBarSegueIdentifier = "PreferencesSegue";
    static constexpr const char* contentIdentifier = "PreferencesViewController";

    // Takes the content; when a window is open already the content only names the tab.
    static appkit::Window* show(PreferencesViewController* content);
    static appkit::Window* openWindow();
    // Logout closes the window (the shell's sequence finds it by name).
    static void close();
    // The content scene and both segues in storyboard "Main", for every source.
    static void registerScenes();
};

// Shows its destination in the preferences window instead of a sheet.
class PreferencesSegue final : public appkit::StoryboardSegue {
public:
    using appkit::StoryboardSegue::StoryboardSegue;
    void perform() override;
};

}  // namespace korvex
