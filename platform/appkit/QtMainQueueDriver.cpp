/*
 * Runs posted work on the application's thread by tying it to a context object living there. Calls
 * and timers bound to that object are dropped once it is deleted.
 */
#include "appkit/QtMainQueueDriver.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace appkit {

QtMainQueueDriver::QtMainQueueDriver(QCoreApplication& application) : context_(new QObject) {
    context_->moveToThread(application.thread());
}

QtMainQueueDriver::~QtMainQueueDriver() {
    if (context_) {
        // Deletion is left to the object's own thread, as the driver may be destroyed on another.
        context_->deleteLater();
    }
}

void QtMainQueueDriver::post(std::function<void()> work) {
    if (!context_) {
        return;
    }
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void QtMainQueueDriver::postAfter(std::chrono::duration<double> delay,
                                  std::function<void()> work) {
    // Rounds up so work never runs early: 10.1 ms waits 11, and a negative delay counts as zero.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, decltype(delay)::zero()));
    auto start = [context = context_, wait, work = std::move(work)]() mutable {
        if (context) {
            QTimer::singleShot(wait, Qt::PreciseTimer, context, std::move(work));
        }
    };
    // Off the driver thread, the wait begins only when the posted start runs.
    if (isDriverThread()) {
        start();
    } else {
        post(std::move(start));
    }
}

foundation::MainQueueDriver::Clock::time_point QtMainQueueDriver::now() const {
    return Clock::now();
}

bool QtMainQueueDriver::isDriverThread() const {
    return context_ && QThread::currentThread() == context_->thread();
}

}  // namespace appkit
