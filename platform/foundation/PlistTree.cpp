/*
 * Turns property list bytes into a libplist tree and back. parse() tells binary from XML by the
 * first bytes and makes its own pass over the input: BinaryCheck for binary, checkXMLDepth for
 * XML. Only input that gets through goes to libplist, and a null node afterwards counts as
 * malformed. BinaryCheck::run reads the trailer, then the offset table, then walks the objects,
 * and each stage relies on bounds the one before has established. serialize() goes the other way
 * and hands out a copy of libplist's buffer.
 */
#include "PlistTree.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace foundation {
namespace {

constexpr std::string_view binaryMagic = "bplist00";

// Does no bounds check; callers make sure that size bytes are there and that size is at most 8.
// The bytes 01 02 give 258.
std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
}

// Walks the object graph of a binary property list without building it:
// every offset and reference within bounds, no cycle, bounded depth and
// bounded size once shared references are expanded into a tree.
class BinaryCheck final {
public:
    explicit BinaryCheck(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::string> run() {
        // The magic takes 8 bytes and the trailer 32, so 40 is the least that makes the trailer
        // reads below valid.
        if (bytes_.size() < binaryMagic.size() + 32) return "too short";
        const std::uint8_t* trailer = bytes_.data() + bytes_.size() - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        std::uint64_t top = readBigEndian(trailer + 16, 8);
        std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
        auto validSize = [](unsigned s) { return s >= 1 && s <= 8; };
        if (!validSize(offsetSize_) || !validSize(refSize_)) return "bad trailer";
        std::uint64_t limit = bytes_.size() - 32;
        if (objectCount_ == 0 || top >= objectCount_) return "bad trailer";
        if (tableOffset < binaryMagic.size() || tableOffset > limit) return "bad offset table";
        // Dividing avoids the overflow that objectCount_ * offsetSize_ could have. With 10 bytes
        // between table and trailer and 2-byte offsets, at most 5 objects pass. This also ties the
        // allocations sized by objectCount_ to the size of the input.
        if (objectCount_ > (limit - tableOffset) / offsetSize_) return "bad offset table";
        objectsEnd_ = tableOffset;
        offsets_.resize(objectCount_);
        for (std::uint64_t i = 0; i < objectCount_; ++i) {
            offsets_[i] = readBigEndian(bytes_.data() + tableOffset + i * offsetSize_, offsetSize_);
            if (offsets_[i] < binaryMagic.size() || offsets_[i] >= objectsEnd_)
                return "object offset out of range";
        }
        return walk(top);
    }

private:
    // One object on the path from the root, with next as the index of the child to visit; an
    // explicit stack of these replaces recursion.
    struct Frame {
        std::uint64_t object;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
    };

    // A length that follows a marker: the low nibble, or an integer object
    // after it when the nibble is 0xF.
    std::optional<std::string> length(std::uint64_t& at, std::uint8_t marker, std::uint64_t& count) {
        // On entry at points to the marker, on success to the first payload byte. Marker 0x53
        // gives 3 and moves at by 1; the bytes 5F 11 01 00 hold a 2-byte length, giving 256, and
        // move it by 4.
        count = marker & 0x0F;
        ++at;
        if (count != 0x0F) return std::nullopt;
        if (at >= objectsEnd_) return "truncated length";
        std::uint8_t intMarker = bytes_[at];
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return "bad length";
        std::size_t width = std::size_t{1} << (intMarker & 0x0F);
        ++at;
        if (width > objectsEnd_ - at) return "truncated length";
        count = readBigEndian(bytes_.data() + at, width);
        at += width;
        return std::nullopt;
    }

    // Checks that the object lies within the object area and gives the
    // children of a container; scalars have none.
    std::optional<std::string> children(std::uint64_t object, std::vector<std::uint64_t>& out) {
        out.clear();
        std::uint64_t at = offsets_[object];
        std::uint8_t marker = bytes_[at];
        std::uint8_t kind = marker >> 4;
        std::uint8_t low = marker & 0x0F;
        // Written as a subtraction so that a huge size cannot wrap. It needs from to be no greater
        // than objectsEnd_, which holds because every offset is below it and length() checks each
        // step.
        auto fits = [&](std::uint64_t from, std::uint64_t size) { return size <= objectsEnd_ - from; };
        switch (kind) {
            case 0x0:
                // Only false (8) and true (9) are accepted; null is refused.
                if (low == 0x8 || low == 0x9) return std::nullopt;
                return "unsupported value";
            case 0x1:
                if (low > 4 || !fits(at + 1, std::uint64_t{1} << low)) return "bad integer";
                return std::nullopt;
            case 0x2:
                if ((low != 2 && low != 3) || !fits(at + 1, std::uint64_t{1} << low)) return "bad real";
                return std::nullopt;
            case 0x3:
                if (low != 3 || !fits(at + 1, 8)) return "bad date";
                return std::nullopt;
            case 0x4:
            case 0x5:
            case 0x6: {
                std::uint64_t count = 0;
                if (auto error = length(at, marker, count)) return error;
                std::uint64_t unit = kind == 0x6 ? 2 : 1;
                // The first test bounds count before fits multiplies it by unit, which is 2 for
                // UTF-16 text.
                if (count > objectsEnd_ || !fits(at, count * unit)) return "truncated value";
                return std::nullopt;
            }
            case 0x8:
                // A UID keeps its width minus one in the low nibble.
                if (!fits(at + 1, std::uint64_t{low} + 1)) return "bad reference";
                return std::nullopt;
            case 0xA:
            case 0xC:
            case 0xD: break;
            default: return "unsupported value";
        }
        std::uint64_t count = 0;
        if (auto error = length(at, marker, count)) return error;
        // A dictionary lists its key references first, then its values: 0xD2 has four, of which
        // the first two are keys. Should count * 2 wrap, the test of count on the next line
        // refuses it before refs is looked at.
        std::uint64_t refs = kind == 0xD ? count * 2 : count;
        if (count > objectsEnd_ || refs > (objectsEnd_ - at) / refSize_) return "truncated container";
        out.reserve(refs);
        for (std::uint64_t i = 0; i < refs; ++i) {
            std::uint64_t ref = readBigEndian(bytes_.data() + at + i * refSize_, refSize_);
            if (ref >= objectCount_) return "reference out of range";
            if (kind == 0xD && i < count)
                if (auto error = checkKey(ref)) return error;
            out.push_back(ref);
        }
        return std::nullopt;
    }

    // libplist aborts on a dictionary key with a NUL character in it.
    std::optional<std::string> checkKey(std::uint64_t object) {
        std::uint64_t at = offsets_[object];
        std::uint8_t marker = bytes_[at];
        std::uint8_t kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) return "dictionary key is not text";
        std::uint64_t count = 0;
        if (auto error = length(at, marker, count)) return error;
        std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (count > objectsEnd_ || count * unit > objectsEnd_ - at) return "truncated key";
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* c = bytes_.data() + at + i * unit;
            // A UTF-16 unit is NUL only if both bytes are zero; the letter A is 00 41 and passes.
            if (c[0] == 0 && (unit == 1 || c[1] == 0)) return "dictionary key with a NUL character";
        }
        return std::nullopt;
    }

    std::optional<std::string> walk(std::uint64_t top) {
        // open marks the current object and its ancestors, so meeting one again is a cycle; done
        // marks finished objects, which may be shared.
        enum : std::uint8_t { unseen, open, done };
        std::vector<std::uint8_t> state(objectCount_, unseen);
        // Values in the tree from each object down, itself included, with shared ones counted at
        // each reference. An array that refers twice to one string counts 3, and an array that
        // refers twice to that array counts 7.
        std::vector<std::uint64_t> expanded(objectCount_, 0);
        std::vector<Frame> stack;
        auto push = [&](std::uint64_t object) -> std::optional<std::string> {
            // Scalars take a frame too, so maximumDepth + 1 frames can be open at once.
            if (stack.size() > static_cast<std::size_t>(PropertyList::maximumDepth))
                return "nested too deep";
            Frame frame{object, {}, 0};
            if (auto error = children(object, frame.children)) return error;
            state[object] = open;
            stack.push_back(std::move(frame));
            return std::nullopt;
        };
        if (auto error = push(top)) return error;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next < frame.children.size()) {
                // next moves on before push, which may reallocate the stack and leave frame
                // dangling; the loop then fetches it anew.
                std::uint64_t child = frame.children[frame.next++];
                if (state[child] == open) return "reference cycle";
                if (state[child] == unseen)
                    if (auto error = push(child)) return error;
                continue;
            }
            std::uint64_t total = 1;
            for (std::uint64_t child : frame.children) {
                // Every child is done here, so its total is final. Testing after each addition
                // keeps the sum from overflowing, as each child's own total is within the limit.
                total += expanded[child];
                if (total > PropertyList::maximumValues) return "too many values";
            }
            expanded[frame.object] = total;
            state[frame.object] = done;
            stack.pop_back();
        }
        return std::nullopt;
    }

    std::span<const std::uint8_t> bytes_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t objectsEnd_ = 0;
    std::vector<std::uint64_t> offsets_;
};

