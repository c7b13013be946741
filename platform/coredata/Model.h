#pragma once

// The data model: entities with typed attributes and a version number. The
// store compares that version with the one it was last opened with and adds
// what a newer model brings (the stand-in for automatic migration).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"

namespace coredata {

inline constexpr std::string_view ErrorDomain = "coredata";

enum class ErrorCode : std::int64_t {
    InvalidModel = 1,
    UnknownEntity = 2,
    StoreOpenFailed = 3,
    StoreNewerThanModel = 4,
    IncompatibleStore = 5,
    SqlFailed = 6,
    NoStore = 7,
};

foundation::Error makeError(ErrorCode code, std::string_view description);

enum class AttributeType { String, Integer64, Double, Boolean, Date };

struct Attribute {
    std::string name;
    AttributeType type = AttributeType::String;
};

struct Entity {
    std::string name;
    std::vector<Attribute> attributes;

    const Attribute* attribute(std::string_view name) const;
};

struct Model {
    std::int64_t version = 1;
    std::vector<Entity> entities;

    const Entity* entity(std::string_view name) const;

    // {"version": n, "entities": [{"name": ..., "attributes": [{"name": ..., "type": ...}]}]}
    // with the types "string", "integer64", "double", "boolean", "date". Names
    // must be plain identifiers: they become table and column names.
    static foundation::Expected<Model> fromJson(std::string_view text);
    static foundation::Expected<Model> load(const std::string& path);
};

}  // namespace coredata
