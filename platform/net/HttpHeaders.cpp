/*
 * Keeps header fields as a plain list that is searched from front to back, with equalsIgnoringCase
 * deciding every match by name.
 */
#include "net/HttpHeaders.h"

#include <algorithm>
#include <cctype>

namespace net {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The new field goes to the end of the list and does not take the place of the one it replaces.
void HttpHeaders::set(std::string_view name, std::string value) {
    remove(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

// With repeated names the first one added wins; the others are reachable only through fields().
std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& [key, text] : fields_) {
        if (equalsIgnoringCase(key, name)) return text;
    }
    return std::nullopt;
}

}  // namespace net
