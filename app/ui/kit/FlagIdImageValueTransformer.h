#pragma once

#include "appkit/ValueTransformer.h"

namespace korvex {

// The flag image named by an identifier in lower case.
class FlagIdImageValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
