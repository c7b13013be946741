/*
 * Holds only for a QString: a number, a null value and "  " all give false.
 */
#include "kit/SupportButtonEnableValueTransformer.h"

namespace korvex {

QVariant SupportButtonEnableValueTransformer::transformedValue(const QVariant& value) const {
    return value.metaType() == QMetaType::fromType<QString>() && !value.toString().trimmed().isEmpty();
}

}  // namespace korvex
