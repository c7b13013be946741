/*
 * Draws the random bytes for a connection's handshake and compares the bytes that come back with
 * them.
 */
#include "xpc/Challenge.h"

#include <sys/random.h>

#include <cerrno>

namespace xpc::challenge {

foundation::Data fresh() {
    foundation::Data bytes(size);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        // getrandom can be interrupted or return fewer bytes than asked, so the loop goes on from
        // done until all 32 are filled.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

bool matches(const foundation::Data& answer, const foundation::Data& challenge) {
    if (answer.size() != challenge.size() || challenge.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < challenge.size(); ++i)
        difference |= static_cast<unsigned char>(answer[i] ^ challenge[i]);
    return difference == 0;
}

}  // namespace xpc::challenge
