/*
 * Turns OpenSSL's per-thread error queue into error values, putting the reason into both the
 * description and the user info.
 */
#include "CryptoError.h"

#include <openssl/err.h>

namespace crypto {

// Keeps reading after the first error has been formatted, because entries left behind would show
// up as the cause of the next failure.
std::string drainOpensslErrors() {
    std::string text;
    unsigned long code = 0;
    // The first queued error is the cause; later ones only add context.
    while ((code = ERR_get_error()) != 0) {
        if (text.empty()) {
            char buffer[256];
            ERR_error_string_n(code, buffer, sizeof buffer);
            text = buffer;
        }
    }
    return text;
}

foundation::Error opensslError(ErrorCode code, std::string_view what) {
    std::string detail = drainOpensslErrors();
    std::string description(what);
    if (!detail.empty()) description += ": " + detail;
    foundation::Error error(std::string(ErrorDomain), static_cast<std::int64_t>(code), description);
    if (!detail.empty()) error.userInfo.emplace(std::string(OpensslReasonKey), detail);
    return error;
}

}  // namespace crypto
