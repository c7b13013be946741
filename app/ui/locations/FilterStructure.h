#pragma once

// A location-list filter. Its condition text is fixed by the app, never built
// from what the user types; it is read as clauses "<key> == true|false" joined
// by " AND " over a location's Boolean keys.

#include "foundation/Server.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

struct FilterStructure {
    bool status = false;
    std::string name;
    std::string filterString;

    // The P2P filter, off: the entry under key 0 of a countries list.
    static FilterStructure p2p() { return {false, "p2p", "p2p == true"}; }

    friend bool operator==(const FilterStructure&, const FilterStructure&) = default;
};

// The conditions of the active filters. A clause that does not read matches nothing.
class FilterConditions final {
public:
    explicit FilterConditions(const std::map<int, FilterStructure>& filters);

    bool empty() const { return clauses_.empty() && !unreadable_; }
    bool matches(const Server& server) const;

private:
    struct Clause {
        std::string key;
        bool value;
    };
    std::vector<Clause> clauses_;
    bool unreadable_ = false;
};

// The active filters' conditions joined with " AND " and put in parentheses;
// empty when no filter is active.
std::string filterString(const std::map<int, FilterStructure>& filters);
// The active filters' names joined with ", ".
std::string filterNames(const std::map<int, FilterStructure>& filters);

}  // namespace korvex
