#pragma once

// A test whose prerequisite (root, a program, a bus, a locale) this machine lacks
// skips; under CI=true, where every prerequisite is installed, the same gap fails
// it, so CI never counts a test it did not run. The one place that rule is spelled.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace foundation::prerequisite {

inline bool requiredByCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace foundation::prerequisite

// Ends the current test (or fixture set-up) for want of `reason`: a failure under CI, a skip elsewhere.
#define KORVEX_PREREQUISITE_MISSING(reason)                                           \
    do {                                                                              \
        if (::foundation::prerequisite::requiredByCi())                               \
            FAIL() << "missing under CI=true: " << reason;                            \
        GTEST_SKIP() << reason;                                                       \
    } while (false)
