/*
 * Builds the errors for failed decoding and turns them into the platform's error value; a missing
 * key has its own code, while a wrong type and broken JSON share one.
 */
#include "api/DecodingError.h"

namespace korvex {

DecodingError DecodingError::keyNotFound(std::string_view key) {
    return {valueNotFound, "No value associated with key \"" + std::string(key) + "\"."};
}

DecodingError DecodingError::typeMismatch(std::string_view key, std::string_view expected) {
    return {dataCorrupted, "Expected to decode " + std::string(expected) + " for key \"" + std::string(key) +
                               "\" but found something else."};
}

DecodingError DecodingError::corrupted(std::string_view what) {
    return {dataCorrupted, "The given data was not valid JSON: " + std::string(what)};
}

foundation::Error DecodingError::error() const {
    // A code other than valueNotFound gets the format text, so a type mismatch and invalid JSON
    // have the same description and differ only in the debug text.
    const std::string description = code_ == valueNotFound
                                        ? "The data couldn't be read because it is missing."
                                        : "The data couldn't be read because it isn't in the correct format.";
    foundation::Error result(std::string(CocoaErrorDomain), code_, description);
    result.userInfo["NSDebugDescription"] = foundation::Value(std::string(what()));
    return result;
}

}  // namespace korvex
