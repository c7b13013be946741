/*
 * Looks up an image by identifier; a value that is no string, an empty string or a null image
 * gives an invalid QVariant.
 */
#include "kit/FlagIdImageValueTransformer.h"

#include "appkit/Image.h"

#include <QPixmap>

namespace korvex {

QVariant FlagIdImageValueTransformer::transformedValue(const QVariant& value) const {
    if (value.metaType() != QMetaType::fromType<QString>() || value.toString().isEmpty()) {
        return {};
    }
    // Lower case makes "US" and "us" find the same image.
    const QPixmap image = appkit::Image::named(value.toString().toLower());
    return image.isNull() ? QVariant() : QVariant(image);
}

}  // namespace korvex
