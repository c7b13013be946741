/*
 * Drives windows, menus, a status item and a widget style through their public calls and reads
 * back geometry, visibility, painted pixels or counters raised by callbacks. The WindowTest
 * fixture installs a fresh defaults store backed by a temporary file, so a frame saved by one test
 * is not found by the next. The status item and focus style tests use no fixture, since they touch
 * no stored defaults.
 */
#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/NoFocusRingStyle.h"
#include "appkit/StatusItem.h"
#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>

#include <filesystem>

namespace appkit {
namespace {

namespace fs = std::filesystem;

class WindowTest : public testing::QtTestCase {
protected:
    // The process id keeps test processes that run side by side from sharing one file.
    fs::path file = fs::temp_directory_path() / ("appkit-defaults-" + std::to_string(::getpid()) + ".plist");

    void SetUp() override {
        // Process ids are reused, so a leftover file could otherwise be read as stored defaults;
        // it has to go before the store is made.
        fs::remove(file);
        foundation::UserDefaults::setStandard(std::make_shared<foundation::UserDefaults>(file));
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the store stops being the standard one before its file is
        // removed.
        foundation::UserDefaults::setStandard(nullptr);
        fs::remove(file);
    }
};

TEST_F(WindowTest, FrameAutosaveRestoresTheLastFrame) {
    {
        // The window is destroyed at the end of this scope, so the checks below depend on what was
        // stored and not on a live window.
        Window window;
        window.setFrameAutosaveName("Main");
        window.show();
        window.setGeometry(120, 80, 400, 600);
        runUntilIdle();
    }
    // The frame is stored as x, y, width and height, separated by spaces.
    EXPECT_EQ(foundation::UserDefaults::standard().string("NSWindow Frame Main"), "120 80 400 600");
    Window again;
    again.setFrameAutosaveName("Main");
    EXPECT_EQ(again.geometry(), QRect(120, 80, 400, 600));

    // The third field is not a number and the fourth is absent. Such a frame must be refused as a
    // whole, leaving the size of 300 by 200 alone.
    ASSERT_TRUE(foundation::UserDefaults::standard().set("NSWindow Frame Broken",
                                                         foundation::Value(std::string("1 2 x"))));
    Window broken;
    broken.resize(300, 200);
    EXPECT_FALSE(broken.setFrameAutosaveName("Broken"));
    EXPECT_EQ(broken.size(), QSize(300, 200));
}

TEST_F(WindowTest, ShouldCloseCanKeepTheWindowOpen) {
    Window window;
    bool allow = false;
    int closing = 0;
    // The handler reads allow by reference, so changing the variable changes the answer to the
    // next performClose.
    window.setShouldClose([&] { return allow; });
    QObject::connect(&window, &Window::willClose, [&] { ++closing; });
    window.show();
    window.performClose();
    EXPECT_TRUE(window.isVisible());
    allow = true;
    window.performClose();
    EXPECT_FALSE(window.isVisible());
    // Two close requests give one signal: the refused one must not announce a close.
    EXPECT_EQ(closing, 1);

    window.setResizable(false);
    window.setContentSize(QSize(400, 600));
    // A window that cannot be resized is held by equal minimum and maximum sizes, so both have to
    // follow a new content size.
    EXPECT_EQ(window.minimumSize(), QSize(400, 600));
    EXPECT_EQ(window.maximumSize(), QSize(400, 600));
}

TEST_F(WindowTest, WindowsAreListedInCreationOrder) {
    Application app(*qApp, {.installMainQueueDriver = false, .watchSleep = false});
    auto first = std::make_unique<Window>();
    auto second = std::make_unique<Window>();
    auto third = std::make_unique<Window>();
    auto windows = app.windows();
    // Guards the end() - 3 below, which would point before the start of a shorter list. Comparing
    // just the last three allows for windows made earlier.
    ASSERT_GE(windows.size(), 3u);
    EXPECT_EQ(std::vector<Window*>(windows.end() - 3, windows.end()),
              (std::vector<Window*>{first.get(), second.get(), third.get()}));
    // Destroying a window must take it off the list, which moves the second one to the front.
    first.reset();
    EXPECT_EQ(app.firstAppWindow(), second.get());
    third->show();
    EXPECT_EQ(app.mainWindow(), third.get());
}

TEST_F(WindowTest, AMenuBarSitsAboveTheContentAndTakesNoneOfIt) {
    Window window;
    window.setResizable(false);
    window.setContentSize(QSize(400, 600));
    auto* content = new QWidget;
    window.setContentView(content);
    auto* bar = new QMenuBar;
    // A native bar would be drawn by the desktop outside the window, leaving no height to measure.
    bar->setNativeMenuBar(false);
    auto* menu = new Menu("App", bar);
    int runs = 0;
    menu->addItem("run", "Run", [&runs] { ++runs; });
    bar->addMenu(menu);
    window.setMenuBar(bar);
    window.show();
    runUntilIdle();
    ASSERT_GT(bar->height(), 0);
    EXPECT_EQ(window.contentSize(), QSize(400, 600));
    // The bar adds to the window's height and takes nothing from the content: with a bar 25 pixels
    // high, the content starts at y 25 and is still 600 high.
    EXPECT_EQ(content->geometry(), QRect(0, bar->height(), 400, 600));
    window.setContentSize(QSize(400, 500));
    runUntilIdle();
    EXPECT_EQ(content->height(), 500);

    int checks = 0;
    menu->setUpdateHandler([&checks](Menu& m) {
        ++checks;
        m.item("run")->setEnabled(false);
    });
    // Runs the handler above, which disables the item, so the trigger that follows must leave runs
    // at 0.
    menu->menuNeedsUpdate();
    EXPECT_EQ(checks, 1);
    menu->item("run")->trigger();
    EXPECT_EQ(runs, 0) << "a disabled item does nothing";
    menu->item("run")->setEnabled(true);
    menu->item("run")->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(menu->item("missing"), nullptr);
}

TEST(StatusItemTest, WithoutATrayHostTheItemStillWorks) {
    StatusItem item;
    EXPECT_FALSE(item.isVisibleInTray());
    item.setImage(QPixmap(22, 22));
    int clicks = 0;
    item.setAction([&] { ++clicks; });
    // The action has to run on click() even though the item is not visible in a tray.
    item.click();
    EXPECT_EQ(clicks, 1);
}

TEST(NoFocusRingStyleTest, FocusRectanglesAreNeverDrawn) {
    NoFocusRingStyle style;
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionFocusRect option;
    option.rect = QRect(2, 2, 16, 16);
    style.drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
    // Painting must be finished before the pixels are read.
    painter.end();
    // Row 2 is the top edge of the rectangle (2, 2, 16, 16), where a drawn frame would leave its
    // mark.
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(image.pixel(x, 2), qRgb(255, 255, 255));
    }
}

}  // namespace
}  // namespace appkit
