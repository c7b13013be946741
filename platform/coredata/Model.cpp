/*
 * Turns a JSON description into a checked list of entities with typed attributes. load reads the
 * file and hands its text to fromJson, which stops at the first fault with an InvalidModel error,
 * so a caller never gets a half-built model. The lookups by name then serve those who hold the
 * model.
 */
#include "Model.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace coredata {

namespace {

// Identifiers become SQL table and column names, which cannot be bound as
// parameters; only plain names are accepted, and the store quotes them too.
bool isPlainIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    // Compares ASCII ranges directly, so the result does not depend on the locale.
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(name.front())) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    // Names starting with "Z_" are refused even though their characters are allowed: "Z_PK" fails,
    // "Zone" passes.
    return !name.starts_with("Z_");
}

// The match is exact, so "String" is refused. On false, type keeps its earlier value.
bool parseType(std::string_view text, AttributeType& type) {
    static constexpr std::pair<std::string_view, AttributeType> kinds[] = {
        {"string", AttributeType::String},   {"integer64", AttributeType::Integer64},
        {"double", AttributeType::Double},   {"boolean", AttributeType::Boolean},
        {"date", AttributeType::Date},
    };
    for (auto [name, kind] : kinds)
        if (name == text) {
            type = kind;
            return true;
        }
    return false;
}

}  // namespace

foundation::Error makeError(ErrorCode code, std::string_view description) {
    return foundation::Error(std::string(ErrorDomain), static_cast<std::int64_t>(code), description);
}

// The pointer leads into the attributes vector: it is valid only while the entity lives and the
// vector is not changed. Null means no such name.
const Attribute* Entity::attribute(std::string_view wanted) const {
    for (const auto& a : attributes)
        if (a.name == wanted) return &a;
    return nullptr;
}

// As with attributes, the pointer leads into this model's own vector and must not outlive it.
const Entity* Model::entity(std::string_view wanted) const {
    for (const auto& e : entities)
        if (e.name == wanted) return &e;
    return nullptr;
}

foundation::Expected<Model> Model::fromJson(std::string_view text) {
    auto invalid = [](std::string_view why) {
        return foundation::fail(makeError(ErrorCode::InvalidModel, fmt::format("Invalid data model: {}", why)));
    };
    // The last argument turns exceptions off; malformed text gives a discarded value instead,
    // checked next.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return invalid("not a JSON object");
    Model model;
    auto version = json.find("version");
    // The type is tested before get, which would throw on a string. 0 and 1.0 are both refused,
    // the latter being a floating-point number in JSON.
    if (version == json.end() || !version->is_number_integer() || version->get<std::int64_t>() < 1)
        return invalid("version must be a positive integer");
    model.version = version->get<std::int64_t>();
    auto entities = json.find("entities");
    if (entities == json.end() || !entities->is_array()) return invalid("entities must be an array");
    std::set<std::string> entityNames;
    for (const auto& e : *entities) {
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string())
            return invalid("an entity needs a name");
        Entity entity{e["name"].get<std::string>(), {}};
        // insert returns false in second for a name already in the set, so one test catches
        // repeats as well.
        if (!isPlainIdentifier(entity.name) || !entityNames.insert(entity.name).second)
            return invalid(fmt::format("bad or repeated entity name '{}'", entity.name));
        auto attributes = e.find("attributes");
        // The array must be there but may be empty.
        if (attributes == e.end() || !attributes->is_array())
            return invalid(fmt::format("entity {} needs attributes", entity.name));
        // A fresh set for each entity, so two entities may use the same attribute name.
        std::set<std::string> names;
        for (const auto& a : *attributes) {
            if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("type") ||
                !a["type"].is_string())
                return invalid(fmt::format("an attribute of {} needs a name and a type", entity.name));
            // String is only a placeholder: parseType below replaces it, or the whole model is
            // refused.
            Attribute attribute{a["name"].get<std::string>(), AttributeType::String};
            if (!isPlainIdentifier(attribute.name) || !names.insert(attribute.name).second)
                return invalid(fmt::format("bad or repeated attribute name '{}'", attribute.name));
            if (!parseType(a["type"].get<std::string>(), attribute.type))
                return invalid(fmt::format("unknown type of {}.{}", entity.name, attribute.name));
            entity.attributes.push_back(std::move(attribute));
        }
        model.entities.push_back(std::move(entity));
    }
    return model;
}

// An empty file opens well but fails in fromJson, as empty text is not JSON.
foundation::Expected<Model> Model::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return foundation::fail(makeError(ErrorCode::InvalidModel, fmt::format("No data model at {}", path)));
    std::ostringstream text;
    text << in.rdbuf();
    return fromJson(text.str());
}

}  // namespace coredata
