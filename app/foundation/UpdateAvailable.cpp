/*
 * Maps the pending-update record to a JSON object and back; both directions spell out the same
 * three keys, so renaming one means changing it in both functions.
 */
#include "UpdateAvailable.h"

#include "JsonFields.h"

namespace korvex {

void to_json(nlohmann::ordered_json& j, const UpdateAvailable& v) {
    j = {{"availableVersion", v.availableVersion},
         {"forcedTillVersion", v.forcedTillVersion},
         {"releaseNoteURL", v.releaseNoteURL}};
}

void from_json(const nlohmann::json& j, UpdateAvailable& v) {
    v.availableVersion = json::requiredText(j, "availableVersion");
    v.forcedTillVersion = json::requiredText(j, "forcedTillVersion");
    v.releaseNoteURL = json::requiredText(j, "releaseNoteURL");
}

}  // namespace korvex
