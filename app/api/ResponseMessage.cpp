/*
 * Reads a numeric code and a text from a reply, throwing if either is missing or null.
 */
#include "api/ResponseMessage.h"

#include <array>

#include "api/ReplyDecoding.h"

namespace korvex {

namespace {
// Has static lifetime, so the span from jsonKeys stays valid.
constexpr std::array<std::string_view, 2> messageKeys{"response_code", "message"};
}

ResponseMessage ResponseMessage::decode(const nlohmann::json& json) {
    return ResponseMessage{decoding::required<std::int64_t>(json, "response_code"),
                           decoding::required<std::string>(json, "message")};
}

std::span<const std::string_view> ResponseMessage::jsonKeys() { return messageKeys; }

}  // namespace korvex
