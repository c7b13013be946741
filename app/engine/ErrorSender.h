#pragma once

// The engine's error-reporting hook. Reporting has no effect: nothing is
// stored, logged or sent.

#include "foundation/Error.h"

namespace korvex {

class ErrorSender final {
public:
    void send(const foundation::Error&) const {}
};

}  // namespace korvex