bool startsWith(std::string_view text, std::string_view prefix, std::size_t at) {
    return text.size() >= at + prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Nesting depth of an XML property list, counted on its container tags;
// comments and character data cannot hide a tag from the count.
std::optional<std::string> checkXMLDepth(std::string_view text) {
    int depth = 0;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        if (startsWith(text, "<!--", i)) {
            // The search starts behind the four opening characters, so the dashes in them cannot
            // also serve as the end.
            i = text.find("-->", i + 4);
            if (i == std::string_view::npos) return "unterminated comment";
            continue;
        }
        if (startsWith(text, "<![CDATA[", i)) {
            i = text.find("]]>", i + 9);
            if (i == std::string_view::npos) return "unterminated character data";
            continue;
        }
        std::size_t end = text.find('>', i);
        if (end == std::string_view::npos) return "unterminated tag";
        std::string_view tag = text.substr(i + 1, end - i - 1);
        bool closing = !tag.empty() && tag.front() == '/';
        bool selfClosing = !tag.empty() && tag.back() == '/';
        std::string_view name = tag.substr(closing ? 1 : 0);
        // Cuts off attributes and a trailing slash, so "dict/" becomes "dict". Such a self-closing
        // container has nothing inside and adds no depth below.
        name = name.substr(0, name.find_first_of(" \t\r\n/"));
        if (name == "array" || name == "dict") {
            if (closing)
                --depth;
            else if (!selfClosing && ++depth > PropertyList::maximumDepth)
                return "nested too deep";
        }
        i = end + 1;
    }
    return std::nullopt;
}

}  // namespace

