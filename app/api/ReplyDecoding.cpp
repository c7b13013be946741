/*
 * Parses reply bytes with the library's exceptions off and turns a discarded result into the
 * decoder's own error.
 */
#include "api/ReplyDecoding.h"

namespace korvex::decoding {

nlohmann::json parse(std::string_view bytes) {
    auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded()) throw DecodingError::corrupted(bytes.empty() ? "empty data" : "malformed JSON");
    return value;
}

}  // namespace korvex::decoding
