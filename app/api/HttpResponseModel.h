#pragma once

// The bare reply {"body": X} of the routes read without envelope.

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "api/ReplyDecoding.h"

namespace korvex {

template <class X>
struct HttpResponseModel {
    X body;

    static HttpResponseModel decode(const nlohmann::json& json) {
        return HttpResponseModel{decoding::required<X>(json, "body")};
    }
    static std::span<const std::string_view> jsonKeys() {
        static constexpr std::array<std::string_view, 1> keys{"body"};
        return keys;
    }
};

}  // namespace korvex
