#pragma once

#include <optional>

#include "foundation/AppError.h"
#include "foundation/Value.h"

namespace korvex {

// What the dashboard's connection-state page hands its troubleshooting page when a
// connection attempt failed: the attempt's analytics properties and its error record.
class TroubleshootPage {
public:
    virtual ~TroubleshootPage() = default;
    virtual void setTroubleshootRequest(std::optional<foundation::Dictionary> utcProperties,
                                        std::optional<AppError> error) = 0;
};

}  // namespace korvex
