/*
 * Packs a failure's code, description and fatal flag into one foundation::Error and reads the flag
 * back.
 */
#include "openvpn/EngineError.h"

namespace korvex {

foundation::Error engineError(EngineErrorCode code, std::string_view description, bool fatal,
                              std::string_view message) {
    foundation::Dictionary info;
    info[std::string(foundation::LocalizedDescriptionKey)] = std::string(description);
    info[std::string(EngineErrorFatalKey)] = fatal;
    // Left out when empty, so a present key means there is a text.
    if (!message.empty()) info[std::string(EngineErrorMessageKey)] = std::string(message);
    return foundation::Error(std::string(EngineErrorDomain), static_cast<int>(code), std::move(info));
}

foundation::Error configurationFailureError() {
    return foundation::Error(std::string(EngineErrorDomain), static_cast<int>(EngineErrorCode::configurationFailure));
}

bool isFatal(const foundation::Error& error) {
    auto it = error.userInfo.find(EngineErrorFatalKey);
    // A missing flag, or a value toBool() cannot turn into one, counts as not fatal;
    // configurationFailureError() therefore reads as not fatal.
    return it != error.userInfo.end() && it->second.toBool().value_or(false);
}

}  // namespace korvex
