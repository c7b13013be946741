/*
 * Turns the active entries of a filter map into text and into conditions a server can be tested
 * against. Entries whose status is off are skipped throughout.
 */
#include "locations/FilterStructure.h"

#include <string_view>

namespace korvex {

namespace {

// Strips spaces but not tabs. The result still points into the caller's text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Joins one chosen field of the active filters in key order, with a separator between entries but
// not at the ends.
std::string joined(const std::map<int, FilterStructure>& filters, std::string FilterStructure::*field,
                   std::string_view separator) {
    std::string out;
    for (const auto& [key, filter] : filters) {
        if (!filter.status) continue;
        if (!out.empty()) out += separator;
        out += filter.*field;
    }
    return out;
}

}  // namespace

// Splits each active filter at " AND " and each clause at "==". For example, "a == true AND
// b==false" gives a with true and b with false. A clause without "==" or with another value marks
// the whole set unreadable.
FilterConditions::FilterConditions(const std::map<int, FilterStructure>& filters) {
    constexpr std::string_view And = " AND ";
    constexpr std::string_view Equals = "==";
    for (const auto& [key, filter] : filters) {
        if (!filter.status) continue;
        std::string_view rest = filter.filterString;
        while (!rest.empty()) {
            const auto end = rest.find(And);
            // Without a further " AND " end is npos, and substr then takes all that is left.
            const auto clause = trimmed(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + And.size());
            const auto eq = clause.find(Equals);
            const auto value = eq == std::string_view::npos ? std::string_view{} : trimmed(clause.substr(eq + 2));
            if (eq == std::string_view::npos || (value != "true" && value != "false")) {
                unreadable_ = true;
                continue;
            }
            clauses_.push_back({std::string(trimmed(clause.substr(0, eq))), value == "true"});
        }
    }
}

// An unreadable set matches no server, while an empty one matches any. A key whose value is not a
// boolean counts as a mismatch.
bool FilterConditions::matches(const Server& server) const {
    if (unreadable_) return false;
    for (const auto& clause : clauses_) {
        const auto value = server.valueForKey(clause.key);
        const auto flag = value.toBool();
        if (!flag || *flag != clause.value) return false;
    }
    return true;
}

// Wraps the joined conditions in brackets, so "a==true" becomes "(a==true)"; with no active filter
// the result is empty, without brackets.
std::string filterString(const std::map<int, FilterStructure>& filters) {
    auto text = joined(filters, &FilterStructure::filterString, " AND ");
    return text.size() < 2 ? std::string() : "(" + text + ")";
}

std::string filterNames(const std::map<int, FilterStructure>& filters) {
    return joined(filters, &FilterStructure::name, ", ");
}

}  // namespace korvex
