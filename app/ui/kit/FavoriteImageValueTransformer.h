#pragma once

#include "appkit/ValueTransformer.h"

namespace korvex {

// The filled favourite image for true, the unfilled one for anything else.
class FavoriteImageValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