Error propertyListReadError(std::string_view reason) {
    return Error(std::string(CocoaErrorDomain), PropertyList::readCorruptError,
                 fmt::format("The data couldn\u2019t be read because it isn\u2019t in the correct "
                             "format ({}).",
                             reason));
}

Error propertyListWriteError(std::string_view reason) {
    return Error(std::string(CocoaErrorDomain), PropertyList::writeInvalidError,
                 fmt::format("The property list couldn\u2019t be written ({}).", reason));
}

void PlistTree::reset() {
    // Frees the whole tree; clearing the pointer afterwards makes a second call harmless.
    if (node_) plist_free(node_);
    node_ = nullptr;
}

Expected<PlistTree> PlistTree::parse(std::span<const std::uint8_t> bytes) {
    // libplist takes a 32-bit length, and the cast below would cut off a larger one.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(propertyListReadError("too large"));
    auto length = static_cast<std::uint32_t>(bytes.size());
    const char* raw = reinterpret_cast<const char*>(bytes.data());
    plist_t node = nullptr;
    if (bytes.size() >= binaryMagic.size() &&
        std::memcmp(bytes.data(), binaryMagic.data(), binaryMagic.size()) == 0) {
        if (auto problem = BinaryCheck(bytes).run()) return fail(propertyListReadError(*problem));
        plist_from_bin(raw, length, &node);
    } else {
        std::string_view text(raw, bytes.size());
        std::size_t start = text.find_first_not_of(" \t\r\n");
        // The byte order mark is not white space, so the search has to restart behind its 3 bytes.
        if (startsWith(text, "\xEF\xBB\xBF", 0)) start = text.find_first_not_of(" \t\r\n", 3);
        // Empty or blank input leaves start at npos and is turned away here too.
        if (start == std::string_view::npos ||
            !(startsWith(text, "<?xml", start) || startsWith(text, "<!DOCTYPE", start) ||
              startsWith(text, "<plist", start)))
            return fail(propertyListReadError("neither binary nor XML"));
        if (auto problem = checkXMLDepth(text)) return fail(propertyListReadError(*problem));
        plist_from_xml(raw, length, &node);
    }
    if (!node) return fail(propertyListReadError("malformed"));
    return PlistTree(node);
}

Expected<Data> PlistTree::serialize(PropertyListFormat format) const {
    if (!node_) return fail(propertyListWriteError("empty"));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PropertyListFormat::Binary)
        plist_to_bin(node_, &out, &length);
    else
        plist_to_xml(node_, &out, &length);
    if (!out) return fail(propertyListWriteError("serialisation failed"));
    // Copied because the buffer belongs to libplist and has to go back to the free function that
    // matches its format.
    Data data(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + length);
    if (format == PropertyListFormat::Binary)
        plist_to_bin_free(out);
    else
        plist_to_xml_free(out);
    return data;
}

}  // namespace foundation
