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
    // The app's own palette for either appearance, and the stored appearance applied as the
    // application's palette.
    static QPalette palette(bool dark);
    // Applied while windows are open, views styled by a style sheet are polished again, so
    // that they take the new palette as the others do.
    static void applyStored();
    // Error and success texts that stand 4.5:1 from the window in the given appearance
    // (links take the palette's `Link`).
    static QColor errorText(bool dark);
    static QColor successText(bool dark);
};

}  // namespace korvex
