#pragma once

#include "codesign/Certificate.h"
#include "foundation/Error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace korvex {

// Decides whether a downloaded installer package may be opened: its detached signature must
// cover exactly the file's bytes and carry the release chain pinned in configuration,
// certificate by certificate. Without a pinned chain nothing is ever accepted.
class UpdatePackageVerifier final {
public:
    static constexpr std::string_view errorDomain = "KorvexVPNUpdate";
    enum Code : std::int64_t { noPinnedChain = 1, missingSignature = 2, badSignature = 3, otherSigner = 4, unreadable = 5 };

    explicit UpdatePackageVerifier(codesign::CertificateList pinnedChain);
    // The PEM certificates of a file, in order; an empty list when it cannot be read.
    static codesign::CertificateList readChain(const std::filesystem::path& pemFile);

    foundation::Expected<void> verify(const std::filesystem::path& package, std::string_view signature) const;

private:
    codesign::CertificateList pinned_;
};

}  // namespace korvex
