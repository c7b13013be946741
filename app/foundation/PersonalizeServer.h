#pragma once

// One liked or disliked server, archived as an object of the class
// "PersonalizeServer" with the keys "identifier" and "liked".

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/ArchiveValue.h"
#include "foundation/Error.h"

namespace korvex {

struct PersonalizeServer {
    static constexpr std::string_view ClassName = "PersonalizeServer";

    std::string identifier;  // the server's nas identifier, as server filters take it
    bool liked = false;      // false: disliked

    friend bool operator==(const PersonalizeServer&, const PersonalizeServer&) = default;
};

// Location code to its entries, in stored order.
using PersonalizeServerMap = std::map<std::string, std::vector<PersonalizeServer>, std::less<>>;

foundation::Expected<foundation::Data> archivePersonalizeServers(const PersonalizeServerMap& map);
// Only a root dictionary from texts to lists of valid entries is accepted.
std::optional<PersonalizeServerMap> unarchivePersonalizeServers(std::span<const std::uint8_t> bytes);

}  // namespace korvex
