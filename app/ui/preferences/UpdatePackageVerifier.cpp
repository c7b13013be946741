#include "preferences/UpdatePackageVerifier.h"

#include "codesign/CodeSigningCheck.h"
#include "codesign/Signature.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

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
    while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        if (length > 0) chain.push_back({std::vector<std::uint8_t>(der, der + length)});
        OPENSSL_free(der);
        X509_free(certificate);
    }
    return chain;
}

foundation::Expected<void> UpdatePackageVerifier::verify(const std::filesystem::path& package,
                                                        std::string_view signature) const {
    if (pinned_.empty()) return foundation::fail(failure(noPinnedChain, "No release signing chain is configured."));
    if (signature.empty()) return foundation::fail(failure(missingSignature, "The update has no signature."));
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return foundation::fail(failure(unreadable, "The downloaded update cannot be read."));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size());
    const auto information = codesign::Signature::verifyFile(fd, bytes);
    ::close(fd);
    if (!information) return foundation::fail(failure(badSignature, "The update's signature is not valid."));
    if (information->adHoc || !codesign::CodeSigningCheck::signingCertificatesEqual(information->certificates, pinned_))
        return foundation::fail(failure(otherSigner, "The update is not signed by the app's publisher."));
    return {};
}

}  // namespace korvex
