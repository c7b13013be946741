#pragma once

// Reading a detached signature back: validity over the executable's bytes and
// the signing chain it carries.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "codesign/Certificate.h"

namespace codesign {

struct SigningInformation {
    bool adHoc = false;
    // The signer's chain, leaf first, each issuer after the certificate it issued.
    CertificateList certificates;
    // The program identity the signature names; empty when it names none.
    std::string identity;
};

class Signature final {
public:
    // The status (see Status.h) when the signature is malformed or does not
    // cover exactly these bytes.
    static std::expected<SigningInformation, int> verify(std::span<const std::uint8_t> executable,
                                                         std::span<const std::uint8_t> signature);
    // The same over an open file, read as a stream from its start, so the
    // executable is never held in memory whole.
    static std::expected<SigningInformation, int> verifyFile(int fd, std::span<const std::uint8_t> signature);
    // The chain the signature names for its one signer, read without the
    // executable: unproven, so it can only rule a signer out before the bytes
    // are hashed. Empty for a signature without a signer (ad hoc) or one that
    // does not parse.
    static CertificateList claimedChain(std::span<const std::uint8_t> signature);
};

}  // namespace codesign
