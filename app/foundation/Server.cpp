/*
 * Converts a Server and its Shortcut to and from JSON and offers some of the server's fields by
 * key name. toJson and fromJson share their field names and must change together. Optional members
 * that are unset are left out on writing and may be absent on reading, while the core fields are
 * required. The nested servers list takes no part in either direction.
 */
#include "Server.h"

#include <random>

#include "JsonFields.h"

namespace korvex {

namespace {

using Shortcut = Server::Shortcut;

// Indexed by the numeric value of Shortcut::Type when writing and searched when reading, so the
// order must follow the enum.
constexpr std::array<std::string_view, 3> ShortcutTypeNames{"Shortcut", "Country", "Link"};

nlohmann::ordered_json colorToJson(const Shortcut::BackgroundColor& c) {
    return {{"red", c.red}, {"green", c.green}, {"blue", c.blue}};
}

Shortcut::BackgroundColor colorFromJson(const nlohmann::json& j) {
    return {json::real(json::required(j, "red"), "red"), json::real(json::required(j, "green"), "green"),
            json::real(json::required(j, "blue"), "blue")};
}

Shortcut::BackgroundColor randomPaletteColor() {
    const auto& palette = Shortcut::BackgroundColor::palette();
    std::random_device source;
    // Both bounds are inclusive, hence the minus one: nine colours give indexes 0 to 8.
    std::uniform_int_distribution<std::size_t> pick(0, palette.size() - 1);
    return palette[pick(source)];
}

nlohmann::ordered_json shortcutToJson(const Shortcut& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (s.url) j["url"] = *s.url;
    if (s.country) j["country"] = *s.country;
    if (s.id) j["id"] = *s.id;
    if (s.slug) j["slug"] = *s.slug;
    if (s.availableCountries) j["availableCountries"] = *s.availableCountries;
    // The type and the colour are written unconditionally, so a colour picked at random while
    // reading stays with the shortcut once it has been saved.
    j["type"] = ShortcutTypeNames[static_cast<std::size_t>(s.type)];
    if (s.consent) j["consent"] = *s.consent;
    j["color"] = colorToJson(s.color);
    return j;
}

Shortcut shortcutFromJson(const nlohmann::json& j) {
    Shortcut s;
    s.url = json::optionalText(j, "url");
    s.country = json::optionalText(j, "country");
    s.id = json::optionalInteger(j, "id");
    s.slug = json::optionalText(j, "slug");
    s.availableCountries = json::optionalText(j, "availableCountries");
    s.consent = json::optionalBoolean(j, "consent");
    // Without a type the shortcut keeps the one it was constructed with, but a text missing from
    // the table is an error.
    if (auto type = json::optionalText(j, "type")) {
        auto it = std::find(ShortcutTypeNames.begin(), ShortcutTypeNames.end(), *type);
        if (it == ShortcutTypeNames.end()) json::fail("unknown shortcut type");
        // The position found is the enum value: "Country" stands at index 1 and becomes the type
        // numbered 1.
        s.type = static_cast<Shortcut::Type>(it - ShortcutTypeNames.begin());
    }
    auto* color = json::optional(j, "color");
    // Reading the same JSON without a colour twice can give two different colours.
    s.color = color ? colorFromJson(*color) : randomPaletteColor();
    return s;
}

}  // namespace

ConnectVia connectViaFor(ServerType type) {
    switch (type) {
        case ServerType::Country: return ConnectVia::Country;
        case ServerType::City: return ConnectVia::City;
        case ServerType::FastestServer: return ConnectVia::SmartConnect;
        case ServerType::DedicatedIp: return ConnectVia::DedicatedIp;
        case ServerType::Shortcut: return ConnectVia::Shortcut;
    }
    // Reached only by a value outside the enumerators named above.
    return ConnectVia::SmartConnect;
}

// The range is checked before the cast: 4 converts, 5 and -1 give nullopt. A new ServerType needs
// a higher bound, or fromJson refuses servers of that type.
std::optional<ServerType> serverTypeFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<ServerType>(raw);
}

// Built at the first call and shared by later ones, so the returned reference stays valid until
// the program's static data is torn down.
const std::vector<Shortcut::BackgroundColor>& Shortcut::BackgroundColor::palette() {
    static const std::vector<BackgroundColor> colors = [] {
        const int rgb[9][3] = {{9, 69, 49},    {16, 120, 150}, {130, 147, 86}, {60, 100, 120}, {67, 171, 201},
                               {181, 198, 137}, {188, 161, 54}, {194, 87, 26},  {154, 38, 23}};
        std::vector<BackgroundColor> out;
        // Scales components from 0 to 255 down to 0 to 1, so 120 becomes about 0.47.
        for (const auto& c : rgb) out.push_back({c[0] / 255.0, c[1] / 255.0, c[2] / 255.0});
        return out;
    }();
    return colors;
}

