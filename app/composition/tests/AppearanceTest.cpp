// The app's one light/dark answer: the stored choice first, then the desktop portal on a
// real (private) session bus, then the platform palette as it was before the app's own.

#include "appkit/testing/PrivateBus.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/AppPreferences.h"
#include "foundation/UserDefaults.h"
#include "kit/Appearance.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QColor>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>
#include "foundation/testing/Prerequisite.h"

namespace korvex {
namespace {

class AppearanceTest : public appkit::testing::QtTestCase {
protected:
    AppearanceTest() {
        defaults_ = std::make_shared<foundation::UserDefaults>(home_.configHome() / "defaults.plist");
        foundation::UserDefaults::setStandard(defaults_);
        saved_ = QApplication::palette();
    }
    ~AppearanceTest() override {
        QApplication::setPalette(saved_);
        foundation::UserDefaults::setStandard(nullptr);
    }
    static QPalette withWindow(const QPalette& base, QColor window) {
        QPalette palette = base;
        palette.setColor(QPalette::Window, window);
        return palette;
    }
    std::unique_ptr<QProcess> startPortal(appkit::testing::PrivateBus& bus, int scheme) {
        return bus.startStub(QString(KORVEX_STUBS_DIR) + "/portal_stub.py", {QString::number(scheme)},
                             "org.freedesktop.portal.Desktop");
    }

    support::TempHome home_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    QPalette saved_;
};

TEST_F(AppearanceTest, StoredChoiceThenPortalThenThePaletteBeforeTheApps) {
    appkit::testing::PrivateBus bus;
    if (!bus.isRunning()) {
        KORVEX_PREREQUISITE_MISSING(bus.error().toStdString());
    }
    // The platform's palette is dark; the app then sets a light one of its own.
    QApplication::setPalette(withWindow(saved_, QColor(20, 20, 20)));
    Appearance::captureSystemPalette();
    QApplication::setPalette(withWindow(saved_, QColor(245, 245, 245)));
    auto preferences = AppPreferences::makeStandard();

    struct Case {
        const char* name;
        std::int64_t stored;
        std::optional<int> portalScheme;  // none: no portal on the bus
        bool dark;
    };
    const std::vector<Case> cases{
        {"stored light wins over a dark portal", 1, 1, false},
        {"stored dark wins over a light portal", 2, 2, true},
        {"system: portal prefers dark", 0, 1, true},
        {"system: portal prefers light", 0, 2, false},
        {"system: portal without preference, the platform palette", 0, 0, true},
        {"system: no portal, the platform palette", 0, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.setAppearance(c.stored);
        std::unique_ptr<QProcess> portal;
        if (c.portalScheme) {
            portal = startPortal(bus, *c.portalScheme);
            ASSERT_NE(portal, nullptr);
        }
        EXPECT_EQ(Appearance::isDark(preferences, bus.connection()), c.dark);
        if (portal) {
            portal->kill();
            portal->waitForFinished(3000);
            // The name must be gone before the next case asks.
            for (int i = 0; i < 100 && bus.connection().interface()->isServiceRegistered(
                                           "org.freedesktop.portal.Desktop"); ++i)
                QThread::msleep(20);
        }
    }
}

}  // namespace
}  // namespace korvex
