/*
 * Turns an ArchiveValue tree into a keyed archive by flattening it into one list of objects that
 * point to each other by index. archivedData runs a single Writer: encode walks the value
 * recursively and returns the index of its slot, then finishArchive wraps the list with the header
 * and the root reference. Containers reserve a slot, encode their members, then fill the slot
 * through finish. Equal texts and class descriptions are stored once and shared. A failure ends
 * the walk, and the half-filled list goes away with the Writer.
 */
#include "KeyedArchiver.h"

#include <map>
#include <string>

#include "KeyedUnarchiver.h"
#include "PlistTree.h"

namespace foundation {
namespace {

constexpr std::uint64_t archiveVersion = 100000;

Error archiveWriteError(std::string_view reason) { return propertyListWriteError(reason); }

// Text reaches libplist as a C string, which ends at the first NUL. Callers refuse such text,
// since the rest of it would be lost without notice.
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

class Writer final {
public:
    // Slot 0 holds the null marker, so index 0 stands for nil and the first real object gets index
    // 1.
    Writer() : objects_(plist_new_array()) {
        plist_array_append_item(objects_.get(), plist_new_string("$null"));
    }

    // Returns the slot index of the value. The root is at depth 0 and each nested value one
    // deeper; the limit is the reader's own constant and also bounds this recursion.
    Expected<std::uint64_t> encode(const ArchiveValue& value, int depth) {
        if (depth > KeyedUnarchiver::maximumDepth) return fail(archiveWriteError("nested too deep"));
        switch (value.type()) {
            case ArchiveValue::Type::Nil: return 0;
            case ArchiveValue::Type::Bool: return append(plist_new_bool(*value.toBool() ? 1 : 0));
            case ArchiveValue::Type::Integer:
                // Negative numbers travel as their two's-complement bits: -1 becomes
                // 18446744073709551615, which the reader casts back to -1.
                return append(plist_new_uint(static_cast<std::uint64_t>(*value.toInteger())));
            case ArchiveValue::Type::Real: return append(plist_new_real(*value.toReal()));
            case ArchiveValue::Type::Text: return text(*value.toText());
            case ArchiveValue::Type::Data: {
                const Data& data = *value.toData();
                return append(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
            }
            case ArchiveValue::Type::Date: {
                PlistTree object(plist_new_dict());
                // Stored relative to the platform's reference date, so a date exactly
                // referenceDateOffset seconds after 1970 is written as 0.
                plist_dict_set_item(object.get(), "NS.time",
                                    plist_new_real(value.toDate()->secondsSince1970 -
                                                   referenceDateOffset));
                return finish(reserve(), std::move(object), "NSDate", {});
            }
            case ArchiveValue::Type::Array: {
                // For an array holding only the text "a", the array takes slot 1, the text slot 2
                // and the class description slot 3; slot 1 is filled in last.
                std::uint64_t index = reserve();
                PlistTree refs(plist_new_array());
                for (const auto& item : *value.toArray()) {
                    auto ref = encode(item, depth + 1);
                    if (!ref) return ref;
                    plist_array_append_item(refs.get(), plist_new_uid(*ref));
                }
                PlistTree object(plist_new_dict());
                plist_dict_set_item(object.get(), "NS.objects", refs.release());
                return finish(index, std::move(object), "NSArray", {});
            }
            case ArchiveValue::Type::Dictionary: {
                std::uint64_t index = reserve();
                PlistTree keys(plist_new_array());
                PlistTree refs(plist_new_array());
                // Keys and values go into two parallel lists matched by position, so both
                // references must be in hand before either is appended. An entry whose key and
                // value are the same text names one slot twice.
                for (const auto& [key, item] : *value.toDictionary()) {
                    auto keyRef = text(key);
                    if (!keyRef) return keyRef;
                    auto ref = encode(item, depth + 1);
                    if (!ref) return ref;
                    plist_array_append_item(keys.get(), plist_new_uid(*keyRef));
                    plist_array_append_item(refs.get(), plist_new_uid(*ref));
                }
                PlistTree object(plist_new_dict());
                plist_dict_set_item(object.get(), "NS.keys", keys.release());
                plist_dict_set_item(object.get(), "NS.objects", refs.release());
                return finish(index, std::move(object), "NSDictionary", {});
            }
            case ArchiveValue::Type::Error: return error(*value.toError(), depth);
            case ArchiveValue::Type::Object: return object(*value.toObject(), depth);
        }
        // Each case above returns, so this is reached only by a type the switch doesn't list.
        return fail(archiveWriteError("unknown value"));
    }

    // Gives objects_ away to the finished tree, so this has to be the last call on a Writer.
    Expected<Data> finishArchive(std::uint64_t root, PropertyListFormat format) {
        PlistTree top(plist_new_dict());
        plist_dict_set_item(top.get(), "root", plist_new_uid(root));
        PlistTree archive(plist_new_dict());
        plist_dict_set_item(archive.get(), "$version", plist_new_uint(archiveVersion));
        plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(archive.get(), "$top", top.release());
        plist_dict_set_item(archive.get(), "$objects", objects_.release());
        return archive.serialize(format);
    }

private:
    // The list takes ownership of the node. It only ever grows, so an index handed out once stays
    // valid.
    std::uint64_t append(plist_t node) {
        plist_array_append_item(objects_.get(), node);
        return plist_array_get_size(objects_.get()) - 1;
    }

    // Containers take their slot before their members, as the platform's
    // archiver lays them out.
    std::uint64_t reserve() { return append(plist_new_dict()); }

    Expected<std::uint64_t> text(const std::string& value) {
        if (hasNul(value)) return fail(archiveWriteError("text with a NUL character"));
        if (auto it = strings_.find(value); it != strings_.end()) return it->second;
        auto index = append(plist_new_string(value.c_str()));
        strings_.emplace(value, index);
        return index;
    }

    // The name alone is the key, so the first chain given for a name also describes later objects
    // of that name. Without a chain, NSArray is described as NSArray, NSObject.
    std::uint64_t classReference(const std::string& name, const std::vector<std::string>& chain) {
        if (auto it = classes_.find(name); it != classes_.end()) return it->second;
        PlistTree description(plist_new_dict());
        PlistTree names(plist_new_array());
        if (chain.empty()) {
            plist_array_append_item(names.get(), plist_new_string(name.c_str()));
            plist_array_append_item(names.get(), plist_new_string("NSObject"));
        } else {
            for (const auto& entry : chain)
                plist_array_append_item(names.get(), plist_new_string(entry.c_str()));
        }
        plist_dict_set_item(description.get(), "$classes", names.release());
        plist_dict_set_item(description.get(), "$classname", plist_new_string(name.c_str()));
        auto index = append(description.release());
        classes_.emplace(name, index);
        return index;
    }

    // Adds the class reference to a built object and puts it in its reserved slot. The names are
    // checked before classReference runs, because it passes them on as C strings.
    Expected<std::uint64_t> finish(std::uint64_t index, PlistTree object, const std::string& name,
                                   const std::vector<std::string>& chain) {
        if (name.empty() || hasNul(name)) return fail(archiveWriteError("bad class name"));
        for (const auto& entry : chain)
            if (hasNul(entry)) return fail(archiveWriteError("bad class name"));
        plist_dict_set_item(object.get(), "$class", plist_new_uid(classReference(name, chain)));
        // Replaces the empty dictionary that reserve() put there; libplist frees the old node and
        // takes over the new one.
        plist_array_set_item(objects_.get(), object.release(), static_cast<std::uint32_t>(index));
        return index;
    }

    // An underlying error is encoded inside the user info of the error above it, two depth levels
    // further down, so a long chain of causes runs into the depth limit.
    Expected<std::uint64_t> error(const Error& value, int depth) {
        std::uint64_t index = reserve();
        auto domain = text(value.domain);
        if (!domain) return domain;
        ArchiveDictionary userInfo;
        for (const auto& [key, item] : value.userInfo) userInfo.emplace(key, ArchiveValue(item));
        // The underlying error wins over a user-info entry that already has this name.
        if (value.underlying) userInfo.insert_or_assign("NSUnderlyingError", ArchiveValue(*value.underlying));
        // Empty user info keeps reference 0, which the reader decodes as nil and accepts.
        std::uint64_t userInfoRef = 0;
        if (!userInfo.empty()) {
            auto ref = encode(ArchiveValue(std::move(userInfo)), depth + 1);
            if (!ref) return ref;
            userInfoRef = *ref;
        }
        PlistTree object(plist_new_dict());
        plist_dict_set_item(object.get(), "NSCode", plist_new_uint(static_cast<std::uint64_t>(value.code)));
        plist_dict_set_item(object.get(), "NSDomain", plist_new_uid(*domain));
        plist_dict_set_item(object.get(), "NSUserInfo", plist_new_uid(userInfoRef));
        return finish(index, std::move(object), "NSError", {});
    }

    Expected<std::uint64_t> object(const ArchivedObject& value, int depth) {
        std::uint64_t index = reserve();
        PlistTree object(plist_new_dict());
        for (const auto& [name, field] : value.fields) {
            // A leading $ is kept for the archive's own entries: a field called $class would be
            // overwritten by the class reference in finish.
            if (name.empty() || name.front() == '$' || hasNul(name))
                return fail(archiveWriteError("bad field name"));
            plist_t node = nullptr;
            // Booleans and numbers sit directly in the object's dictionary; other types, nil
            // included, are stored by reference.
            switch (field.type()) {
                case ArchiveValue::Type::Bool: node = plist_new_bool(*field.toBool() ? 1 : 0); break;
                case ArchiveValue::Type::Integer:
                    node = plist_new_uint(static_cast<std::uint64_t>(*field.toInteger()));
                    break;
                case ArchiveValue::Type::Real: node = plist_new_real(*field.toReal()); break;
                default: {
                    auto ref = encode(field, depth + 1);
                    if (!ref) return ref;
                    node = plist_new_uid(*ref);
                }
            }
            plist_dict_set_item(object.get(), name.c_str(), node);
        }
        return finish(index, std::move(object), value.className, value.classes);
    }

    PlistTree objects_;
    std::map<std::string, std::uint64_t> strings_;
    std::map<std::string, std::uint64_t> classes_;
};

}  // namespace

Expected<Data> KeyedArchiver::archivedData(const ArchiveValue& root, PropertyListFormat format) {
    // One Writer per archive, since indexes and shared texts mean something only within its own
    // object list.
    Writer writer;
    auto index = writer.encode(root, 0);
    if (!index) return fail(index.error());
    return writer.finishArchive(*index, format);
}

}  // namespace foundation
