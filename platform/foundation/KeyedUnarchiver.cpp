/*
 * Rebuilds an ArchiveValue tree from a keyed archive, accepting only classes the caller lists.
 * unarchivedObject checks the outer layout and hands the object list to a Reader, which starts at
 * the root reference. decode guards each step against bad indexes, depth, volume and cycles, then
 * decodeNode picks a decoder by class, and those call decode again for their members. The allowed
 * set is shared state that error decoding swaps for a while and then puts back. The first failure
 * is passed up unchanged and ends the whole read.
 */
#include "KeyedUnarchiver.h"

#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "PlistTree.h"

namespace foundation {
namespace {

// Each refusal made here goes through this function, so callers see one domain and code, and only
// the reason in brackets differs.
Error corrupt(std::string_view reason) {
    return Error(std::string(CocoaErrorDomain), KeyedUnarchiver::readCorruptError,
                 fmt::format("The data couldn\u2019t be read because it isn\u2019t in the correct "
                             "format ({}).",
                             reason));
}

// The platform's mutable subclasses decode as their immutable base.
std::string_view baseClass(std::string_view name) {
    static const std::map<std::string_view, std::string_view> bases{
        {"NSMutableArray", archiveclass::array},   {"NSMutableDictionary", archiveclass::dictionary},
        {"NSMutableString", archiveclass::string}, {"NSMutableData", archiveclass::data}};
    auto it = bases.find(name);
    // An unmapped name comes back as a view of the argument, so the result must not outlive it.
    return it == bases.end() ? name : it->second;
}

// The libplist type macros are false for a null node, so a missing key and a value of the wrong
// type both give nothing. The text is copied by length out of memory the node owns.
std::optional<std::string> textOf(plist_t node) {
    if (!PLIST_IS_STRING(node)) return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return std::string(text ? text : "", text ? length : 0);
}

std::optional<std::uint64_t> uidOf(plist_t node) {
    if (!PLIST_IS_UID(node)) return std::nullopt;
    std::uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

// Walks the object list for a single archive. It borrows both the nodes and the allowed set, so
// the parsed tree and the caller's set must outlive it.
class Reader final {
public:
    Reader(plist_t objects, const AllowedClasses& allowed) : objects_(objects), allowed_(&allowed) {
        count_ = plist_array_get_size(objects_);
        inProgress_.assign(count_, false);
    }

    // The checks come before the lookup so that the index below is in range. Results aren't
    // cached: an object referenced from two places is decoded twice.
    Expected<ArchiveValue> decode(std::uint64_t uid, int depth) {
        if (uid >= count_) return fail(corrupt("reference out of range"));
        if (depth > KeyedUnarchiver::maximumDepth) return fail(corrupt("nested too deep"));
        // Counts decodes rather than distinct objects. If each array refers twice to the next one,
        // 30 levels would mean about a billion decodes from a tiny archive, and the depth limit
        // alone wouldn't stop that.
        if (++decoded_ > KeyedUnarchiver::maximumObjects) return fail(corrupt("too many objects"));
        if (inProgress_[uid]) return fail(corrupt("reference cycle"));
        plist_t node = plist_array_get_item(objects_, static_cast<std::uint32_t>(uid));
        // Marks the object only while its own members are being decoded. Meeting it again in that
        // time is a cycle; meeting it later is ordinary sharing, which is why the mark is cleared
        // on failure and success alike.
        inProgress_[uid] = true;
        auto result = decodeNode(node, depth);
        inProgress_[uid] = false;
        return result;
    }

private:
    // Passes a class listed by its own name or by its immutable base, so a set that lists the
    // array class also admits NSMutableArray.
    Expected<void> admit(std::string_view className) {
        if (allowed_->contains(className) || allowed_->contains(baseClass(className))) return {};
        return fail(corrupt(fmt::format("class {} is not allowed", className)));
    }

    Expected<ArchiveValue> scalar(plist_t node) {
        switch (plist_get_node_type(node)) {
            case PLIST_STRING: {
                auto text = textOf(node);
                // The null marker means nil wherever a reference leads to it, and it needs no
                // entry in the allowed set.
                if (*text == "$null") return ArchiveValue();
                if (auto ok = admit(archiveclass::string); !ok) return fail(ok.error());
                return ArchiveValue(std::move(*text));
            }
            case PLIST_BOOLEAN:
            case PLIST_UINT:
            case PLIST_REAL: {
                if (auto ok = admit(archiveclass::number); !ok) return fail(ok.error());
                return inlineScalar(node);
            }
            case PLIST_DATA: {
                if (auto ok = admit(archiveclass::data); !ok) return fail(ok.error());
                return inlineScalar(node);
            }
            // Containers in an archive are dictionaries with a class, so a bare array in the
            // object list is refused here.
            default: return fail(corrupt("unexpected object"));
        }
    }

    // Converts a plain value without asking admit; scalar does that before calling. The string
    // case serves fields stored directly in an object, as scalar handles its strings itself.
    static Expected<ArchiveValue> inlineScalar(plist_t node) {
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(node, &b);
                return ArchiveValue(b != 0);
            }
            case PLIST_UINT: {
                std::uint64_t u = 0;
                plist_get_uint_val(node, &u);
                // Undoes the writer's unsigned cast, so 18446744073709551615 is read as -1.
                return ArchiveValue(static_cast<long long>(u));
            }
            case PLIST_REAL: {
                double d = 0;
                plist_get_real_val(node, &d);
                return ArchiveValue(d);
            }
            case PLIST_STRING: return ArchiveValue(*textOf(node));
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* bytes = plist_get_data_ptr(node, &length);
                auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
                // A null pointer gives empty data, which avoids doing pointer arithmetic on it.
                return ArchiveValue(bytes ? Data(begin, begin + length) : Data{});
            }
            default: return fail(corrupt("unexpected inline value"));
        }
    }

