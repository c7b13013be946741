#pragma once

#include "appkit/ValueTransformer.h"

namespace korvex {

// Whether a support message may be sent: true for a text that is not blank.
class SupportButtonEnableValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
