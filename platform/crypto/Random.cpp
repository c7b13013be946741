/*
 * Fills a buffer with random bytes from OpenSSL and reports a failure as an error, never as a
 * partly filled buffer.
 */
#include "Random.h"

#include <openssl/rand.h>

#include <climits>

#include "CryptoError.h"

namespace crypto {

foundation::Expected<foundation::Data> randomBytes(std::size_t count) {
    // RAND_bytes takes an int, so a larger count is refused before memory is allocated.
    if (count > static_cast<std::size_t>(INT_MAX))
        return foundation::fail(foundation::Error(std::string(ErrorDomain),
                                                  static_cast<std::int64_t>(ErrorCode::InvalidArgument),
                                                  "too many random bytes requested"));
    foundation::Data bytes(count);
    // A count of zero succeeds with empty data and does not touch the generator.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        return foundation::fail(opensslError(ErrorCode::RandomFailed, "random generator failed"));
    return bytes;
}

}  // namespace crypto
