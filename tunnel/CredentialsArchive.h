#pragma once

// The "credentials" keyed archive of the provider configuration: a dictionary
// with "username" and "password" texts, decoded admitting dictionaries and
// strings only.

#include <optional>

#include "EngineCredentials.h"
#include "foundation/Value.h"

namespace korvex {

std::optional<EngineCredentials> decodeCredentialsArchive(const foundation::Data& archive);

}  // namespace korvex
