#pragma once

// The fresh random challenge a root service sends once a client has passed
// its check; the client's first message carries it back.

#include "foundation/Value.h"

namespace xpc::challenge {

inline constexpr std::size_t size = 32;

// Empty when the system gives no random bytes.
foundation::Data fresh();
// Equal and non-empty, compared without an early exit.
bool matches(const foundation::Data& answer, const foundation::Data& challenge);

}  // namespace xpc::challenge
