#pragma once

// The app's own error texts, a JSON resource imported into the store at start-up.

#include "foundation/Error.h"

#include <cstddef>
#include <filesystem>

namespace korvex {

class CoreDataService;

struct ErrorCatalogue {
    // Replaces the stored entries that share an id with the file's, so a start-up
    // never stores one twice; entries of other ids stay.
    static foundation::Expected<std::size_t> importInto(CoreDataService& service, const std::filesystem::path& file);
};

}  // namespace korvex
