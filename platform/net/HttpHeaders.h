/*
 * Holds a message's header fields as an ordered list in which a name may repeat: add keeps
 * duplicates, set leaves a single field, and value gives the first match.
 */
#pragma once

// HTTP header fields in arrival order; names compare without case.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

class HttpHeaders final {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

    // Replaces every field of that name.
    void set(std::string_view name, std::string value);
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

    // Stricter than the lookups: order and letter case both count, so "Accept" and "accept" make
    // two lists unequal.
    friend bool operator==(const HttpHeaders&, const HttpHeaders&) = default;

private:
    std::vector<Field> fields_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace net
