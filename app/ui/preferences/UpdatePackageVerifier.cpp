/*
 * Takes a downloaded package through the checks that come before opening it. privateCopy is meant
 * to run first, so that verify and packageVersion read a file in a folder closed to other users;
 * newer then compares the version found with the running one. Failures come back as errors in one
 * domain, with a code for the kind of refusal.
 */
#include "preferences/UpdatePackageVerifier.h"

#include "codesign/CodeSigningCheck.h"
#include "codesign/Signature.h"
#include "foundation/Process.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace korvex {

namespace {
foundation::Error failure(UpdatePackageVerifier::Code code, std::string message) {
    return foundation::Error(std::string(UpdatePackageVerifier::errorDomain), code, std::move(message));
}
}  // namespace

UpdatePackageVerifier::UpdatePackageVerifier(codesign::CertificateList pinnedChain) : pinned_(std::move(pinnedChain)) {}

codesign::CertificateList UpdatePackageVerifier::readChain(const std::filesystem::path& pemFile) {
    codesign::CertificateList chain;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pemFile.c_str(), "rb"), &std::fclose);
    if (!file) return chain;
    // Reading stops at the end of the file or at the first certificate that fails to parse; those
    // read before it are kept.
    while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        // With a null output pointer OpenSSL allocates the DER buffer itself, hence the
        // OPENSSL_free below.
        const int length = i2d_X509(certificate, &der);
        if (length > 0) chain.push_back({std::vector<std::uint8_t>(der, der + length)});
        OPENSSL_free(der);
        X509_free(certificate);
    }
    return chain;
}

foundation::Expected<void> UpdatePackageVerifier::verify(const std::filesystem::path& package,
                                                        std::string_view signature) const {
    // The cheap refusals come first, so the package is not even opened without a pinned chain and
    // a signature.
    if (pinned_.empty()) return foundation::fail(failure(noPinnedChain, "No release signing chain is configured."));
    if (signature.empty()) return foundation::fail(failure(missingSignature, "The update has no signature."));
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return foundation::fail(failure(unreadable, "The downloaded update cannot be read."));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size());
    const auto information = codesign::Signature::verifyFile(fd, bytes);
    ::close(fd);
    if (!information) return foundation::fail(failure(badSignature, "The update's signature is not valid."));
    // A valid signature only shows that the bytes match it; who signed is settled here. An ad hoc
    // signature names no signer and is refused outright.
    if (information->adHoc || !codesign::CodeSigningCheck::signingCertificatesEqual(information->certificates, pinned_))
        return foundation::fail(failure(otherSigner, "The update is not signed by the app's publisher."));
    return {};
}

foundation::Expected<std::filesystem::path> UpdatePackageVerifier::privateCopy(const std::filesystem::path& download) {
    std::error_code ignored;
    // O_NOFOLLOW refuses a symbolic link in place of the download, and O_NONBLOCK keeps the open
    // from hanging on a pipe.
    const int source = ::open(download.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The name goes at once, but the open descriptor still reads the data.
    std::filesystem::remove(download, ignored);
    struct stat st {};
    if (source < 0) return foundation::fail(failure(unreadable, "The downloaded update cannot be read."));
    std::string pattern = (download.parent_path() / "update-XXXXXX").string();
    // mkdtemp comes last, so a refused source leaves no folder behind. It writes the final name
    // into pattern and creates the folder for this user alone.
    if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode) || !::mkdtemp(pattern.data())) {
        ::close(source);
        return foundation::fail(failure(unreadable, "The downloaded update cannot be read."));
    }
    const std::filesystem::path copy = std::filesystem::path(pattern) / download.filename();
    const int target = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool copied = target >= 0;
    char buffer[1 << 16];
    for (ssize_t n; copied && (n = ::read(source, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        // A short write counts as failure, since a truncated copy must not go on.
        copied = n > 0 && ::write(target, buffer, static_cast<std::size_t>(n)) == n;
    }
    ::close(source);
    // close() stands first so that it runs even after a failed copy; its own error also spoils the
    // copy.
    if (target >= 0) copied = ::close(target) == 0 && copied;
    if (!copied) {
        std::filesystem::remove_all(pattern, ignored);
        return foundation::fail(failure(unreadable, "The downloaded update cannot be read."));
    }
    return copy;
}

foundation::Expected<std::string> UpdatePackageVerifier::packageVersion(const std::filesystem::path& package) {
    auto field = foundation::Process::run("/usr/bin/dpkg-deb", {"--field", package.string(), "Version"});
    std::string version = field && field->status == 0 ? field->standardOutput : std::string();
    while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
    // Output "1.4.2\n" has become "1.4.2" by now; whitespace left inside means it is not one
    // version.
    if (version.empty() || version.find_first_of(" \n\t") != std::string::npos)
        return foundation::fail(failure(unreadable, "The update's version cannot be read."));
    return version;
}

bool UpdatePackageVerifier::newer(const std::string& package, const std::string& running) {
    auto compared = foundation::Process::run("/usr/bin/dpkg", {"--compare-versions", package, "gt", running});
    // An equal version is not newer, and neither is one dpkg could not compare. With 2.9.0
    // running, 2.10.0 is newer, because dpkg compares digit runs as numbers.
    return compared && compared->status == 0;
}

}  // namespace korvex
