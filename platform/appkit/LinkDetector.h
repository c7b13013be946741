#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace appkit {

// Finds web links in text the way a link data detector does: scheme links (http, https,
// mailto) and "www." addresses. Positions are in UTF-16 units.
class LinkDetector final {
public:
    struct Match {
        QUrl url;
        qsizetype location = 0;
        qsizetype length = 0;
    };

    static std::vector<Match> matches(const QString& text);
    static std::optional<Match> firstMatch(const QString& text);
    // The link when the whole text is exactly one link, else nothing.
    static std::optional<QUrl> wholeTextLink(const QString& text);
};

}  // namespace appkit
