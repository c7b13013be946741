#include "kit/Appearance.h"

#include "foundation/AppPreferences.h"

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
    if (!systemPalette) systemPalette = QGuiApplication::palette();
    return *systemPalette;
}

}  // namespace

void Appearance::captureSystemPalette() {
    std::lock_guard lock(paletteMutex);
    systemPalette = QGuiApplication::palette();
}

bool Appearance::paletteIsDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

std::optional<bool> Appearance::portalPrefersDark(const QDBusConnection& bus) {
    if (!bus.isConnected()) return std::nullopt;
    auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.Settings", "Read");
    call << QString("org.freedesktop.appearance") << QString("color-scheme");
    const auto reply = bus.call(call, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // The portal wraps the value in one variant, some versions in two.
    QVariant value = reply.arguments().constFirst();
    for (int depth = 0; depth < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const auto scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return std::nullopt;
}

bool Appearance::isDark(const AppPreferences& preferences, const QDBusConnection& bus) {
    switch (preferences.appearance()) {
        case 1: return false;
        case 2: return true;
        default: break;
    }
    if (const auto portal = portalPrefersDark(bus)) return *portal;
    return paletteIsDark(platformPalette());
}

bool Appearance::isDark() { return isDark(AppPreferences::makeStandard()); }

}  // namespace korvex
