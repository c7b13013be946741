#pragma once

// Owner of a libplist tree, shared by the property-list and keyed-archive
// code of this library; nothing outside foundation includes it.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include <plist/plist.h>

#include "Error.h"
#include "PropertyList.h"
#include "Value.h"

namespace foundation {

class PlistTree final {
public:
    PlistTree() = default;
    explicit PlistTree(plist_t node) : node_(node) {}
    PlistTree(PlistTree&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    PlistTree& operator=(PlistTree&& other) noexcept {
        if (this != &other) {
            reset();
            node_ = std::exchange(other.node_, nullptr);
        }
        return *this;
    }
    PlistTree(const PlistTree&) = delete;
    PlistTree& operator=(const PlistTree&) = delete;
    ~PlistTree() { reset(); }

    plist_t get() const { return node_; }
    plist_t release() { return std::exchange(node_, nullptr); }

    // Checks the bytes' structure (bounds, cycles, depth, expansion) before
    // libplist sees them, since its parsers recurse without limit.
    static Expected<PlistTree> parse(std::span<const std::uint8_t> bytes);
    Expected<Data> serialize(PropertyListFormat format) const;

private:
    void reset();
    plist_t node_ = nullptr;
};

Error propertyListReadError(std::string_view reason);
Error propertyListWriteError(std::string_view reason);

// Visits a dictionary's entries in order until the visitor returns false.
template <typename Visitor>
void forEachEntry(plist_t dictionary, Visitor&& visit) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dictionary, &it);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dictionary, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        std::string name(key ? key : "");
        std::free(key);
        if (!visit(std::move(name), item)) break;
    }
    std::free(it);
}

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
inline constexpr double referenceDateOffset = 978307200.0;

}  // namespace foundation
