/*
 * Converts between the program's Value tree and a libplist node tree, one recursive function for
 * each direction. decode() has PlistTree parse the bytes, then toValue() copies the nodes into
 * Values; encode() builds nodes with toNode(), then has the tree serialize itself in the requested
 * format. Both recursions start at depth 0 and stop at the first error, which travels up
 * unchanged, so a caller gets a whole result or none.
 */
#include "PropertyList.h"

#include <cmath>
#include <limits>

#include "PlistTree.h"

namespace foundation {
namespace {

// The depth check comes before the node is looked at, which bounds the recursion and so the stack.
// The root is at depth 0 and a value at depth 256 still passes: a number inside 256 arrays
// decodes, inside 257 it is refused.
Expected<Value> toValue(plist_t node, int depth) {
    if (depth > PropertyList::maximumDepth) return fail(propertyListReadError("nested too deep"));
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            // Built from pointer and length, so a NUL inside the text survives; a null pointer
            // gives an empty string whatever the length says.
            return Value(std::string(text ? text : "", text ? length : 0));
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
            return Value(bytes ? Data(begin, begin + length) : Data{});
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // The node counts seconds from the start of 2001, while Date counts from 1970; the
            // offset moves between the two, and toNode() subtracts it again.
            return Value(Date{sec + usec / 1e6 + referenceDateOffset});
        }
        case PLIST_UID: {
            std::uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            // Value has no type for a UID, hence the one-entry dictionary. toNode() does not turn
            // it back: it is written as an ordinary dictionary.
            return Value(Dictionary{{"CF$UID", Value(static_cast<std::int64_t>(uid))}});
        }
        case PLIST_ARRAY: {
            Array array;
            std::uint32_t count = plist_array_get_size(node);
            array.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                auto item = toValue(plist_array_get_item(node, i), depth + 1);
                if (!item) return item;
                array.push_back(std::move(*item));
            }
            return Value(std::move(array));
        }
        case PLIST_DICT: {
            Dictionary dictionary;
            // Starts out as a success. The callback can only return a bool, so an error from a
            // nested value is parked here and returned after the walk.
            Expected<Value> failure = Value();
            forEachEntry(node, [&](std::string name, plist_t item) {
                auto value = toValue(item, depth + 1);
                if (!value) {
                    failure = std::move(value);
                    return false;
                }
                dictionary.insert_or_assign(std::move(name), std::move(*value));
                return true;
            });
            if (!failure) return failure;
            return Value(std::move(dictionary));
        }
        default: return fail(propertyListReadError("unknown value"));
    }
}

// Builds the node for one value and, for containers, for everything below it. Each finished child
// is owned by its own PlistTree until release() hands it to the parent.
Expected<PlistTree> toNode(const Value& value, int depth) {
    if (depth > PropertyList::maximumDepth) return fail(propertyListWriteError("nested too deep"));
    switch (value.type()) {
        case Value::Type::Null: return fail(propertyListWriteError("null value"));
        case Value::Type::Bool: return PlistTree(plist_new_bool(*value.toBool() ? 1 : 0));
        case Value::Type::Integer:
            return PlistTree(plist_new_uint(static_cast<std::uint64_t>(*value.toInteger())));
        case Value::Type::Real: return PlistTree(plist_new_real(*value.toReal()));
        case Value::Type::Text: {
            const std::string& text = *value.toText();
            // plist_new_string() takes a C string and would silently cut the text at the first
            // NUL, so such text is refused; keys are checked below for the same reason.
            if (text.find('\0') != std::string::npos)
                return fail(propertyListWriteError("text with a NUL character"));
            return PlistTree(plist_new_string(text.c_str()));
        }
        case Value::Type::Data: {
            const Data& data = *value.toData();
            return PlistTree(
                plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
        }
        case Value::Type::Date: {
            double since2001 = value.toDate()->secondsSince1970 - referenceDateOffset;
            // Rounding down keeps the microseconds from going negative: -0.25 becomes second -1
            // plus 750000 microseconds.
            double whole = std::floor(since2001);
            // The range must be checked before the cast to 32 bits, which is undefined for values
            // that do not fit. NaN passes both comparisons, so isfinite() is what stops it.
            if (!std::isfinite(since2001) || whole < std::numeric_limits<std::int32_t>::min() ||
                whole > std::numeric_limits<std::int32_t>::max())
                return fail(propertyListWriteError("date out of range"));
            auto usec = static_cast<std::int32_t>(std::lround((since2001 - whole) * 1e6));
            auto sec = static_cast<std::int32_t>(whole);
            // Rounding can yield a full second: 0.9999999 gives 1000000 microseconds, carried to
            // second 1 and 0 microseconds. The carry is skipped at the largest second, where the
            // increment would overflow.
            if (usec >= 1'000'000 && sec < std::numeric_limits<std::int32_t>::max()) {
                ++sec;
                usec -= 1'000'000;
            }
            return PlistTree(plist_new_date(sec, usec));
        }
        case Value::Type::Array: {
            PlistTree array(plist_new_array());
            for (const Value& item : *value.toArray()) {
                auto node = toNode(item, depth + 1);
                if (!node) return node;
                // The array takes ownership of the item, so the PlistTree must let go of it or the
                // node would be freed twice.
                plist_array_append_item(array.get(), node->release());
            }
            return array;
        }
        case Value::Type::Dictionary: {
            PlistTree dictionary(plist_new_dict());
            for (const auto& [key, item] : *value.toDictionary()) {
                if (key.find('\0') != std::string::npos)
                    return fail(propertyListWriteError("key with a NUL character"));
                auto node = toNode(item, depth + 1);
                if (!node) return node;
                plist_dict_set_item(dictionary.get(), key.c_str(), node->release());
            }
            return dictionary;
        }
    }
    return fail(propertyListWriteError("unknown value"));
}

}  // namespace

Expected<Value> PropertyList::decode(std::span<const std::uint8_t> bytes) {
    auto tree = PlistTree::parse(bytes);
    if (!tree) return fail(tree.error());
    return toValue(tree->get(), 0);
}

Expected<Data> PropertyList::encode(const Value& value, PropertyListFormat format) {
    auto tree = toNode(value, 0);
    if (!tree) return fail(tree.error());
    return tree->serialize(format);
}

}  // namespace foundation
