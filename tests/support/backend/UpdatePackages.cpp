#include "support/backend/UpdatePackages.h"

#include "codesign/Signer.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace support {

namespace {

std::string signatureOf(const std::string& bytes, const codesign::DevelopmentChain& chain) {
    static std::atomic<int> counter{0};
    const auto folder = std::filesystem::temp_directory_path() /
                        ("korvex-update-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(folder);
    const auto file = folder / "KorvexVPN.deb";
    std::ofstream(file, std::ios::binary) << bytes;
    if (!codesign::Signer::sign(file, chain)) throw std::runtime_error("the test package could not be signed");
    std::ifstream in(codesign::Signer::signaturePath(file), std::ios::binary);
    std::stringstream signature;
    signature << in.rdbuf();
    std::filesystem::remove_all(folder);
    return signature.str();
}

}  // namespace

UpdatePackage makeUpdatePackage(const codesign::DevelopmentChain& release, PackageSigning signing, std::size_t size) {
    UpdatePackage package;
    package.bytes.reserve(size);
    for (std::size_t i = 0; package.bytes.size() < size; ++i) package.bytes += static_cast<char>('a' + i % 26);
    switch (signing) {
        case PackageSigning::Signed: package.signature = signatureOf(package.bytes, release); break;
        case PackageSigning::OtherSigner:
            package.signature = signatureOf(package.bytes, codesign::DevelopmentChain::generate("Someone Else"));
            break;
        case PackageSigning::Tampered: package.signature = signatureOf(package.bytes + "!", release); break;
        case PackageSigning::Unsigned: break;
    }
    return package;
}

void serveUpdatePackage(LocalBackend& backend, const std::string& path, const UpdatePackage& package,
                        std::size_t chunkSize, std::chrono::milliseconds interval) {
    backend.script(path, {ScriptedResponse{.status = 200,
                                           .headers = {{"Content-Disposition", "attachment; filename=\"KorvexVPN.deb\""}},
                                           .body = package.bytes,
                                           .contentType = "application/vnd.debian.binary-package",
                                           .chunkSize = chunkSize,
                                           .chunkInterval = interval}});
    if (package.signature)
        backend.script(path + ".sig", {ScriptedResponse{.status = 200,
                                                        .body = *package.signature,
                                                        .contentType = "application/pkcs7-signature"}});
}

}  // namespace support
