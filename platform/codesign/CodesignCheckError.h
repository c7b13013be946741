#pragma once

#include <string>

namespace codesign {

// The one error of a client check: the system's message for the failing step.
struct CodesignCheckError {
    std::string message;
};

}  // namespace codesign
