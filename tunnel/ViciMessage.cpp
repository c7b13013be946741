/*
 * Turns a tree of sections into the bytes of the control protocol and back. Encoding walks the
 * tree recursively, appends to one string and gives up at the first name or value too long for its
 * length prefix. Decoding loops over the elements, keeping a stack of open sections and a pointer
 * to the open list, while a small reader records running out of input in a flag. Within a section
 * the encoder writes pairs, then lists, then children, so decoding and encoding again may reorder
 * elements of different kinds.
 */
#include "ViciMessage.h"

#include <limits>

namespace korvex {

namespace {

enum Element : std::uint8_t { SectionStart = 1, SectionEnd = 2, KeyValue = 3, ListStart = 4, ListItem = 5, ListEnd = 6 };

foundation::Error codingError(std::string_view what) { return foundation::Error("KorvexVici", 1, what); }

bool putName(std::string& out, std::string_view name) {
    if (name.size() > std::numeric_limits<std::uint8_t>::max()) return false;
    out.push_back(static_cast<char>(name.size()));
    out.append(name);
    return true;
}

// The length goes high byte first: 300 bytes give 0x01 0x2c, which the reader joins again as 1 <<
// 8 | 0x2c.
bool putValue(std::string& out, std::string_view value) {
    if (value.size() > std::numeric_limits<std::uint16_t>::max()) return false;
    out.push_back(static_cast<char>(value.size() >> 8));
    out.push_back(static_cast<char>(value.size() & 0xff));
    out.append(value);
    return true;
}

// On false, out keeps a partial message, which encodeVici drops. The name of the outermost section
// is not written, as a name goes out just for children.
bool putSection(std::string& out, const ViciSection& section) {
    for (const auto& [key, value] : section.values)
        if (out.push_back(KeyValue), !putName(out, key) || !putValue(out, value)) return false;
    for (const auto& [key, items] : section.lists) {
        out.push_back(ListStart);
        if (!putName(out, key)) return false;
        for (const auto& item : items)
            if (out.push_back(ListItem), !putValue(out, item)) return false;
        out.push_back(ListEnd);
    }
    for (const auto& child : section.sections) {
        out.push_back(SectionStart);
        if (!putName(out, child.name) || !putSection(out, child)) return false;
        out.push_back(SectionEnd);
    }
    return true;
}

// Once take has run short, the flag makes it return empty strings from then on, so a caller can
// read several fields and check for failure once.
struct Reader {
    std::string_view bytes;
    bool failed = false;

    std::uint8_t byte() {
        if (bytes.empty()) return failed = true, 0;
        auto b = static_cast<std::uint8_t>(bytes.front());
        bytes.remove_prefix(1);
        return b;
    }
    std::string take(std::size_t n) {
        if (failed || bytes.size() < n) return failed = true, std::string();
        std::string out(bytes.substr(0, n));
        bytes.remove_prefix(n);
        return out;
    }
    std::string name() { return take(byte()); }
    std::string value() {
        // Two statements fix the order of the reads; the operands of | could be evaluated either
        // way round.
        std::size_t high = byte();
        std::size_t low = byte();
        return take(high << 8 | low);
    }
};

}  // namespace

ViciSection& ViciSection::set(std::string key, std::string value) {
    values.emplace_back(std::move(key), std::move(value));
    return *this;
}

ViciSection& ViciSection::list(std::string key, std::vector<std::string> entries) {
    lists.emplace_back(std::move(key), std::move(entries));
    return *this;
}

ViciSection& ViciSection::section(std::string childName) {
    // The reference points into the vector: adding another child to the same parent may move it.
    sections.push_back(ViciSection{std::move(childName), {}, {}, {}});
    return sections.back();
}

const std::string* ViciSection::value(std::string_view key) const {
    for (const auto& [k, v] : values)
        if (k == key) return &v;
    return nullptr;
}

const std::vector<std::string>* ViciSection::items(std::string_view key) const {
    for (const auto& [k, v] : lists)
        if (k == key) return &v;
    return nullptr;
}

const ViciSection* ViciSection::child(std::string_view childName) const {
    for (const auto& s : sections)
        if (s.name == childName) return &s;
    return nullptr;
}

foundation::Expected<std::string> encodeVici(const ViciSection& message) {
    std::string out;
    if (!putSection(out, message)) return foundation::fail(codingError("A name or value is too long for the control protocol"));
    return out;
}

foundation::Expected<ViciSection> decodeVici(std::string_view bytes) {
    Reader in{bytes};
    ViciSection root;
    // These pointers stay valid because a child is added just to the innermost open section, whose
    // earlier children are already closed and off the stack.
    std::vector<ViciSection*> open{&root};
    std::vector<std::string>* list = nullptr;
    while (!in.bytes.empty() && !in.failed) {
        switch (in.byte()) {
            case SectionStart: {
                if (list) return foundation::fail(codingError("A section inside a list"));
                auto name = in.name();
                open.push_back(&open.back()->section(std::move(name)));
                break;
            }
            case SectionEnd:
                if (list || open.size() < 2) return foundation::fail(codingError("An unbalanced section end"));
                open.pop_back();
                break;
            case KeyValue: {
                if (list) return foundation::fail(codingError("A key inside a list"));
                // Read ahead of the call below, whose arguments have no fixed order of evaluation.
                auto key = in.name();
                open.back()->set(std::move(key), in.value());
                break;
            }
            case ListStart: {
                if (list) return foundation::fail(codingError("A list inside a list"));
                auto key = in.name();
                open.back()->list(std::move(key), {});
                // Holds until ListEnd, since no other list can be added while this one is open.
                list = &open.back()->lists.back().second;
                break;
            }
            case ListItem:
                if (!list) return foundation::fail(codingError("A list item outside a list"));
                list->push_back(in.value());
                break;
            case ListEnd:
                if (!list) return foundation::fail(codingError("An unbalanced list end"));
                list = nullptr;
                break;
            default:
                return foundation::fail(codingError("An unknown element"));
        }
    }
    // Tested before the balance, so an element cut short is reported as truncation; input that
    // ends between elements reaches the next test.
    if (in.failed) return foundation::fail(codingError("A truncated message"));
    if (list || open.size() != 1) return foundation::fail(codingError("An unterminated section or list"));
    return root;
}

}  // namespace korvex
