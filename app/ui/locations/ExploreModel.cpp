#include "locations/ExploreModel.h"

#include <QDateTime>

namespace korvex {

QString ExploreModel::lastPingText() const { return lastPingText(preference.pingedAt(), QLocale()); }

QString ExploreModel::lastPingText(const std::optional<foundation::Date>& pingedAt, const QLocale& locale) {
    if (!pingedAt) return QStringLiteral("N/A");
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(pingedAt->secondsSince1970 * 1000.0));
    // A 12-hour time without its marker is ambiguous, so the time follows the locale's own
    // hour cycle; "yyyy" is the calendar year, not the week-based one.
    return locale.toString(when.date(), QStringLiteral("MMMM dd, yyyy")) + u' ' +
           locale.toString(when.time(), locale.timeFormat(QLocale::ShortFormat));
}

}  // namespace korvex
