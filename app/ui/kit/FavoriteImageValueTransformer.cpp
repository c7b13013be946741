/*
 * Picks one of two named images and returns an invalid QVariant when the image is null.
 */
#include "kit/FavoriteImageValueTransformer.h"

#include "appkit/Image.h"

#include <QPixmap>

namespace korvex {

QVariant FavoriteImageValueTransformer::transformedValue(const QVariant& value) const {
    // The exact type check keeps toBool() from converting, so an integer 1 counts as unfilled.
    const bool filled = value.metaType() == QMetaType::fromType<bool>() && value.toBool();
    const QPixmap image =
        appkit::Image::named(filled ? QStringLiteral("LocationsFavoriteFilled") : QStringLiteral("LocationsFavoriteUnfilled"));
    return image.isNull() ? QVariant() : QVariant(image);
}

}  // namespace korvex
