/*
 * Loads the dashboard's pictures by name, so a missing or renamed one fails here rather than
 * leaving a blank in the window. The connect button animations must also draw something, while the
 * tray icons and the map need only be non-null.
 */
#include <QImage>

#include "DashboardFixture.h"
#include "appkit/AnimationView.h"
#include "appkit/Image.h"

namespace korvex::test {
namespace {

using DashboardResourcesTest = DashboardFixture;

// Stops at the first pixel that is not fully transparent. A null image has no rows, so it gives
// false.
bool hasInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) return true;
        }
    }
    return false;
}

TEST_F(DashboardResourcesTest, EveryConnectButtonAnimationLoadsAndDraws) {
    for (const char* name : {"connected_start", "connected_loop", "connecting_start", "connecting_loop", "disconnected"}) {
        appkit::AnimationView view;
        view.resize(150, 150);
        ASSERT_TRUE(view.setAnimation(name)) << name;
        EXPECT_GT(view.totalFrames(), 1) << name;
        // First, middle and last frame: 60 frames give 0, 30 and 59.
        for (int frame : {0, view.totalFrames() / 2, view.totalFrames() - 1}) {
            view.setCurrentFrame(frame);
            const QImage image = view.renderedFrame();
            ASSERT_FALSE(image.isNull()) << name;
            EXPECT_TRUE(hasInk(image)) << name << " frame " << frame;
        }
    }
}

TEST_F(DashboardResourcesTest, TrayIconsAndMapAreBundled) {
    for (const char* name : {"StatusMenuConnected", "StatusMenuConnecting", "StatusMenuDisconnected", "Map"}) {
        EXPECT_FALSE(appkit::Image::named(name).isNull()) << name;
    }
}

}  // namespace
}  // namespace korvex::test
