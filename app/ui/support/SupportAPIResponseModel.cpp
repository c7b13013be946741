/*
 * Turns the ticket route's JSON reply into optional fields, one for each key. jsonKeys repeats the
 * names decode reads, so a key added to one belongs in the other.
 */
#include "support/SupportAPIResponseModel.h"

#include <array>

#include "api/ReplyDecoding.h"

namespace korvex {

SupportAPIResponseModel SupportAPIResponseModel::decode(const nlohmann::json& json) {
    decoding::object(json, "SupportAPIResponseModel");
    SupportAPIResponseModel model;
    model.result = decoding::optional<std::string>(json, "result");
    model.id = decoding::optional<std::int64_t>(json, "id");
    model.tid = decoding::optional<std::string>(json, "tid");
    model.c = decoding::optional<std::string>(json, "c");
    return model;
}

std::span<const std::string_view> SupportAPIResponseModel::jsonKeys() {
    // Static storage keeps the returned span valid after the call.
    static constexpr std::array<std::string_view, 4> keys{"result", "id", "tid", "c"};
    return keys;
}

}  // namespace korvex
