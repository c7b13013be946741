#pragma once

#include "foundation/ManualRunLoop.h"

#include <gtest/gtest.h>

#include <memory>

namespace appkit::testing {

// Runs Qt's posted events under the manual clock: the main queue is a ManualRunLoop, and
// after every piece of main-queue work Qt's pending events are delivered, so timers,
// animations and queued signals run instantly and in order as the test advances time.
class QtTestCase : public ::testing::Test {
protected:
    QtTestCase();
    ~QtTestCase() override;

    foundation::ManualRunLoop& loop() { return *loop_; }
    // Delivers Qt events and main-queue work until neither has anything left.
    void runUntilIdle();
    void advance(double seconds);

private:
    std::shared_ptr<foundation::ManualRunLoop> loop_;
};

}  // namespace appkit::testing
