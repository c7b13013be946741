#pragma once

// The app's own error texts, a JSON resource imported into the store at start-up.

#include "foundation/Error.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace korvex {

class CoreDataService;

struct ErrorCatalogue {
    // Texts the catalogue's titles and messages name in braces, filled in where the app runs.
    using Placeholders = std::map<std::string, std::string>;
    static constexpr const char* servicesCommandPlaceholder = "{services-command}";

    // Replaces the stored entries that share an id with the file's, so a start-up
    // never stores one twice; entries of other ids stay.
    static foundation::Expected<std::size_t> importInto(CoreDataService& service, const std::filesystem::path& file,
                                                        const Placeholders& placeholders = {});

    // What starts the root services for the app whose resources are in `dataDirectory`
    // (<prefix>/share/korvexvpn): the development script in a build tree, the services
    // installer beside an installed app, else the systemctl command for the two sockets.
    static std::string servicesCommand(const std::filesystem::path& dataDirectory);
};

}  // namespace korvex
