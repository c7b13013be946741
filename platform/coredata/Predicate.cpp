/*
 * Builds condition trees and gives them two readings: matches evaluates one against a dictionary
 * in memory, and appendSql writes it as SQL with bound arguments. Leaves hold a key and a value,
 * groups hold parts, and each walk recurses through the groups to the leaves. A change to one
 * reading needs the same change in the other, or saved and unsaved objects would be filtered
 * differently.
 */
#include "Predicate.h"

#include <optional>

namespace coredata {

namespace {

// Booleans count as 1 and 0, the form in which the store writes them, so true equals 1 here as in
// SQL.
std::optional<double> number(const foundation::Value& v) {
    if (auto b = v.toBool()) return *b ? 1.0 : 0.0;
    return v.toReal();
}

// GLOB is SQLite's case-sensitive match with * and ?; a bracket would open a
// character class there, so it is matched literally through a one-member class.
std::string globPattern(std::string_view like) {
    std::string out;
    for (char c : like) {
        // The pattern [x]* becomes [[]x]*; a closing bracket outside a class is already literal.
        if (c == '[')
            out += "[[]";
        else
            out += c;
    }
    return out;
}

}  // namespace

Predicate::Predicate(Kind kind, std::string key, foundation::Value value, std::vector<Predicate> parts)
    : kind_(kind), key_(std::move(key)), value_(std::move(value)), parts_(std::move(parts)) {}

Predicate Predicate::equal(std::string key, foundation::Value value) {
    return Predicate(Kind::Equal, std::move(key), std::move(value), {});
}
Predicate Predicate::notEqual(std::string key, foundation::Value value) {
    return Predicate(Kind::NotEqual, std::move(key), std::move(value), {});
}
Predicate Predicate::less(std::string key, foundation::Value value) {
    return Predicate(Kind::Less, std::move(key), std::move(value), {});
}
Predicate Predicate::greater(std::string key, foundation::Value value) {
    return Predicate(Kind::Greater, std::move(key), std::move(value), {});
}
Predicate Predicate::like(std::string key, std::string pattern) {
    return Predicate(Kind::Like, std::move(key), foundation::Value(std::move(pattern)), {});
}
Predicate Predicate::andOf(std::vector<Predicate> parts) {
    return Predicate(Kind::And, {}, {}, std::move(parts));
}
Predicate Predicate::orOf(std::vector<Predicate> parts) {
    return Predicate(Kind::Or, {}, {}, std::move(parts));
}

int compareValues(const foundation::Value& a, const foundation::Value& b) {
    // Two nulls are equal, which lets an equal predicate with a null value find absent attributes.
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    auto x = number(a), y = number(b);
    if (x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    if (a.toText() && b.toText()) return a.toText()->compare(*b.toText()) < 0 ? -1 : (*a.toText() == *b.toText() ? 0 : 1);
    if (auto d = a.toDate(), e = b.toDate(); d && e) return *d < *e ? -1 : (*d == *e ? 0 : 1);
    if (a == b) return 0;
    return static_cast<int>(a.type()) < static_cast<int>(b.type()) ? -1 : 1;
}

bool likeMatches(std::string_view text, std::string_view pattern) {
    // Iterative wildcard match with backtracking to the last star.
    std::size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for no characters; mark remembers where in the text its share
            // ends.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the rest of the pattern is
            // tried again. With text abcb and pattern *b, the b at index 1 matches too early, so
            // mark moves on to 3 and the final b completes the match.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match the empty rest; any other remaining character means the text was too
    // short.
    return p == pattern.size();
}

bool Predicate::matches(const foundation::Dictionary& values) const {
    auto current = [&]() {
        // A missing key reads as null, the same as a NULL column.
        auto it = values.find(key_);
        return it == values.end() ? foundation::Value() : it->second;
    };
    switch (kind_) {
        case Kind::Equal: return compareValues(current(), value_) == 0;
        case Kind::NotEqual: return compareValues(current(), value_) != 0;
        case Kind::Less: {
            auto v = current();
            // compareValues puts null first, so without the null test an absent value would count
            // as less than any number. In SQL a comparison with NULL does not select the row.
            return !v.isNull() && compareValues(v, value_) < 0;
        }
        case Kind::Greater: {
            auto v = current();
            return !v.isNull() && compareValues(v, value_) > 0;
        }
        case Kind::Like: {
            auto v = current();
            return v.toText() && value_.toText() && likeMatches(*v.toText(), *value_.toText());
        }
        case Kind::And:
            for (const auto& p : parts_)
                if (!p.matches(values)) return false;
            return true;
        case Kind::Or:
            for (const auto& p : parts_)
                if (p.matches(values)) return true;
            return false;
    }
    return false;
}

// Each leaf adds its question mark and its argument together, which keeps arguments in the order
// that positional binding needs.
void Predicate::appendSql(std::string& sql, std::vector<foundation::Value>& arguments) const {
    auto column = "\"" + key_ + "\"";
    switch (kind_) {
        case Kind::Equal:
            // IS treats NULL as an ordinary value, whereas = would give NULL and drop the row.
            sql += column + " IS ?";
            arguments.push_back(value_);
            return;
        case Kind::NotEqual:
            sql += column + " IS NOT ?";
            arguments.push_back(value_);
            return;
        case Kind::Less:
            sql += column + " < ?";
            arguments.push_back(value_);
            return;
        case Kind::Greater:
            sql += column + " > ?";
            arguments.push_back(value_);
            return;
        case Kind::Like:
            sql += column + " GLOB ?";
            // The private constructor leaves like() as the one maker of this kind, and it stores a
            // text, so the dereference holds.
            arguments.push_back(foundation::Value(globPattern(*value_.toText())));
            return;
        case Kind::And:
        case Kind::Or: {
            // An empty AND is true and an empty OR false, as in matches; bare parentheses would
            // not be valid SQL.
            if (parts_.empty()) {
                sql += kind_ == Kind::And ? "1" : "0";
                return;
            }
            // AND binds tighter than OR, so a nested OR group needs its parentheses to stay one
            // operand.
            sql += "(";
            for (std::size_t i = 0; i < parts_.size(); ++i) {
                if (i) sql += kind_ == Kind::And ? " AND " : " OR ";
                parts_[i].appendSql(sql, arguments);
            }
            sql += ")";
            return;
        }
    }
}

void Predicate::collectKeys(std::vector<std::string>& keys) const {
    // Groups carry an empty key, so only leaves are collected; a key used twice appears twice.
    if (kind_ == Kind::And || kind_ == Kind::Or) {
        for (const auto& p : parts_) p.collectKeys(keys);
    } else {
        keys.push_back(key_);
    }
}

}  // namespace coredata
