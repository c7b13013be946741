/*
 * Checks that images, colours, strings and animations are found through the main bundle, and what
 * missing or broken ones give. The fixture writes a small resource directory with good and faulty
 * files, makes it the main bundle and clears the static settings and the cache, which would
 * otherwise carry over between tests. The animation test moves time on with advance instead of
 * waiting. The last test does without the fixture and loads the app's own resources.
 */
#include "appkit/Animation.h"
#include "appkit/AnimationView.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/Bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace appkit {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class ResourcesTest : public testing::QtTestCase {
protected:
    fs::path dir = fs::temp_directory_path() / ("appkit-resources-" + std::to_string(::getpid()));

    void SetUp() override {
        fs::remove_all(dir);
        write(dir / "images" / "Dot.svg",
              R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#ff0000"/></svg>)");
        write(dir / "images" / "Broken.svg", "<svg");
        write(dir / "colors.json",
              R"({"BottomColor": [0.5, 0.25, 1.0, 1.0], "Hex": "#336699cc", "Bad": [1, "x", 0]})");
        write(dir / "en.lproj" / "Localizable.strings",
              "\"greeting %@\" = \"Hello, %@!\";\n\"pair\" = \"%2$@ then %1$@, 100%%\";\n");
        write(dir / "animations" / "Bad.json", "{\"v\":");
        foundation::Bundle::setMain(
            std::make_shared<foundation::Bundle>(dir, std::vector<std::string>{"en"}));
        // Empty settings drop any override, so lookups go to the bundle just installed.
        Image::setDirectory({});
        Color::setCatalogFile({});
        AnimationView::clearCache();
    }
    // Puts back process-wide state, including instant mode, which the animation test leaves
    // switched on.
    void TearDown() override {
        foundation::Bundle::setMain(nullptr);
        Image::setDirectory({});
        Color::setCatalogFile({});
        AnimationView::clearCache();
        AnimationContext::setInstant(false);
        fs::remove_all(dir);
    }
};

TEST_F(ResourcesTest, NamedImagesAndColoursAreNullWhenUnknown) {
    const QPixmap dot = Image::named("Dot");
    ASSERT_FALSE(dot.isNull());
    EXPECT_EQ(dot.deviceIndependentSize().toSize(), QSize(10, 10));
    EXPECT_EQ(QColor(dot.toImage().pixel(5, 5)), QColor(255, 0, 0));
    for (const char* name : {"NoSuchImage", "Broken", "../colors", ""}) {
        EXPECT_TRUE(Image::named(name).isNull()) << name;
    }

    EXPECT_EQ(Color::named("BottomColor"), QColor::fromRgbF(0.5, 0.25, 1.0, 1.0));
    // Alpha comes last in the catalogue's hex form: #336699cc has red 0x33 and alpha 0xcc, whereas
    // QColor's own parsing would take the first pair as alpha.
    const auto hex = Color::named("Hex");
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->red(), 0x33);
    EXPECT_EQ(hex->alpha(), 0xcc);
    EXPECT_FALSE(Color::named("Bad"));
    EXPECT_FALSE(Color::named("NoSuchColor"));
}

TEST_F(ResourcesTest, StringTablesFillFormatsAndShowMissingKeys) {
    EXPECT_EQ(Strings::localizedFormat("greeting %@", {"Ada"}), "Hello, Ada!");
    // Numbered placeholders pick their argument by position, so %2$@ takes "two", and %% becomes
    // one percent sign.
    EXPECT_EQ(Strings::localizedFormat("pair", {"one", "two"}), "two then one, 100%");
    // A key without an entry comes back as it stands, so a missing text shows up in the interface.
    EXPECT_EQ(Strings::localized("Account is Expired"), "Account is Expired");
    // Three placeholders but two arguments: the last one is filled with nothing.
    EXPECT_EQ(Strings::format("%d servers, %ld ms, %@", {"3", "40"}), "3 servers, 40 ms, ");
}

TEST_F(ResourcesTest, AnimationPlaysOnTheClockAndReportsHowItEnded) {
    fs::copy_file(fs::path(std::getenv("KORVEX_DATA_DIR")) / "animations" / "ConnectingPulse.json",
                  dir / "animations" / "Pulse.json");
    AnimationView view;
    view.resize(120, 120);
    EXPECT_FALSE(view.setAnimation("NoSuchAnimation"));
    EXPECT_FALSE(view.setAnimation("Bad"));
    std::vector<bool> results;
    // With no animation loaded the handler runs with false before play returns.
    view.play([&](bool finished) { results.push_back(finished); });
    EXPECT_EQ(results, std::vector<bool>{false}) << "nothing to play ends unfinished";

    ASSERT_TRUE(view.setAnimation("Pulse"));
    EXPECT_EQ(AnimationView::named("Pulse"), AnimationView::named("Pulse"));
    ASSERT_EQ(view.totalFrames(), 60);
    const QImage first = view.renderedFrame();
    view.play([&](bool finished) { results.push_back(finished); });
    advance(1.0);
    EXPECT_TRUE(view.isAnimationPlaying());
    // Now 2.5 seconds in, past the end. The view stays on its last frame, 59, as the 60 frames
    // count from 0.
    advance(1.5);
    EXPECT_FALSE(view.isAnimationPlaying());
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(view.currentFrame(), 59);
    EXPECT_NE(view.renderedFrame().pixel(60, 60), first.pixel(60, 60));

    view.setLoopMode(AnimationView::LoopMode::loop);
    view.play([&](bool finished) { results.push_back(finished); });
    // Five seconds bring no end in loop mode, though 2.5 were enough for a single pass.
    advance(5);
    EXPECT_TRUE(view.isAnimationPlaying());
    // Stopping reports false and goes back to frame 0, unlike a finished run, which stays on frame
    // 59.
    view.stop();
    EXPECT_EQ(results.back(), false);
    EXPECT_EQ(view.currentFrame(), 0);

    AnimationContext::setInstant(true);
    view.setLoopMode(AnimationView::LoopMode::playOnce);
    view.play([&](bool finished) { results.push_back(finished); });
    // Instant mode reaches the last frame within play itself; the handler's result is read after
    // the main queue has run.
    EXPECT_EQ(view.currentFrame(), 59);
    runUntilIdle();
    EXPECT_EQ(results.back(), true);
    // Four plays gave false, true, false, true: one result for each, so no handler ran twice.
    EXPECT_EQ(results.size(), 4u);
}

TEST(BundledResourcesTest, TheAppsOwnImagesColoursAndAnimationsLoad) {
    // Drops what earlier tests cached, so the animation is read from the app's own files.
    AnimationView::clearCache();
    for (const char* name : {"StatusConnected", "StatusDisconnected", "LocationsFavoriteFilled",
                             "LocationsFavoriteUnfilled"}) {
        EXPECT_FALSE(Image::named(name).isNull()) << name;
    }
    EXPECT_TRUE(Color::named("BottomColor"));
    AnimationView view;
    view.resize(240, 120);
    ASSERT_TRUE(view.setAnimation("ConnectingPulse"));
    view.setContentMode(AnimationView::ContentMode::scaleAspectFit);
    // The animation is square, so the view's height of 120 limits the fitted size; scaleToFill
    // gives up the proportions and takes the whole view.
    EXPECT_EQ(view.renderedFrame().size(), QSize(120, 120));
    view.setContentMode(AnimationView::ContentMode::scaleToFill);
    EXPECT_EQ(view.renderedFrame().size(), QSize(240, 120));
}

}  // namespace
}  // namespace appkit
