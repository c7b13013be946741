#pragma once

#include "foundation/DispatchQueue.h"

#include <QPointer>

#include <functional>
#include <utility>

namespace korvex {

// Runs the work for a controller on the main queue: at once when already there, else
// later, and then only while the controller still exists.
template <typename Controller, typename Work>
void onMainQueue(Controller* controller, Work work) {
    QPointer<Controller> self(controller);
    if (foundation::DispatchQueue::isMainThread()) {
        work(*controller);
        return;
    }
    foundation::DispatchQueue::main().async([self, work = std::move(work)]() mutable {
        if (self) {
            work(*self);
        }
    });
}

}  // namespace korvex
