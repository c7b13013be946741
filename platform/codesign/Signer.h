#pragma once

// Writes the detached signature that sits beside an executable.

#include <filesystem>

#include <string_view>

#include "codesign/DevelopmentChain.h"
#include "codesign/Identity.h"
#include "foundation/Error.h"

namespace codesign {

class Signer final {
public:
    static std::filesystem::path signaturePath(const std::filesystem::path& executable);

    // A CMS signature over the executable's bytes carrying the whole chain
    // and, as a signed attribute, the program's identity. A program signed
    // without naming one is a test program.
    static foundation::Expected<void> sign(const std::filesystem::path& executable,
                                           const DevelopmentChain& chain,
                                           std::string_view identity = identity::test);
    // A digest of the executable's bytes with no certificate at all.
    static foundation::Expected<void> signAdHoc(const std::filesystem::path& executable);
};

}  // namespace codesign
