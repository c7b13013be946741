#pragma once

#include "foundation/MainQueueDriver.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QCoreApplication;

namespace appkit {

// The main queue on Qt's event loop: work becomes a queued invocation, delayed work a
// precise single-shot timer, both on the application's thread.
class QtMainQueueDriver final : public foundation::MainQueueDriver {
public:
    explicit QtMainQueueDriver(QCoreApplication& application);
    ~QtMainQueueDriver() override;
    QtMainQueueDriver(const QtMainQueueDriver&) = delete;
    QtMainQueueDriver& operator=(const QtMainQueueDriver&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(std::chrono::duration<double> delay, std::function<void()> work) override;
    Clock::time_point now() const override;
    bool isDriverThread() const override;

private:
    QPointer<QObject> context_;
};

}  // namespace appkit