    // A member stored by reference.
    Expected<ArchiveValue> member(plist_t object, const char* key, int depth) {
        // An absent key and one that holds something other than a reference are both reported as
        // missing.
        auto uid = uidOf(plist_dict_get_item(object, key));
        if (!uid) return fail(corrupt(fmt::format("missing {}", key)));
        return decode(*uid, depth + 1);
    }

    // Collects the indexes without decoding them, so a malformed list is refused before any of its
    // members is read.
    Expected<std::vector<std::uint64_t>> references(plist_t object, const char* key) {
        plist_t array = plist_dict_get_item(object, key);
        if (!PLIST_IS_ARRAY(array)) return fail(corrupt(fmt::format("missing {}", key)));
        std::vector<std::uint64_t> refs;
        std::uint32_t size = plist_array_get_size(array);
        refs.reserve(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            auto uid = uidOf(plist_array_get_item(array, i));
            if (!uid) return fail(corrupt("member is not a reference"));
            refs.push_back(*uid);
        }
        return refs;
    }

    Expected<ArchiveValue> decodeNode(plist_t node, int depth) {
        if (!PLIST_IS_DICT(node)) return scalar(node);
        // A dictionary here must be an object with a class; any other node can only be a plain
        // value.
        auto classUID = uidOf(plist_dict_get_item(node, "$class"));
        if (!classUID || *classUID >= count_) return fail(corrupt("object without a class"));
        // The description is read straight from the list, not through decode, so it uses up
        // neither depth nor the object count.
        plist_t description = plist_array_get_item(objects_, static_cast<std::uint32_t>(*classUID));
        auto className = PLIST_IS_DICT(description)
                             ? textOf(plist_dict_get_item(description, "$classname"))
                             : std::nullopt;
        if (!className || className->empty()) return fail(corrupt("bad class description"));
        // Admission comes before any member is touched, so nothing inside a refused class is
        // decoded.
        if (auto ok = admit(*className); !ok) return fail(ok.error());
        // The view points into className or static storage, and both last until this function
        // returns.
        std::string_view kind = baseClass(*className);

        if (kind == archiveclass::array) {
            auto refs = references(node, "NS.objects");
            if (!refs) return fail(refs.error());
            ArchiveArray array;
            array.reserve(refs->size());
            for (auto ref : *refs) {
                auto item = decode(ref, depth + 1);
                if (!item) return item;
                array.push_back(std::move(*item));
            }
            return ArchiveValue(std::move(array));
        }
        if (kind == archiveclass::dictionary) {
            auto keys = references(node, "NS.keys");
            if (!keys) return fail(keys.error());
            auto values = references(node, "NS.objects");
            if (!values) return fail(values.error());
            // Keys and values pair up by position, so two keys with one object can't be matched
            // and the archive is refused.
            if (keys->size() != values->size()) return fail(corrupt("keys and objects differ in count"));
            ArchiveDictionary dictionary;
            for (std::size_t i = 0; i < keys->size(); ++i) {
                // Keys take the same route as other objects, so the allowed set has to admit text
                // as well. A key that refers to the null marker decodes as nil and fails the text
                // check.
                auto key = decode((*keys)[i], depth + 1);
                if (!key) return key;
                if (!key->toText()) return fail(corrupt("dictionary key is not text"));
                auto value = decode((*values)[i], depth + 1);
                if (!value) return value;
                // If a key appears twice, the later value wins.
                dictionary.insert_or_assign(*key->toText(), std::move(*value));
            }
            return ArchiveValue(std::move(dictionary));
        }
        if (kind == archiveclass::string) {
            auto text = textOf(plist_dict_get_item(node, "NS.string"));
            if (!text) return fail(corrupt("string without text"));
            return ArchiveValue(std::move(*text));
        }
        if (kind == archiveclass::data) {
            plist_t bytes = plist_dict_get_item(node, "NS.data");
            if (!PLIST_IS_DATA(bytes)) return fail(corrupt("data without bytes"));
            return inlineScalar(bytes);
        }
        if (kind == archiveclass::date) {
            plist_t time = plist_dict_get_item(node, "NS.time");
            double since2001 = 0;
            if (PLIST_IS_REAL(time)) {
                plist_get_real_val(time, &since2001);
            } else if (PLIST_IS_UINT(time)) {
                std::uint64_t u = 0;
                plist_get_uint_val(time, &u);
                // A whole number of seconds may be stored as an integer. The signed cast keeps
                // earlier dates right: 18446744073709551556 is read as -60, one minute before the
                // reference date.
                since2001 = static_cast<double>(static_cast<std::int64_t>(u));
            } else {
                return fail(corrupt("date without time"));
            }
            return ArchiveValue(Date{since2001 + referenceDateOffset});
        }
        if (kind == archiveclass::error) return error(node, depth);
        // Any other admitted class is kept as a generic object with its name, class chain and
        // fields.
        return object(node, *className, description, depth);
    }

