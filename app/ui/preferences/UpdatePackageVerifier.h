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
    enum Code : std::int64_t {
        noPinnedChain = 1,
        missingSignature = 2,
        badSignature = 3,
        otherSigner = 4,
        unreadable = 5,
        notNewer = 6,
    };

    explicit UpdatePackageVerifier(codesign::CertificateList pinnedChain);
    // The PEM certificates of a file, in order; an empty list when it cannot be read.
    static codesign::CertificateList readChain(const std::filesystem::path& pemFile);

    foundation::Expected<void> verify(const std::filesystem::path& package, std::string_view signature) const;

    // Moves a download into a folder of its own that only this user may
    // enter, so what is verified is what is opened; the download is gone
    // either way. The copy's path, inside that folder.
    static foundation::Expected<std::filesystem::path> privateCopy(const std::filesystem::path& download);
    // The version a Debian package's control file gives.
    static foundation::Expected<std::string> packageVersion(const std::filesystem::path& package);
    // Whether a package version is newer than the running app's, as dpkg orders them.
    static bool newer(const std::string& package, const std::string& running);

private:
    codesign::CertificateList pinned_;
};

}  // namespace korvex
