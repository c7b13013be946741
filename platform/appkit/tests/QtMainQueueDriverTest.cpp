/*
 * Runs the main dispatch queue on Qt's event loop and records the order in which blocks run. The
 * blocks are queued before loop.exec starts, so the list shows the driver's own ordering: plain
 * work as posted, then delayed work by due time.
 */
#include "appkit/QtMainQueueDriver.h"
#include "foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace appkit {
namespace {

TEST(QtMainQueueDriverTest, RunsWorkOnQtsLoopInOrderAndDelayedWorkByDueTime) {
    auto driver = std::make_shared<QtMainQueueDriver>(*QCoreApplication::instance());
    foundation::DispatchQueue::installMainDriver(driver);
    EXPECT_TRUE(driver->isDriverThread());
    std::vector<std::string> ran;
    QEventLoop loop;
    auto& main = foundation::DispatchQueue::main();
    main.asyncAfter(std::chrono::duration<double>(0.05), [&] {
        ran.push_back("later");
        loop.quit();
    });
    main.asyncAfter(std::chrono::duration<double>(0.01), [&] { ran.push_back("sooner"); });
    main.async([&] { ran.push_back("first"); });
    main.async([&] { ran.push_back("second"); });
    bool otherThreadWasDriver = true;
    std::thread other([&] {
        otherThreadWasDriver = driver->isDriverThread();
        main.async([&] { ran.push_back(foundation::DispatchQueue::isMainThread() ? "posted" : "wrong"); });
    });
    // Joining before the loop starts fixes the place of "posted" behind "second".
    other.join();
    // Ends the loop after ten seconds if the delayed work does not run, so a failure cannot hang
    // the test.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    foundation::DispatchQueue::installMainDriver(nullptr);

    EXPECT_FALSE(otherThreadWasDriver);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted", "sooner", "later"}));
}

}  // namespace
}  // namespace appkit