Server::Server(std::string id, std::string name, ServerType type, std::string code)
    : id(std::move(id)), type(type), code(std::move(code)), name(std::move(name)) {}

// An unknown key gives an empty Value. The keys must stay in step with setValueForKey().
foundation::Value Server::valueForKey(std::string_view key) const {
    if (key == "code") return code;
    if (key == "name") return name;
    if (key == "latency") return static_cast<long long>(latency);
    if (key == "priority") return static_cast<long long>(priority);
    if (key == "favorite") return favorite;
    if (key == "p2p") return p2p;
    if (key == "quantumResistant") return quantumResistant;
    return {};
}

// Returns false and leaves the server unchanged when the key is unknown or the value does not
// convert to the field's type. Keys are grouped by that type, so a new one belongs in the group
// with the matching conversion.
bool Server::setValueForKey(std::string_view key, const foundation::Value& value) {
    if (key == "code" || key == "name") {
        if (!value.toText()) return false;
        (key == "code" ? code : name) = *value.toText();
        return true;
    }
    if (key == "latency" || key == "priority") {
        auto v = value.toInteger();
        if (!v) return false;
        (key == "latency" ? latency : priority) = *v;
        return true;
    }
    if (key == "favorite" || key == "p2p" || key == "quantumResistant") {
        auto v = value.toBool();
        if (!v) return false;
        (key == "favorite" ? favorite : key == "p2p" ? p2p : quantumResistant) = *v;
        return true;
    }
    return false;
}

nlohmann::ordered_json Server::toJson() const {
    // The server type is stored as its number, unlike a shortcut's type, which is stored by name.
    // Renumbering ServerType would change what saved servers mean.
    nlohmann::ordered_json j = {{"id", id},
                        {"type", static_cast<std::int64_t>(type)},
                        {"host", host},
                        {"code", code},
                        {"name", name},
                        {"latency", latency},
                        {"favorite", favorite},
                        {"p2p", p2p},
                        {"priority", priority},
                        {"ip", ip},
                        {"quantumResistant", quantumResistant}};
    // The first test covers an unset optional, the second one holding a null pointer; both leave
    // the key out.
    if (shortcut && *shortcut) j["shortcut"] = shortcutToJson(**shortcut);
    if (protocols) {
        auto list = nlohmann::ordered_json::array();
        for (auto p : *protocols) list.push_back(p.rawValue());
        j["protocols"] = std::move(list);
    }
    if (hosts) j["hosts"] = *hosts;
    return j;
}

Server Server::fromJson(const nlohmann::json& j) {
    auto id = json::requiredText(j, "id");
    auto ip = json::requiredText(j, "ip");
    auto host = json::requiredText(j, "host");
    auto type = serverTypeFromRaw(json::requiredInteger(j, "type"));
    // The next statement dereferences type, so this relies on json::fail not returning.
    if (!type) json::fail("unknown server type");
    Server server(id, json::requiredText(j, "name"), *type, json::requiredText(j, "code"));
    server.ip = std::move(ip);
    server.host = std::move(host);
    server.latency = json::requiredInteger(j, "latency");
    server.favorite = json::requiredBoolean(j, "favorite");
    // This field, priority and quantumResistant may be missing and then take a default, while a
    // missing latency or favorite is not replaced by one.
    server.p2p = json::optionalBoolean(j, "p2p").value_or(false);
    server.priority = json::optionalInteger(j, "priority").value_or(0);
    server.quantumResistant = json::optionalBoolean(j, "quantumResistant").value_or(false);
    if (auto* s = json::optional(j, "shortcut")) server.shortcut = std::make_shared<Shortcut>(shortcutFromJson(*s));
    if (auto* list = json::optional(j, "protocols")) {
        if (!list->is_array()) json::fail("protocols is not an array");
        std::vector<VPNProtocol> protocols;
        for (const auto& p : *list) {
            auto protocol = VPNProtocol::fromRawValue(json::integer(p, "protocols"));
            // A single raw value that no protocol has refuses the whole server instead of
            // shortening its list.
            if (!protocol) json::fail("unknown protocol");
            protocols.push_back(*protocol);
        }
        // An empty array gives an empty list, which differs from a missing key, where protocols
        // stays unset; toJson keeps that difference.
        server.protocols = std::move(protocols);
    }
    if (auto* list = json::optional(j, "hosts")) {
        if (!list->is_array()) json::fail("hosts is not an array");
        // The JSON library converts each element through the conversion defined for
        // DedicatedIPHost.
        server.hosts = list->get<std::vector<DedicatedIPHost>>();
    }
    return server;
}

}  // namespace korvex
