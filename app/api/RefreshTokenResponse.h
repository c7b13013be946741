#pragma once

#include <nlohmann/json.hpp>

#include "api/AuthToken.h"
#include "api/ReplyDecoding.h"
#include "api/ResponseMessage.h"

namespace korvex {

// The reply of "/refresh/token"; both members are required.
struct RefreshTokenResponse {
    ResponseMessage header;
    AuthToken body;

    static RefreshTokenResponse decode(const nlohmann::json& json) {
        return RefreshTokenResponse{decoding::required<ResponseMessage>(json, "header"),
                                    decoding::required<AuthToken>(json, "body")};
    }
};

}  // namespace korvex
