/*
 * Builds small Debian packages with dpkg-deb, signs them in one of several ways and queues them on
 * the local backend. makeUpdatePackage makes the package bytes first, because the signature is
 * derived from them. Building and signing work on real files in throwaway folders and hand back
 * only strings, so an UpdatePackage stays usable after its folders are gone. serveUpdatePackage
 * scripts the package and its signature as two separate responses.
 */
#include "support/backend/UpdatePackages.h"

#include "codesign/Signer.h"
#include "foundation/Process.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace support {

namespace {

// The process id keeps apart test programs running side by side, and the atomic counter keeps
// apart calls within one program, also from several threads. A folder left by an earlier process
// with the same id is emptied first.
std::filesystem::path freshFolder() {
    static std::atomic<int> counter{0};
    const auto folder = std::filesystem::temp_directory_path() /
                        ("korvex-update-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string signatureOf(const std::string& bytes, const codesign::DevelopmentChain& chain) {
    const auto folder = freshFolder();
    const auto file = folder / "KorvexVPN.deb";
    // The stream is a temporary that ends with this statement, so the bytes are flushed and the
    // file is closed before the signer reads it.
    std::ofstream(file, std::ios::binary) << bytes;
    if (!codesign::Signer::sign(file, chain)) throw std::runtime_error("the test package could not be signed");
    std::ifstream in(codesign::Signer::signaturePath(file), std::ios::binary);
    std::stringstream signature;
    signature << in.rdbuf();
    std::filesystem::remove_all(folder);
    return signature.str();
}

// A package of its own name, so installing it replaces nothing of the app's.
std::string debianPackage(const std::string& version, std::size_t size) {
    const auto folder = freshFolder();
    const auto root = folder / "root";
    const auto doc = root / "usr/share/doc/korvexvpn-update-sample";
    std::filesystem::create_directories(root / "DEBIAN");
    std::filesystem::create_directories(doc);
    std::ofstream(root / "DEBIAN/control") << "Package: korvexvpn-update-sample\n"
                                              "Version: " << version << "\n"
                                              "Architecture: all\n"
                                              "Maintainer: KorvexVPN <support@korvexvpn.test>\n"
                                              "Description: a sample of the KorvexVPN update road\n"
                                              " It installs this text and nothing else.\n";
    std::string padding;
    // Cycles through the alphabet: a size of 28 gives a to z followed by ab. This text alone
    // reaches the size, so the package around it is larger still.
    for (std::size_t i = 0; padding.size() < size; ++i) padding += static_cast<char>('a' + i % 26);
    std::ofstream(doc / "README", std::ios::binary) << padding;
    // dpkg-deb records the mode of this folder as that of the package's top directory, so it is
    // set here and not left to the umask.
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    const auto deb = folder / "package.deb";
    // The files are recorded as owned by root whoever runs the test, and without compression the
    // repetitive padding keeps its full size.
    auto built = foundation::Process::run("/usr/bin/dpkg-deb", {"--root-owner-group", "-Znone", "--build",
                                                                root.string(), deb.string()});
    if (!built || built->status != 0) throw std::runtime_error("the test package could not be built");
    std::ifstream in(deb, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove_all(folder);
    return bytes.str();
}

}  // namespace

UpdatePackage makeUpdatePackage(const codesign::DevelopmentChain& release, PackageSigning signing, std::size_t size,
                                const std::string& version) {
    UpdatePackage package;
    package.bytes = debianPackage(version, size);
    switch (signing) {
        case PackageSigning::Signed: package.signature = signatureOf(package.bytes, release); break;
        case PackageSigning::OtherSigner:
            package.signature = signatureOf(package.bytes, codesign::DevelopmentChain::generate("Someone Else"));
            break;
        // The right chain signs the bytes plus one character, so the signature itself is genuine
        // but does not match the package served with it.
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
    // For an unsigned package this call scripts nothing at the .sig path.
    if (package.signature)
        backend.script(path + ".sig", {ScriptedResponse{.status = 200,
                                                        .body = *package.signature,
                                                        .contentType = "application/pkcs7-signature"}});
}

}  // namespace support
