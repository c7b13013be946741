#pragma once

// charon's control protocol (vici): a message is a tree of sections holding
// key/value pairs and lists; values are bytes. Encoded as a sequence of typed
// elements with one-byte name lengths and two-byte value lengths.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Error.h"

namespace korvex {

struct ViciSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;
    std::vector<ViciSection> sections;

    ViciSection& set(std::string key, std::string value);
    ViciSection& list(std::string key, std::vector<std::string> items);
    // The new child section, to be filled in place.
    ViciSection& section(std::string childName);

    const std::string* value(std::string_view key) const;
    const std::vector<std::string>* items(std::string_view key) const;
    const ViciSection* child(std::string_view childName) const;

    friend bool operator==(const ViciSection&, const ViciSection&) = default;
};

// A name longer than 255 bytes or a value longer than 65535 bytes cannot be encoded.
foundation::Expected<std::string> encodeVici(const ViciSection& message);
// Refuses truncated input, unknown element types and unbalanced sections or lists.
foundation::Expected<ViciSection> decodeVici(std::string_view bytes);

}  // namespace korvex
