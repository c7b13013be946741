/*
 * Decides whether the app is dark and builds and applies the matching palette. The decision goes
 * from the stored choice to the desktop portal and then to the platform palette, stopping at the
 * first that gives an answer. The platform palette is kept in one variable behind a mutex, and it
 * has to be captured before the app's own palette is applied, or the last step would judge the
 * app's own colours. Nothing else is cached, so each decision that follows the system asks the
 * portal again.
 */
#include "kit/Appearance.h"

#include "foundation/AppPreferences.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>
#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>

#include <mutex>

namespace korvex {

namespace {

std::mutex paletteMutex;
std::optional<QPalette> systemPalette;

// A desktop without a portal must not hold the caller up.
constexpr int portalTimeoutMs = 500;

QPalette platformPalette() {
    std::lock_guard lock(paletteMutex);
    // Fallback for when no capture was made: the palette current at the first call is kept from
    // then on.
    if (!systemPalette) systemPalette = QGuiApplication::palette();
    return *systemPalette;
}

}  // namespace

void Appearance::captureSystemPalette() {
    std::lock_guard lock(paletteMutex);
    systemPalette = QGuiApplication::palette();
}

bool Appearance::paletteIsDark(const QPalette& palette) {
    // Lightness runs from 0 to 255, and 128 is its middle. The app's own window colours fall well
    // to either side: (37, 40, 56) gives about 46 and (246, 246, 248) gives 247.
    return palette.color(QPalette::Window).lightness() < 128;
}

std::optional<bool> Appearance::portalPrefersDark(const QDBusConnection& bus) {
    if (!bus.isConnected()) return std::nullopt;
    auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.Settings", "Read");
    call << QString("org.freedesktop.appearance") << QString("color-scheme");
    // This blocks the calling thread until the reply comes or the timeout passes. A timeout
    // arrives as an error message and so ends as no answer below.
    const auto reply = bus.call(call, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // The portal wraps the value in one variant, some versions in two.
    QVariant value = reply.arguments().constFirst();
    // Unwraps up to three layers and stops at the first value that is not a D-Bus variant. The
    // bound keeps an oddly nested reply from being followed without end.
    for (int depth = 0; depth < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const auto scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    // The portal's numbers run opposite to the stored choice: here 1 is dark and 2 is light. Zero
    // and unknown values count as no preference.
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return std::nullopt;
}

bool Appearance::isDark(const AppPreferences& preferences, const QDBusConnection& bus) {
    // An explicit choice returns at once, without a D-Bus call. Any value other than 1 or 2
    // follows the system.
    switch (preferences.appearance()) {
        case 1: return false;
        case 2: return true;
        default: break;
    }
    if (const auto portal = portalPrefersDark(bus)) return *portal;
    return paletteIsDark(platformPalette());
}

bool Appearance::isDark() { return isDark(AppPreferences::makeStandard()); }

QPalette Appearance::palette(bool dark) {
    QPalette p;
    const QColor window = dark ? QColor(37, 40, 56) : QColor(246, 246, 248);
    const QColor base = dark ? QColor(28, 30, 43) : QColor(255, 255, 255);
    const QColor text = dark ? QColor(236, 236, 240) : QColor(26, 26, 32);
    const QColor button = dark ? QColor(54, 58, 80) : QColor(236, 236, 240);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    // Alternate rows take the window colour, which differs slightly from the base in both
    // appearances.
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dark ? QColor(150, 150, 165) : QColor(120, 120, 130));
    p.setColor(QPalette::Link, dark ? QColor(169, 178, 255) : QColor(61, 74, 208));
    // The highlight is the same dark purple in both appearances, so its text can stay white in
    // both.
    p.setColor(QPalette::Highlight, QColor(67, 34, 96));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::Disabled, QPalette::Text, dark ? QColor(120, 120, 135) : QColor(160, 160, 170));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dark ? QColor(120, 120, 135) : QColor(160, 160, 170));
    p.setColor(QPalette::Disabled, QPalette::WindowText, dark ? QColor(120, 120, 135) : QColor(160, 160, 170));
    return p;
}

void Appearance::applyStored() {
    // Palettes and widgets need a full QApplication; with no application object, or a plainer one,
    // there is nothing to do.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // The appearance is worked out before the new palette is set, so a first fallback to the
    // platform palette still sees the old colours.
    QApplication::setPalette(palette(isDark()));
    for (QWidget* widget : QApplication::allWidgets()) {
        // Widgets without a sheet of their own take the palette from the application, so only
        // styled ones need the extra work.
        if (widget->styleSheet().isEmpty()) continue;
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
}

QColor Appearance::errorText(bool dark) { return dark ? QColor(255, 138, 138) : QColor(198, 40, 40); }

QColor Appearance::successText(bool dark) { return dark ? QColor(102, 209, 153) : QColor(30, 122, 76); }

}  // namespace korvex
