#pragma once

#include <cstdint>
#include <span>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace crypto {

// AES-256-GCM in combined form: the ciphertext followed by the 16-byte tag.
// The key is 32 bytes; the IV may be any non-empty length (12 is GCM's native
// one, but peers may fix another).
struct AesGcm final {
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t tagSize = 16;

    static foundation::Expected<foundation::Data> seal(std::span<const std::uint8_t> key,
                                                       std::span<const std::uint8_t> iv,
                                                       std::span<const std::uint8_t> plaintext,
                                                       std::span<const std::uint8_t> aad = {});

    // Refuses (AuthenticationFailed) anything whose tag does not verify, and
    // then returns no plaintext at all.
    static foundation::Expected<foundation::Data> open(std::span<const std::uint8_t> key,
                                                       std::span<const std::uint8_t> iv,
                                                       std::span<const std::uint8_t> combined,
                                                       std::span<const std::uint8_t> aad = {});
};

}  // namespace crypto
