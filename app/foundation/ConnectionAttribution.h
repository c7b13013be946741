/*
 * Defines the enums that describe how a connect was started and converts them to and from text and
 * JSON. Each enum has a name table, and one pair of generic functions reads it in both directions.
 * The JSON overloads at the end only forward to shared helpers, so that nlohmann's
 * argument-dependent lookup finds one for each enum.
 */
#pragma once

// Where, how and by whom a connect was started. Raw values are the case names;
// reading from text is exact. In JSON each is a string; an unknown one fails
// the record that holds it.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace korvex {

// The numeric value of an enumerator is its index in the matching RawNames table. Adding, removing
// or moving one means changing the table the same way, its array size included.
enum class SelectedInterface {
    Recent, Favorite, SmartConnect, Search, Recommended, List, DedicatedIp, SwitchServer, Deeplink, Popup,
    Button, Support
};
enum class ConnectVia { SmartConnect, Country, City, DedicatedIp, Shortcut };
// None is an ordinary value written as the text "None", not a missing field.
enum class SelectedInterfaceScreen { Topbar, Dashboard, Location, ConnectionProtocol, Support, None };
enum class ConnectionInitiatedBy { AutoReconnect, AutoConnectOnLaunch, User };

// Left undefined on purpose of the lookup: an enum without its own specialization fails to compile
// instead of getting wrong names.
template <class E>
struct RawNames;

template <>
struct RawNames<SelectedInterface> {
    static constexpr std::array<std::string_view, 12> names{
        "Recent", "Favorite", "SmartConnect", "Search", "Recommended", "List",
        "DedicatedIp", "SwitchServer", "Deeplink", "Popup", "Button", "Support"};
};
template <>
struct RawNames<ConnectVia> {
    static constexpr std::array<std::string_view, 5> names{"SmartConnect", "Country", "City", "DedicatedIp",
                                                           "Shortcut"};
};
template <>
struct RawNames<SelectedInterfaceScreen> {
    static constexpr std::array<std::string_view, 6> names{"Topbar", "Dashboard", "Location",
                                                           "ConnectionProtocol", "Support", "None"};
};
template <>
struct RawNames<ConnectionInitiatedBy> {
    static constexpr std::array<std::string_view, 3> names{"AutoReconnect", "AutoConnectOnLaunch", "User"};
};

template <class E>
constexpr std::string_view rawValue(E value) {
    // The index is not checked, so value must be a declared enumerator. ConnectVia::City has the
    // value 2 and gives names[2], "City".
    return RawNames<E>::names[static_cast<std::size_t>(value)];
}

template <class E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    // The comparison is case-sensitive; "User" gives index 2 and so ConnectionInitiatedBy::User,
    // while "user" gives none.
    for (std::size_t i = 0; i < RawNames<E>::names.size(); ++i)
        if (RawNames<E>::names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// Json is a template parameter so that the same code serves both nlohmann::json and ordered_json.
template <class Json, class E>
void attributionToJson(Json& j, E value) {
    j = std::string(rawValue(value));
}

template <class E>
void attributionFromJson(const nlohmann::json& j, E& value) {
    // 302 is the number nlohmann itself uses for a value of the wrong type, so callers that catch
    // its exceptions handle both failures alike.
    if (!j.is_string()) throw nlohmann::json::type_error::create(302, "attribution is not a string", nullptr);
    auto parsed = fromRawValue<E>(j.get<std::string>());
    if (!parsed) throw nlohmann::json::type_error::create(302, "unknown attribution", nullptr);
    // Assigned only after both checks, so a failed read leaves the caller's value unchanged.
    value = *parsed;
}

template <class Json>
void to_json(Json& j, SelectedInterface v) {
    attributionToJson(j, v);
}
inline void from_json(const nlohmann::json& j, SelectedInterface& v) { attributionFromJson(j, v); }
template <class Json>
void to_json(Json& j, ConnectVia v) {
    attributionToJson(j, v);
}
inline void from_json(const nlohmann::json& j, ConnectVia& v) { attributionFromJson(j, v); }
template <class Json>
void to_json(Json& j, SelectedInterfaceScreen v) {
    attributionToJson(j, v);
}
inline void from_json(const nlohmann::json& j, SelectedInterfaceScreen& v) { attributionFromJson(j, v); }
template <class Json>
void to_json(Json& j, ConnectionInitiatedBy v) {
    attributionToJson(j, v);
}
inline void from_json(const nlohmann::json& j, ConnectionInitiatedBy& v) { attributionFromJson(j, v); }

}  // namespace korvex
