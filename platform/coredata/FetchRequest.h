/*
 * Describes what to fetch: without a predicate every object of the entity matches, and earlier
 * sort descriptors take precedence.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Predicate.h"

namespace coredata {

struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

struct FetchRequest {
    std::string entityName;
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortDescriptors;
};

}  // namespace coredata
