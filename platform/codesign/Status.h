#pragma once

// Status codes of the code-signing calls and the system's message for each.

#include <string>

namespace codesign {

enum class Status : int {
    ok = 0,
    unsigned_ = -67062,
    signatureFailed = -67061,
    signatureInvalid = -67066,
    noSuchCode = -67065,
    staticCodeChanged = -67034,
    processTraced = -67040,
    libraryPreloaded = -67041,
    foreignCode = -67042,
};

// The message for a status; an errno value (positive) gives strerror's text.
std::string errorMessage(int status);

}  // namespace codesign
