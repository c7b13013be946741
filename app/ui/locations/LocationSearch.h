#pragma once

// The search of the location lists. A typed text is cleaned to the one term
// it searches for: letters decomposed, combining marks dropped, case folded,
// then every character but the space, a-z, A-Z and 0-9 removed, so "São"
// and "Sao" search alike. A location matches when its name or country code,
// folded the same way, contains the whole term (spaces included), and the
// active filters hold. The term is only ever compared, never parsed.

#include "foundation/Server.h"
#include "locations/FilterStructure.h"

#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

namespace korvex {

QString cleanSearchText(const QString& typed);
// Decomposed, without combining marks, case folded; nothing else removed.
QString foldForSearch(const QString& text);

// The folded names and codes of the locations of a list, kept with the records
// they belong to, so that a keystroke folds nothing it folded before.
class LocationSearchIndex final {
public:
    struct Folded {
        QString name;
        QString code;
    };

    const Folded& folded(const ServerPointer& server);
    void clear() { entries_.clear(); }

private:
    struct Entry {
        ServerPointer server;  // keeps the address from being reused
        std::string name;
        std::string code;
        Folded folded;
    };
    std::unordered_map<const Server*, Entry> entries_;
};

class LocationMatcher final {
public:
    // term: an already cleaned text; empty matches every location that passes the filters.
    LocationMatcher(QString term, const std::map<int, FilterStructure>& filters);

    bool matches(const ServerPointer& server, LocationSearchIndex& index) const;
    std::vector<ServerPointer> filter(const std::vector<ServerPointer>& source, LocationSearchIndex& index) const;

private:
    QString term_;
    FilterConditions conditions_;
};

}  // namespace korvex
