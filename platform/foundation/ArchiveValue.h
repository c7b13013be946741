#pragma once

// What a keyed archive holds: nil, the property-list scalars, arrays,
// dictionaries with text keys, errors and objects of named classes whose
// fields are archive values themselves.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Error.h"
#include "Value.h"

namespace foundation {

class ArchiveValue;
using ArchiveArray = std::vector<ArchiveValue>;
using ArchiveDictionary = std::map<std::string, ArchiveValue, std::less<>>;

// Class names as archives spell them, for allow-lists and objects.
namespace archiveclass {
inline constexpr std::string_view array = "NSArray";
inline constexpr std::string_view dictionary = "NSDictionary";
inline constexpr std::string_view string = "NSString";
inline constexpr std::string_view number = "NSNumber";
inline constexpr std::string_view data = "NSData";
inline constexpr std::string_view date = "NSDate";
inline constexpr std::string_view error = "NSError";
}  // namespace archiveclass

// An object of a class of our own. Scalar fields (bool, integer, real) are
// stored inline in the object, as the platform's encodeBool and friends do;
// every other field is a reference to an archived object.
struct ArchivedObject {
    std::string className;
    // The class chain, most derived first; empty means {className, "NSObject"}.
    std::vector<std::string> classes;
    ArchiveDictionary fields;

    const ArchiveValue* field(std::string_view name) const;
    friend bool operator==(const ArchivedObject&, const ArchivedObject&);
};

class ArchiveValue {
public:
    enum class Type { Nil, Bool, Integer, Real, Text, Data, Date, Array, Dictionary, Error, Object };

    ArchiveValue() = default;
    ArchiveValue(std::nullptr_t) {}
    ArchiveValue(bool b) : storage_(b) {}
    ArchiveValue(int i) : storage_(std::int64_t{i}) {}
    ArchiveValue(long i) : storage_(std::int64_t{i}) {}
    ArchiveValue(long long i) : storage_(std::int64_t{i}) {}
    ArchiveValue(unsigned i) : storage_(std::int64_t{i}) {}
    ArchiveValue(unsigned long i) : storage_(static_cast<std::int64_t>(i)) {}
    ArchiveValue(unsigned long long i) : storage_(static_cast<std::int64_t>(i)) {}
    ArchiveValue(double d) : storage_(d) {}
    ArchiveValue(const char* s) : storage_(std::string(s)) {}
    ArchiveValue(std::string s) : storage_(std::move(s)) {}
    ArchiveValue(std::string_view s) : storage_(std::string(s)) {}
    ArchiveValue(foundation::Data d) : storage_(std::move(d)) {}
    ArchiveValue(foundation::Date d) : storage_(d) {}
    ArchiveValue(ArchiveArray a) : storage_(std::move(a)) {}
    ArchiveValue(ArchiveDictionary d) : storage_(std::move(d)) {}
    ArchiveValue(foundation::Error e) : storage_(std::move(e)) {}
    ArchiveValue(ArchivedObject o) : storage_(std::move(o)) {}
    // A property-list value maps one to one (null becomes nil).
    ArchiveValue(const Value& value);
    ArchiveValue(const foundation::Array& array) : ArchiveValue(Value(array)) {}
    ArchiveValue(const foundation::Dictionary& dictionary) : ArchiveValue(Value(dictionary)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNil() const { return type() == Type::Nil; }

    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toReal() const;  // integers widen
    const std::string* toText() const;
    const foundation::Data* toData() const;
    std::optional<foundation::Date> toDate() const;
    const ArchiveArray* toArray() const;
    const ArchiveDictionary* toDictionary() const;
    const foundation::Error* toError() const;
    const ArchivedObject* toObject() const;

    // The same tree as a property-list value; absent when it holds an error
    // or an object.
    std::optional<Value> toValue() const;

    friend bool operator==(const ArchiveValue&, const ArchiveValue&) = default;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, foundation::Data,
                 foundation::Date, ArchiveArray, ArchiveDictionary, foundation::Error,
                 ArchivedObject>
        storage_;
};

}  // namespace foundation
