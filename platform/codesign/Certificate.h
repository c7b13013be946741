#pragma once

// One certificate of a signature's chain, kept as its DER bytes: two
// certificates are equal when their encodings are.

#include <cstdint>
#include <string>
#include <vector>

namespace codesign {

struct Certificate {
    std::vector<std::uint8_t> der;

    std::string subject() const;
    // A leaf of a development chain (see DevelopmentChain::Kind).
    bool development() const;
    friend bool operator==(const Certificate&, const Certificate&) = default;
};

using CertificateList = std::vector<Certificate>;

}  // namespace codesign
