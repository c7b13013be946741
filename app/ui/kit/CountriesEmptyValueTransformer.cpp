#include "kit/CountriesEmptyValueTransformer.h"

#include <QSequentialIterable>

namespace korvex {

std::optional<bool> CountriesEmptyValueTransformer::isEmptyList(const QVariant& value) {
    const auto type = value.metaType();
    // Texts can be viewed as sequences too, but they are no list of countries.
    if (type == QMetaType::fromType<QString>() || type == QMetaType::fromType<QByteArray>() ||
        !QMetaType::canView(type, QMetaType::fromType<QSequentialIterable>())) {
        return std::nullopt;
    }
    const auto list = value.value<QSequentialIterable>();
    return list.begin() == list.end();
}

QVariant CountriesEmptyValueTransformer::transformedValue(const QVariant& value) const {
    return isEmptyList(value).value_or(false);
}

}  // namespace korvex
