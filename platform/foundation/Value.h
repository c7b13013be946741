#pragma once

// A property-list value: what defaults, user info, archives and app messages
// carry. Copyable; a dictionary keeps its keys sorted.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace foundation {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;

// Seconds since 1970-01-01 UTC.
struct Date {
    double secondsSince1970 = 0;

    static Date now();
    std::chrono::system_clock::time_point timePoint() const;
    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, Text, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(std::int64_t{i}) {}
    Value(unsigned i) : storage_(std::int64_t{i}) {}
    Value(long i) : storage_(std::int64_t{i}) {}
    Value(long long i) : storage_(std::int64_t{i}) {}
    Value(unsigned long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(double d) : storage_(d) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    Value(foundation::Data d) : storage_(std::move(d)) {}
    Value(foundation::Date d) : storage_(d) {}
    Value(foundation::Array a) : storage_(std::move(a)) {}
    Value(foundation::Dictionary d) : storage_(std::move(d)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Exact-kind accessors: absent when the value is of another kind.
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toReal() const;  // integers widen to real
    const std::string* toText() const;
    const foundation::Data* toData() const;
    std::optional<foundation::Date> toDate() const;
    const foundation::Array* toArray() const;
    const foundation::Dictionary* toDictionary() const;
    foundation::Array* toArray();
    foundation::Dictionary* toDictionary();

    // Dictionary member, or nullptr when this is no dictionary or the key is missing.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, foundation::Data,
                 foundation::Date, foundation::Array, foundation::Dictionary>
        storage_;
};

const char* typeName(Value::Type type);

}  // namespace foundation
