#pragma once

#include "foundation/Error.h"

#include <QString>

namespace korvex {

// The login item that starts the launcher installed beside the app: written while "launch at
// login" is on, removed when off. The launch, the preference switch and its reset all go
// through here so the entry always follows the stored setting.
foundation::Expected<void> applyLaunchAtLogin(const QString& launcherBundleIdentifier, bool enabled);

}  // namespace korvex
