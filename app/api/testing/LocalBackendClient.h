#pragma once

// What tests need to talk to the local backend as the app does: keys, a client
// configuration that trusts the test authority, a fixed device, and a stored sign-in.

#include <optional>
#include <string>

#include "api/ApiConfiguration.h"
#include "api/NetworkingEnvironment.h"
#include "foundation/Value.h"
#include "foundation/UserDefaults.h"
#include "support/TestPki.h"
#include "support/backend/LocalBackend.h"

namespace korvex::testing {

// One authority per process: making keys is slow.
support::TestPki& testPki();

enum class IvCase { Lower, Upper };

// A fresh AES key and IV in hex; the RSA key of the VPN passwords is one per process.
support::BackendKeys makeBackendKeys(IvCase ivCase = IvCase::Lower);

// The gateway by its address, the other services by another name of the same server,
// so that the client does not take them for the gateway.
ApiConfiguration localBackendConfiguration(support::LocalBackend& backend, const support::BackendKeys& keys);

// A fixed test device in English with no VPN; logouts and events go nowhere.
NetworkingEnvironment testDeviceEnvironment();

// Signs in at the backend and stores its token set as the app would; without a creation
// date the stored set reads as one of unknown age.
support::IssuedTokens storeSignIn(support::LocalBackend& backend, foundation::UserDefaults& defaults,
                                  std::optional<foundation::Date> createdAt = foundation::Date::now());

}  // namespace korvex::testing
