#pragma once

// A signing chain the build makes for itself: a root, an intermediate and a
// leaf, each with its key. Signatures made with it carry the three
// certificates. A development chain's leaf says so; the services then also
// serve the test identity (see Identity.h). A release chain's does not.

#include <filesystem>
#include <memory>
#include <string>

#include "codesign/Certificate.h"
#include "foundation/Error.h"

namespace codesign {

class DevelopmentChain final {
public:
    enum class Kind { development, release };

    // A fresh chain; the names go into the certificates' common names.
    static DevelopmentChain generate(const std::string& name, Kind kind = Kind::development);
    static foundation::Expected<DevelopmentChain> load(const std::filesystem::path& directory);

    // Same root, a new intermediate and leaf under it.
    DevelopmentChain withNewIntermediate(const std::string& name) const;

    // root.pem, intermediate.pem, leaf.pem and their keys (mode 0600).
    foundation::Expected<void> save(const std::filesystem::path& directory) const;

    // Leaf first, root last.
    CertificateList certificates() const;

    struct Part;

private:
    DevelopmentChain() = default;
    std::shared_ptr<const Part> root_, intermediate_, leaf_;
    Kind kind_ = Kind::development;

    friend class Signer;
};

}  // namespace codesign
