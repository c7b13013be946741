#pragma once

#include "appkit/ValueTransformer.h"

namespace korvex {

// True for a list with at least one element.
class CountriesNotEmptyValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace korvex
