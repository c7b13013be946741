#pragma once

// The backend's reply envelope {"header": {"response_code", "message"},
// "body"}. A body that is absent, or an object holding none of the reply
// type's keys, is no body; a body that is not an object, or an object with
// some of the keys that still fails to decode, breaks the whole reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/ApiError.h"
#include "api/EmptyObjectRepresentable.h"
#include "api/ReplyDecoding.h"
#include "foundation/Error.h"

namespace korvex {

template <EmptyObjectRepresentable T>
struct ApiResponse {
    struct Header {
        std::int64_t responseCode = 0;
        std::string message;
    };

    Header header;
    std::optional<T> body;

    // Throws DecodingError, or the -1 error when a 200 carries no usable body.
    static foundation::Expected<T> decode(std::string_view bytes) {
        const auto json = decoding::parse(bytes);
        decoding::object(json, "envelope");
        auto headerIt = json.find("header");
        if (headerIt == json.end() || headerIt->is_null()) throw DecodingError::keyNotFound("header");
        decoding::object(*headerIt, "header");
        ApiResponse response;
        response.header.responseCode = decoding::required<std::int64_t>(*headerIt, "response_code");
        response.header.message = decoding::required<std::string>(*headerIt, "message");
        response.body = decodeBody(json);

        if (response.header.responseCode != 200)
            return foundation::fail(foundation::Error(std::string(ApiErrorDomain), response.header.responseCode,
                                                      response.header.message));
        if (!response.body) throw ApiBodyMissing{};
        return std::move(*response.body);
    }

private:
    static std::optional<T> decodeBody(const nlohmann::json& json) {
        auto it = json.find("body");
        if (it == json.end()) return std::nullopt;
        if (!it->is_object()) throw DecodingError::typeMismatch("body", "a dictionary");
        try {
            return T::decode(*it);
        } catch (const DecodingError&) {
            if (holdsAnyKey<T>(*it)) throw;
            return std::nullopt;
        }
    }
};

}  // namespace korvex
