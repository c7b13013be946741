/*
 * Drives the main dispatch queue and Qt's event queue from one manual run loop, so a test decides
 * when work runs and time passes. The fixture installs a driver that shares its loop, and
 * uninstalls it after a last drain. Work on either side can cause more on the other, so both are
 * drained in turn.
 */
#include "appkit/testing/QtTestCase.h"

#include "foundation/DispatchQueue.h"

#include <QCoreApplication>
#include <QEvent>

namespace appkit::testing {

namespace {

void deliverQtEvents() {
    QCoreApplication::sendPostedEvents();
    // Deletions from deleteLater() wait for control to return to an event loop, so they are
    // requested here by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Hands each piece to the manual loop wrapped so Qt's events follow it at once.
class QtManualDriver final : public foundation::MainQueueDriver {
public:
    explicit QtManualDriver(std::shared_ptr<foundation::ManualRunLoop> loop)
        : loop_(std::move(loop)) {}

    void post(std::function<void()> work) override { loop_->post(wrap(std::move(work))); }
    void postAfter(std::chrono::duration<double> delay, std::function<void()> work) override {
        loop_->postAfter(delay, wrap(std::move(work)));
    }
    Clock::time_point now() const override { return loop_->now(); }
    bool isDriverThread() const override { return loop_->isDriverThread(); }

private:
    static std::function<void()> wrap(std::function<void()> work) {
        return [work = std::move(work)] {
            work();
            deliverQtEvents();
        };
    }

    std::shared_ptr<foundation::ManualRunLoop> loop_;
};

}  // namespace

QtTestCase::QtTestCase() : loop_(std::make_shared<foundation::ManualRunLoop>()) {
    foundation::DispatchQueue::installMainDriver(std::make_shared<QtManualDriver>(loop_));
}

QtTestCase::~QtTestCase() {
    runUntilIdle();
    foundation::DispatchQueue::installMainDriver(nullptr);
}

void QtTestCase::runUntilIdle() {
    // If a Qt event posts one piece of work, the loop runs it and a second round delivers what
    // followed.
    do {
        deliverQtEvents();
    } while (loop_->runUntilIdle() > 0);
}

void QtTestCase::advance(double seconds) {
    // Pending work runs first, so delays it requests are queued before the clock moves.
    runUntilIdle();
    loop_->advance(std::chrono::duration<double>(seconds));
    runUntilIdle();
}

}  // namespace appkit::testing
