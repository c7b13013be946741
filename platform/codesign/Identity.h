#pragma once

// The program identity a signature names. The services serve only the
// identities they list; a signature that names none is never admitted.

#include <string>
#include <string_view>
#include <vector>

#include "codesign/Certificate.h"

namespace codesign::identity {

// The app: the one program the services serve.
inline constexpr std::string_view app = "com.korvexvpn.KorvexVPN";
// Programs made to exercise the services (system tests, benchmarks): served
// only where the service itself is signed with a development chain.
inline constexpr std::string_view test = "com.korvexvpn.test";

// Letters, digits, '.', '-' and '_', at most 128 of them.
bool wellFormed(std::string_view identity);

// Whether a client naming `identity`, signed with the same chain as a service
// whose own chain is `own`, is one of `listed` (plus the test identity when
// `own` is a development chain).
bool admitted(std::string_view identity, const std::vector<std::string>& listed, const CertificateList& own);

}  // namespace codesign::identity
