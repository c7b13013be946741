/*
 * Prepares text for the location search and tests locations against it. What the user typed passes
 * through cleanSearchText, and the result becomes the matcher's term. Names and codes pass through
 * foldForSearch inside the index, which keeps them between searches. Both paths share
 * withoutMarks, so the two sides lose their accents by the same rule and can be compared directly.
 */
#include "locations/LocationSearch.h"

namespace korvex {

namespace {

bool isCombiningMark(QChar c) {
    const auto category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

bool isAllowed(QChar c) {
    const auto u = c.unicode();
    return u == u' ' || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

}  // namespace

namespace {

QString withoutMarks(const QString& text) {
    // The compatibility decomposition splits "ã" into "a" and a combining tilde, so dropping the
    // marks leaves the plain letter.
    const auto decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (!isCombiningMark(c)) out.append(c);
    return out;
}

}  // namespace

QString foldForSearch(const QString& text) {
    return withoutMarks(text).toCaseFolded();
}

// The cleaned text goes back into the search field, so it keeps the user's case; the matcher
// folds it.
QString cleanSearchText(const QString& typed) {
    const auto plain = withoutMarks(typed);
    QString out;
    out.reserve(plain.size());
    for (const QChar c : plain)
        if (isAllowed(c)) out.append(c);
    return out;
}

// The server must not be null; matches checks that before it calls. The reference stays good while
// other entries are added, but not after clear, and folding the same record again overwrites it.
const LocationSearchIndex::Folded& LocationSearchIndex::folded(const ServerPointer& server) {
    auto& entry = entries_[server.get()];
    // A record renamed since it was folded is folded again.
    if (entry.server != server || entry.name != server->name || entry.code != server->code) {
        entry.server = server;
        entry.name = server->name;
        entry.code = server->code;
        entry.folded = {foldForSearch(QString::fromStdString(server->name)),
                        foldForSearch(QString::fromStdString(server->code))};
    }
    return entry.folded;
}

// Folding the case is enough here, since a cleaned term has no marks left: "Sao" becomes "sao",
// which the folded "São Paulo" contains.
LocationMatcher::LocationMatcher(QString term, const std::map<int, FilterStructure>& filters)
    : term_(term.toCaseFolded()), conditions_(filters) {}

bool LocationMatcher::matches(const ServerPointer& server, LocationSearchIndex& index) const {
    if (!server) return false;
    // An empty term skips the index, so a list narrowed only by filters folds no names.
    if (!term_.isEmpty()) {
        const auto& folded = index.folded(server);
        if (!folded.name.contains(term_) && !folded.code.contains(term_)) return false;
    }
    return conditions_.matches(*server);
}

std::vector<ServerPointer> LocationMatcher::filter(const std::vector<ServerPointer>& source,
                                                   LocationSearchIndex& index) const {
    std::vector<ServerPointer> out;
    for (const auto& server : source)
        if (matches(server, index)) out.push_back(server);
    return out;
}

}  // namespace korvex