    // An error decodes its own members as the platform does, whatever the
    // caller admits beyond the error class itself.
    Expected<ArchiveValue> error(plist_t node, int depth) {
        static const AllowedClasses members{
            std::string(archiveclass::string), std::string(archiveclass::number),
            std::string(archiveclass::data),   std::string(archiveclass::date),
            std::string(archiveclass::array),  std::string(archiveclass::dictionary),
            std::string(archiveclass::error)};
        // The swap applies to everything decoded beneath this error. Failures return as values, so
        // the line after the call restores the set either way, and nested errors put back
        // whichever set they found.
        const AllowedClasses* saved = std::exchange(allowed_, &members);
        auto result = errorMembers(node, depth);
        allowed_ = saved;
        return result;
    }

    Expected<ArchiveValue> errorMembers(plist_t node, int depth) {
        Error result;
        auto domain = member(node, "NSDomain", depth);
        if (!domain) return domain;
        if (!domain->toText()) return fail(corrupt("error domain is not text"));
        result.domain = *domain->toText();
        plist_t code = plist_dict_get_item(node, "NSCode");
        if (!PLIST_IS_UINT(code)) return fail(corrupt("error code is not an integer"));
        std::uint64_t u = 0;
        plist_get_uint_val(code, &u);
        // The same bits read as signed, matching how the writer stores negative codes.
        result.code = static_cast<std::int64_t>(u);
        // User info may be absent or refer to nil, and both leave it empty; anything else that
        // isn't a dictionary is refused.
        if (plist_dict_get_item(node, "NSUserInfo")) {
            auto userInfo = member(node, "NSUserInfo", depth);
            if (!userInfo) return userInfo;
            if (const auto* dictionary = userInfo->toDictionary()) {
                for (const auto& [key, item] : *dictionary) {
                    // Only a real error under this key becomes the underlying one and stays out of
                    // userInfo. Another kind of value under the same key is treated like an
                    // ordinary entry.
                    if (key == "NSUnderlyingError" && item.toError()) {
                        result.underlying = std::make_shared<const Error>(*item.toError());
                        continue;
                    }
                    // An entry that can't be converted to a plain Value fails the whole error
                    // instead of being dropped.
                    auto value = item.toValue();
                    if (!value) return fail(corrupt("error user info holds an object"));
                    result.userInfo.insert_or_assign(key, std::move(*value));
                }
            } else if (!userInfo->isNil()) {
                return fail(corrupt("error user info is not a dictionary"));
            }
        }
        return ArchiveValue(std::move(result));
    }

