#pragma once

#include "appkit/ValueTransformer.h"

namespace korvex {

// An add-on's "yyyy-MM-dd" date as "dd MMM, yyyy"; anything else as the empty text.
class AddonDateTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
