/*
 * Implements the accessors over Value's variant and the conversions between Date and the system
 * clock. Each accessor asks the variant for one kind and reports absence instead of converting,
 * except that toReal also accepts integers.
 */
#include "Value.h"

namespace foundation {

Date Date::now() {
    using namespace std::chrono;
    // Keeps the fraction of a second.
    return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

std::chrono::system_clock::time_point Date::timePoint() const {
    using namespace std::chrono;
    // The cast truncates towards zero. Near 1.7e9 seconds a double steps by about 0.24
    // microseconds, so finer digits do not survive a round trip.
    return system_clock::time_point(
        duration_cast<system_clock::duration>(duration<double>(secondsSince1970)));
}

std::optional<bool> Value::toBool() const {
    if (auto* b = std::get_if<bool>(&storage_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Value::toInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&storage_)) return *i;
    return std::nullopt;
}

std::optional<double> Value::toReal() const {
    if (auto* d = std::get_if<double>(&storage_)) return *d;
    // Exact up to 2^53 in magnitude; larger integers may be rounded.
    if (auto* i = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*i);
    return std::nullopt;
}

// These pointers refer into the value itself and last only until it is reassigned or destroyed.
const std::string* Value::toText() const { return std::get_if<std::string>(&storage_); }
const Data* Value::toData() const { return std::get_if<Data>(&storage_); }
const Array* Value::toArray() const { return std::get_if<Array>(&storage_); }
const Dictionary* Value::toDictionary() const { return std::get_if<Dictionary>(&storage_); }
Array* Value::toArray() { return std::get_if<Array>(&storage_); }
Dictionary* Value::toDictionary() { return std::get_if<Dictionary>(&storage_); }

std::optional<Date> Value::toDate() const {
    if (auto* d = std::get_if<Date>(&storage_)) return *d;
    return std::nullopt;
}

// The map's transparent comparator lets the string_view be compared without building a
// std::string.
const Value* Value::find(std::string_view key) const {
    auto* dict = toDictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

const char* typeName(Value::Type type) {
    switch (type) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return "bool";
        case Value::Type::Integer: return "integer";
        case Value::Type::Real: return "real";
        case Value::Type::Text: return "text";
        case Value::Type::Data: return "data";
        case Value::Type::Date: return "date";
        case Value::Type::Array: return "array";
        case Value::Type::Dictionary: return "dictionary";
    }
    // Reached only by a number outside the enumerators.
    return "unknown";
}

}  // namespace foundation
