#pragma once

// Where reachability comes from: the kernel's routes in the program, a
// scripted source in tests.

#include <functional>

#include "foundation/Error.h"

namespace net {

class ReachabilitySource {
public:
    using Handler = std::function<void(bool reachable)>;
    virtual ~ReachabilitySource() = default;
    // Reports the present state once and then each change, on a thread of the
    // source's own.
    virtual foundation::Expected<void> start(Handler handler) = 0;
    // No report follows once this returns.
    virtual void stop() = 0;
};

}  // namespace net
