#pragma once

// The update packages the local backend can serve at the installer route, each with the
// detached signature it keeps beside it at the same path plus ".sig": one signed with the
// release chain, one signed by another chain, one whose signature covers other bytes, and
// one with no signature at all. Each is a Debian package that carries its version in its
// control file, as a real one does, and installs nothing but a documentation file.

#include "codesign/DevelopmentChain.h"
#include "support/backend/LocalBackend.h"

#include <cstddef>
#include <optional>
#include <string>

namespace support {

enum class PackageSigning { Signed, OtherSigner, Tampered, Unsigned };

struct UpdatePackage {
    std::string bytes;
    std::optional<std::string> signature;
};

// At least `size` bytes (the package is stored uncompressed, padded by its one file).
UpdatePackage makeUpdatePackage(const codesign::DevelopmentChain& release, PackageSigning signing,
                                std::size_t size = 48 * 1024, const std::string& version = "2.0.0");

// Queues the package (in chunks of chunkSize every interval, when given) and its signature.
void serveUpdatePackage(LocalBackend& backend, const std::string& path, const UpdatePackage& package,
                        std::size_t chunkSize = 0, std::chrono::milliseconds interval = std::chrono::milliseconds(0));

}  // namespace support
