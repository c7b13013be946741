/*
 * Scans text with one regular expression, trims each hit and keeps those that parse as strict
 * URLs. The other two lookups are built on matches(), so they share its trimming and filtering.
 */
#include "appkit/LinkDetector.h"

#include <QRegularExpression>

namespace appkit {

namespace {

const QRegularExpression& pattern() {
    static const QRegularExpression re(
        R"((?:\b(?:https?://|mailto:)|\bwww\.)[^\s<>"'`]+)",
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

}  // namespace

std::vector<LinkDetector::Match> LinkDetector::matches(const QString& text) {
    std::vector<Match> found;
    auto it = pattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        QString link = m.captured(0);
        // Sentence punctuation after a link is not part of it.
        while (!link.isEmpty() && QStringLiteral(".,;:!?)]}").contains(link.back())) {
            link.chop(1);
        }
        QUrl url = link.startsWith("www.", Qt::CaseInsensitive)
                       ? QUrl("http://" + link, QUrl::StrictMode)
                       : QUrl(link, QUrl::StrictMode);
        // A mailto link has no host, so the host test leaves it out.
        if (!url.isValid() || (url.scheme() != "mailto" && url.host().isEmpty())) {
            continue;
        }
        found.push_back({url, m.capturedStart(0), link.size()});
    }
    return found;
}

std::optional<LinkDetector::Match> LinkDetector::firstMatch(const QString& text) {
    auto all = matches(text);
    if (all.empty()) {
        return std::nullopt;
    }
    return all.front();
}

std::optional<QUrl> LinkDetector::wholeTextLink(const QString& text) {
    const auto first = firstMatch(text);
    if (!first || first->location != 0 || first->length != text.size()) {
        return std::nullopt;
    }
    return first->url;
}

}  // namespace appkit
