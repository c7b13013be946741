#pragma once

#include <cstddef>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace crypto {

// Bytes from the operating system's cryptographically secure generator.
foundation::Expected<foundation::Data> randomBytes(std::size_t count);

}  // namespace crypto
