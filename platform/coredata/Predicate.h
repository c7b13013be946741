#pragma once

// A fetch predicate: comparisons of an attribute with a value, joined by AND
// and OR. It is turned into a parameterised SQL condition for stored rows and
// evaluated in memory for objects not yet saved, with the same meaning: LIKE is
// case-sensitive with the wildcards * and ?.

#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace coredata {

class Predicate final {
public:
    enum class Kind { Equal, NotEqual, Less, Greater, Like, And, Or };

    static Predicate equal(std::string key, foundation::Value value);
    static Predicate notEqual(std::string key, foundation::Value value);
    static Predicate less(std::string key, foundation::Value value);
    static Predicate greater(std::string key, foundation::Value value);
    static Predicate like(std::string key, std::string pattern);
    static Predicate andOf(std::vector<Predicate> parts);
    static Predicate orOf(std::vector<Predicate> parts);

    Kind kind() const { return kind_; }
    const std::string& key() const { return key_; }
    const std::vector<Predicate>& parts() const { return parts_; }

    bool matches(const foundation::Dictionary& values) const;
    // Appends the condition to sql and its arguments to arguments; keys are
    // quoted identifiers the caller has checked against the entity.
    void appendSql(std::string& sql, std::vector<foundation::Value>& arguments) const;
    // Every attribute name the predicate refers to.
    void collectKeys(std::vector<std::string>& keys) const;

private:
    Predicate(Kind kind, std::string key, foundation::Value value, std::vector<Predicate> parts);

    Kind kind_;
    std::string key_;
    foundation::Value value_;
    std::vector<Predicate> parts_;
};

// Orders two attribute values: absent first, numbers by value, texts by bytes,
// dates by time; values of different kinds by kind.
int compareValues(const foundation::Value& a, const foundation::Value& b);
bool likeMatches(std::string_view text, std::string_view pattern);

}  // namespace coredata
