#include "composition/ErrorCatalogue.h"

#include "foundation/AppError.h"
#include "foundation/CoreDataService.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace korvex {

foundation::Expected<std::size_t> ErrorCatalogue::importInto(CoreDataService& service, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return foundation::fail(foundation::Error("KorvexVPNErrorDomain", 2, "The error catalogue cannot be read"));
    std::stringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    std::set<std::string> ids;
    if (json.is_array())
        for (const auto& entry : json)
            if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) ids.insert(entry["id"].get<std::string>());

    auto context = service.managedObjectContext();
    auto stored = context->fetch(AppError::fetchRequest());
    if (!stored) return foundation::fail(stored.error());
    for (const auto& object : *stored)
        if (const auto id = AppError::fromObject(*object).id; id && ids.contains(*id)) context->remove(object);
    auto added = AppError::importCatalogue(*context, text.str());
    if (!added) return added;
    if (auto saved = context->save(); !saved) return foundation::fail(saved.error());
    return added;
}

}  // namespace korvex
