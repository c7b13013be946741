#pragma once

#include "appkit/ValueTransformer.h"

#include <optional>

namespace korvex {

// True for an empty list; anything that is no list is not empty.
class CountriesEmptyValueTransformer final : public appkit::ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
    // Whether a list is empty; nothing for a value that is no list.
    static std::optional<bool> isEmptyList(const QVariant& value);
};

}  // namespace korvex
