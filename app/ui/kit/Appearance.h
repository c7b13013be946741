#pragma once

// Whether the app shows itself dark: the stored choice ("AppPreference.appearance":
// 1 light, 2 dark), and when it follows the system (0), the desktop portal's colour
// scheme when the portal answers, else the lightness of the platform theme's window
// colour as it was before the app set a palette of its own. Every light/dark choice
// (web links, the FAQ page, cards) reads this one function.

#include <QDBusConnection>
#include <QPalette>

#include <optional>

namespace korvex {

class AppPreferences;

class Appearance final {
public:
    // Keeps the platform theme's palette as it is now; call before the app sets its own.
    static void captureSystemPalette();
    static bool isDark();
    static bool isDark(const AppPreferences& preferences, const QDBusConnection& bus = QDBusConnection::sessionBus());
    // The portal's "color-scheme": true dark, false light, none when it has no
    // preference or does not answer.
    static std::optional<bool> portalPrefersDark(const QDBusConnection& bus);
    static bool paletteIsDark(const QPalette& palette);
};

}  // namespace korvex
