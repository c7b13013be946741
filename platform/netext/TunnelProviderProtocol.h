#pragma once

// The configuration a tunnel is started for: the provider configuration the
// client wrote, and which provider class runs it.

#include <optional>
#include <string>

#include "foundation/Value.h"

namespace netext {

struct TunnelProviderProtocol {
    std::string providerBundleIdentifier;
    std::string serverAddress;
    std::optional<foundation::Dictionary> providerConfiguration;
};

}  // namespace netext
