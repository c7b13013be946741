#pragma once

// A reply type that can stand in the backend's envelope: it decodes itself
// from JSON and declares its own JSON keys, so that an envelope body holding
// none of them counts as no body rather than a broken one.

#include <concepts>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace korvex {

template <class T>
concept EmptyObjectRepresentable = requires(const nlohmann::json& json) {
    { T::decode(json) } -> std::same_as<T>;
    { T::jsonKeys() } -> std::convertible_to<std::span<const std::string_view>>;
};

template <EmptyObjectRepresentable T>
bool holdsAnyKey(const nlohmann::json& object) {
    for (auto key : T::jsonKeys())
        if (object.contains(key)) return true;
    return false;
}

}  // namespace korvex
