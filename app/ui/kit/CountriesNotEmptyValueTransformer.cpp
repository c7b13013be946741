/*
 * Negates the shared emptiness check, except that a value which is no list gives false here too.
 */
#include "kit/CountriesNotEmptyValueTransformer.h"

#include "kit/CountriesEmptyValueTransformer.h"

namespace korvex {

QVariant CountriesNotEmptyValueTransformer::transformedValue(const QVariant& value) const {
    const auto empty = CountriesEmptyValueTransformer::isEmptyList(value);
    return empty.has_value() && !*empty;
}

}  // namespace korvex
