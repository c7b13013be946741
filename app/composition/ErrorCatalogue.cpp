/*
 * Loads error texts from a JSON file into the store and works out the shell command those texts
 * can quote. An import reads the file, puts values in place of placeholders, gathers the file's
 * ids, removes stored entries with those ids, then adds the new ones and saves once. A step that
 * fails returns its error before the save is reached.
 */
#include "composition/ErrorCatalogue.h"

#include "foundation/AppError.h"
#include "foundation/CoreDataService.h"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace korvex {

namespace {

// The search resumes after the inserted value, so a value containing its own name cannot loop:
// with {a} set to x{a}, a match at 0 continues at 4.
void fill(nlohmann::json& entry, const ErrorCatalogue::Placeholders& placeholders) {
    for (const char* field : {"title", "message"}) {
        if (!entry.contains(field) || !entry[field].is_string()) continue;
        auto text = entry[field].get<std::string>();
        for (const auto& [name, value] : placeholders)
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
                text.replace(at, name.size(), value);
        entry[field] = text;
    }
}

}  // namespace

std::string ErrorCatalogue::servicesCommand(const std::filesystem::path& dataDirectory) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // For /opt/app/share/korvexvpn this gives /opt/app. The file checks below report errors
    // through the code instead of throwing, so a failed check simply moves on to the next choice.
    const fs::path prefix = fs::weakly_canonical(dataDirectory / ".." / "..", ignored);
    // A build tree holds its cache beside the programs' folder.
    if (fs::is_regular_file(prefix / "CMakeCache.txt", ignored)) return "sudo scripts/install-services";
    const fs::path installer = prefix / "bin" / "KorvexServicesInstaller";
    // An installer this user may not execute is passed over for the systemctl command.
    if (fs::is_regular_file(installer, ignored) && ::access(installer.c_str(), X_OK) == 0)
        return "sudo " + installer.string();
    return "sudo systemctl enable --now KorvexHelperTool.socket KorvexNetworkExtension.socket";
}

foundation::Expected<std::size_t> ErrorCatalogue::importInto(CoreDataService& service, const std::filesystem::path& file,
                                                             const Placeholders& placeholders) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return foundation::fail(foundation::Error("KorvexVPNErrorDomain", 2, "The error catalogue cannot be read"));
    std::stringstream text;
    text << in.rdbuf();
    // Malformed JSON gives a discarded value, not an exception. That is no array, so no ids are
    // gathered and importCatalogue receives the text as read.
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_array() && !placeholders.empty()) {
        for (auto& entry : json)
            if (entry.is_object()) fill(entry, placeholders);
        text.str(json.dump());
    }
    std::set<std::string> ids;
    if (json.is_array())
        for (const auto& entry : json)
            if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) ids.insert(entry["id"].get<std::string>());

    auto context = service.managedObjectContext();
    auto stored = context->fetch(AppError::fetchRequest());
    if (!stored) return foundation::fail(stored.error());
    // Removal has to precede the import, because the new entries carry these same ids and would
    // match too.
    for (const auto& object : *stored)
        if (const auto id = AppError::fromObject(*object).id; id && ids.contains(*id)) context->remove(object);
    auto added = AppError::importCatalogue(*context, text.str());
    if (!added) return added;
    if (auto saved = context->save(); !saved) return foundation::fail(saved.error());
    return added;
}

}  // namespace korvex
