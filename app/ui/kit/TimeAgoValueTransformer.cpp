/*
 * Reduces a value to a local calendar day, then words it by comparing that day with today. A value
 * of another type, even a string that reads like a date, gives an empty QVariant.
 */
#include "kit/TimeAgoValueTransformer.h"

#include "appkit/Strings.h"
#include "foundation/Value.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <optional>

namespace korvex {

namespace {

std::optional<QDate> localDate(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDateTime>()) {
        const QDateTime time = value.toDateTime();
        return time.isValid() ? std::optional(time.toLocalTime().date()) : std::nullopt;
    }
    if (value.metaType() == QMetaType::fromType<QDate>()) {
        const QDate date = value.toDate();
        return date.isValid() ? std::optional(date) : std::nullopt;
    }
    if (value.metaType() == QMetaType::fromType<foundation::Date>()) {
        const double seconds = value.value<foundation::Date>().secondsSince1970;
        // Rounded, not cut off: 0.9996 seconds becomes 1000 ms, not 999.
        const auto milliseconds = static_cast<qint64>(std::llround(seconds * 1000.0));
        return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime().date();
    }
    return std::nullopt;
}

}  // namespace

QVariant TimeAgoValueTransformer::transformedValue(const QVariant& value) const {
    const auto date = localDate(value);
    if (!date) {
        return {};
    }
    // Asked once, so both comparisons use the same day even around midnight. If today is 10 March,
    // the 9th is yesterday, while the 8th and the 11th are written out.
    const QDate today = today_();
    if (*date == today) {
        return appkit::Strings::localized("date.relative.today");
    }
    if (*date == today.addDays(-1)) {
        return appkit::Strings::localized("date.relative.yesterday");
    }
    return QLocale().toString(*date, QLocale::LongFormat);
}

}  // namespace korvex
