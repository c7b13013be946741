/*
 * Checks the quit conversation between the application and its delegate, then a real run of the
 * event loop and a start without a system bus. In the fixture tests, terminate asks QuitGuard,
 * which shows a sheet and replies later through the main queue, so the manual clock decides when
 * the quit goes through. The run test uses no fixture, because there the application drives the
 * main queue itself.
 */
#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Window.h"
#include "appkit/testing/QtTestCase.h"
#include "appkit/testing/SheetProbe.h"
#include "foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cstdlib>

namespace appkit {
namespace {

// Quits only after the user agrees on a sheet, and then a second later, as the app does.
class QuitGuard final : public ApplicationDelegate {
public:
    explicit QuitGuard(Application& app) : app_(app) {}
    std::vector<std::string> log;
    TerminateReply answer = TerminateReply::terminateLater;

    // Each question is logged, so a test can tell whether terminate asked again. An answer of now
    // or cancel is returned directly; only the later answer shows the sheet and leaves the reply
    // to its handler.
    TerminateReply applicationShouldTerminate() override {
        log.push_back("shouldTerminate");
        if (answer != TerminateReply::terminateLater) {
            return answer;
        }
        auto alert = Alert::make();
        alert->addButtonWithTitle("Yes");
        alert->addButtonWithTitle("No");
        alert->beginSheetModal(app_.firstAppWindow(), [this](int code) {
            if (code == alertFirstButtonReturn) {
                // Both lambdas hold this, so the guard must outlive the sheet and the one-second
                // delay.
                foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(1.0), [this] {
                    app_.replyToApplicationShouldTerminate(true);
                });
            } else {
                app_.replyToApplicationShouldTerminate(false);
            }
        });
        return TerminateReply::terminateLater;
    }
    void applicationWillTerminate() override { log.push_back("willTerminate"); }

private:
    Application& app_;
};

class ApplicationTest : public testing::QtTestCase {
protected:
    // Order matters: the guard keeps a reference to app, so app is built before it and destroyed
    // after it.
    Application app{*qApp, {.installMainQueueDriver = false, .watchSleep = false}};
    QuitGuard guard{app};
    Window window;

    void SetUp() override {
        app.setDelegate(&guard);
        window.show();
    }
};

TEST_F(ApplicationTest, TerminateLaterWaitsForTheReply) {
    app.terminate();
    EXPECT_TRUE(app.isTerminationPending());
    // A second request while the first is pending must not ask the delegate again, hence the
    // single log entry.
    app.terminate();
    EXPECT_EQ(guard.log, std::vector<std::string>{"shouldTerminate"});

    ASSERT_TRUE(testing::pressButton(&window, "Yes"));
    // The clock stands at 0.9 s, just short of the one-second delay; the next 0.1 s reaches it.
    advance(0.9);
    EXPECT_FALSE(app.hasTerminated());
    EXPECT_TRUE(app.isTerminationPending());
    advance(0.1);
    EXPECT_TRUE(app.hasTerminated());
    EXPECT_EQ(guard.log, (std::vector<std::string>{"shouldTerminate", "willTerminate"}));
}

TEST_F(ApplicationTest, RefusalKeepsTheAppAndAllowsAnotherTry) {
    app.terminate();
    ASSERT_TRUE(testing::pressButton(&window, "No"));
    // Longer than the delay on the Yes path, so a wrongly scheduled approval would have shown by
    // now.
    advance(2);
    EXPECT_FALSE(app.hasTerminated());
    EXPECT_FALSE(app.isTerminationPending());
    app.replyToApplicationShouldTerminate(true);
    EXPECT_FALSE(app.hasTerminated()) << "a reply with nothing pending is ignored";

    // The refusal must have cleared the pending state, or these later requests would be swallowed
    // like the repeated one in the test above.
    guard.answer = TerminateReply::terminateCancel;
    app.terminate();
    EXPECT_FALSE(app.hasTerminated());
    guard.answer = TerminateReply::terminateNow;
    app.terminate();
    EXPECT_TRUE(app.hasTerminated());
}

class Launcher final : public ApplicationDelegate {
public:
    explicit Launcher(Application& app) : app_(app) {}
    std::vector<std::string> log;
    void applicationDidFinishLaunching() override {
        log.push_back("didFinishLaunching");
        // The zero timer puts the request off until the event loop turns, so terminate is not
        // called from inside the launch callback.
        QTimer::singleShot(0, [this] { app_.terminate(); });
    }
    void applicationWillTerminate() override { log.push_back("willTerminate"); }

private:
    Application& app_;
};

TEST(ApplicationRunTest, RunLaunchesThenReturnsWhenTerminated) {
    Application app(*qApp, {.installMainQueueDriver = true, .watchSleep = false});
    Launcher launcher(app);
    app.setDelegate(&launcher);
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(launcher.log, (std::vector<std::string>{"didFinishLaunching", "willTerminate"}));
}

TEST(ApplicationSleepTest, WithoutASystemBusNothingIsWatchedAndNothingWaits) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvex-test-bus", 1);
    // Sleep watching is asked for here, but the bus address names a socket that does not exist, so
    // construction has to go on without it.
    Application app(*qApp, {.installMainQueueDriver = false, .watchSleep = true});
    EXPECT_FALSE(app.isWatchingSleep());
    EXPECT_EQ(Application::shared(), &app);
}

}  // namespace
}  // namespace appkit
