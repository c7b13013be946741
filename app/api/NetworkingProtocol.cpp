/*
 * Recognises a backend refusal by its header: a response_code of 1046 with a message becomes an
 * error with code 1046, while a reply of another shape gives nothing.
 */
#include "api/NetworkingProtocol.h"

namespace korvex {

std::optional<foundation::Error> NetworkingProtocol::backendRefusal(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    // With exceptions off, unparsable text yields a discarded value, which is not an object.
    if (!json.is_object() || json.contains("body")) return std::nullopt;
    auto header = json.find("header");
    if (header == json.end() || !header->is_object()) return std::nullopt;
    auto code = header->find("response_code");
    auto message = header->find("message");
    if (code == header->end() || !code->is_number_integer() || message == header->end() || !message->is_string())
        return std::nullopt;
    if (code->get<std::int64_t>() == 200) return std::nullopt;
    return foundation::Error(std::string(ApiErrorDomain), code->get<std::int64_t>(), message->get<std::string>());
}

}  // namespace korvex