    Expected<ArchiveValue> object(plist_t node, const std::string& className, plist_t description,
                                  int depth) {
        ArchivedObject result;
        result.className = className;
        plist_t chain = plist_dict_get_item(description, "$classes");
        // The chain is optional and entries that aren't text are passed over, so classes may end
        // up empty or shorter than the stored list.
        if (PLIST_IS_ARRAY(chain)) {
            std::uint32_t size = plist_array_get_size(chain);
            for (std::uint32_t i = 0; i < size; ++i)
                if (auto name = textOf(plist_array_get_item(chain, i)))
                    result.classes.push_back(std::move(*name));
        }
        // The callback can only return a bool, so a failed field leaves its error here for the
        // check after the walk. It starts out as a success.
        Expected<ArchiveValue> failure = ArchiveValue();
        forEachEntry(node, [&](std::string name, plist_t item) {
            // Already used to find the class. Decoding it as a field would fail, because a class
            // description is a dictionary with no class of its own.
            if (name == "$class") return true;
            // References are decoded one level deeper; plain values are converted on the spot,
            // mirroring how the writer splits fields.
            Expected<ArchiveValue> value = PLIST_IS_UID(item) ? decode(*uidOf(item), depth + 1)
                                                              : inlineScalar(item);
            if (!value) {
                failure = std::move(value);
                return false;
            }
            result.fields.insert_or_assign(std::move(name), std::move(*value));
            return true;
        });
        if (!failure) return failure;
        return ArchiveValue(std::move(result));
    }

    plist_t objects_;
    // A pointer rather than a reference, because error() has to point it at another set.
    const AllowedClasses* allowed_;
    std::uint64_t count_ = 0;
    // One flag for each entry of the object list, indexed by uid.
    std::vector<bool> inProgress_;
    std::size_t decoded_ = 0;
};

}  // namespace

Expected<ArchiveValue> KeyedUnarchiver::unarchivedObject(std::span<const std::uint8_t> bytes,
                                                         const AllowedClasses& allowed) {
    // The tree owns the nodes the Reader works on, so it has to stay alive until decode returns.
    auto tree = PlistTree::parse(bytes);
    if (!tree) return fail(corrupt("not a property list"));
    plist_t archive = tree->get();
    if (!PLIST_IS_DICT(archive)) return fail(corrupt("not a keyed archive"));
    auto archiver = textOf(plist_dict_get_item(archive, "$archiver"));
    if (!archiver || *archiver != "NSKeyedArchiver") return fail(corrupt("not a keyed archive"));
    plist_t objects = plist_dict_get_item(archive, "$objects");
    plist_t top = plist_dict_get_item(archive, "$top");
    // The object list and the top dictionary are both checked here, because the Reader takes the
    // list as given and asks for its size at once.
    if (!PLIST_IS_ARRAY(objects) || !PLIST_IS_DICT(top)) return fail(corrupt("not a keyed archive"));
    auto root = uidOf(plist_dict_get_item(top, "root"));
    if (!root) return fail(corrupt("archive without a root"));
    return Reader(objects, allowed).decode(*root, 0);
}

}  // namespace foundation
