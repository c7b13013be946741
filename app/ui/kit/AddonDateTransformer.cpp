/*
 * Parses the text into a QDate and prints it with the default QLocale's month names; non-text,
 * malformed or impossible dates give an empty string.
 */
#include "kit/AddonDateTransformer.h"

#include <QDate>
#include <QLocale>

namespace korvex {

QVariant AddonDateTransformer::transformedValue(const QVariant& value) const {
    if (value.metaType() != QMetaType::fromType<QString>()) {
        return QString();
    }
    const QDate date = QDate::fromString(value.toString(), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) {
        return QString();
    }
    return QLocale().toString(date, QStringLiteral("dd MMM, yyyy"));
}

}  // namespace korvex
