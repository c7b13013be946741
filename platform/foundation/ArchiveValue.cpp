#include "ArchiveValue.h"

namespace foundation {

const ArchiveValue* ArchivedObject::field(std::string_view name) const {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
}

bool operator==(const ArchivedObject& a, const ArchivedObject& b) {
    return a.className == b.className && a.classes == b.classes && a.fields == b.fields;
}

ArchiveValue::ArchiveValue(const Value& value) {
    switch (value.type()) {
        case Value::Type::Null: break;
        case Value::Type::Bool: storage_ = *value.toBool(); break;
        case Value::Type::Integer: storage_ = *value.toInteger(); break;
        case Value::Type::Real: storage_ = *value.toReal(); break;
        case Value::Type::Text: storage_ = *value.toText(); break;
        case Value::Type::Data: storage_ = *value.toData(); break;
        case Value::Type::Date: storage_ = *value.toDate(); break;
        case Value::Type::Array: {
            ArchiveArray array;
            array.reserve(value.toArray()->size());
            for (const Value& item : *value.toArray()) array.emplace_back(item);
            storage_ = std::move(array);
            break;
        }
        case Value::Type::Dictionary: {
            ArchiveDictionary dictionary;
            for (const auto& [key, item] : *value.toDictionary()) dictionary.emplace(key, item);
            storage_ = std::move(dictionary);
            break;
        }
    }
}

std::optional<bool> ArchiveValue::toBool() const {
    if (auto* b = std::get_if<bool>(&storage_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> ArchiveValue::toInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&storage_)) return *i;
    return std::nullopt;
}

std::optional<double> ArchiveValue::toReal() const {
    if (auto* d = std::get_if<double>(&storage_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*i);
    return std::nullopt;
}

const std::string* ArchiveValue::toText() const { return std::get_if<std::string>(&storage_); }
const Data* ArchiveValue::toData() const { return std::get_if<foundation::Data>(&storage_); }
const ArchiveArray* ArchiveValue::toArray() const { return std::get_if<ArchiveArray>(&storage_); }
const ArchiveDictionary* ArchiveValue::toDictionary() const {
    return std::get_if<ArchiveDictionary>(&storage_);
}
const Error* ArchiveValue::toError() const { return std::get_if<foundation::Error>(&storage_); }
const ArchivedObject* ArchiveValue::toObject() const { return std::get_if<ArchivedObject>(&storage_); }

std::optional<Date> ArchiveValue::toDate() const {
    if (auto* d = std::get_if<foundation::Date>(&storage_)) return *d;
    return std::nullopt;
}

std::optional<Value> ArchiveValue::toValue() const {
    switch (type()) {
        case Type::Nil: return Value();
        case Type::Bool: return Value(*toBool());
        case Type::Integer: return Value(*toInteger());
        case Type::Real: return Value(*toReal());
        case Type::Text: return Value(*toText());
        case Type::Data: return Value(*toData());
        case Type::Date: return Value(*toDate());
        case Type::Array: {
            Array array;
            for (const auto& item : *toArray()) {
                auto value = item.toValue();
                if (!value) return std::nullopt;
                array.push_back(std::move(*value));
            }
            return Value(std::move(array));
        }
        case Type::Dictionary: {
            Dictionary dictionary;
            for (const auto& [key, item] : *toDictionary()) {
                auto value = item.toValue();
                if (!value) return std::nullopt;
                dictionary.emplace(key, std::move(*value));
            }
            return Value(std::move(dictionary));
        }
        case Type::Error:
        case Type::Object: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace foundation
