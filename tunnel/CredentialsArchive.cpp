/*
 * Unarchives the bytes, then looks up both texts in the root dictionary. Failure at either step
 * gives nullopt, never partial credentials; empty texts still pass, so callers must check for
 * them.
 */
#include "CredentialsArchive.h"

#include "foundation/KeyedUnarchiver.h"

namespace korvex {

std::optional<EngineCredentials> decodeCredentialsArchive(const foundation::Data& archive) {
    const foundation::AllowedClasses allowed = {std::string(foundation::archiveclass::dictionary),
                                                std::string(foundation::archiveclass::string)};
    auto root = foundation::KeyedUnarchiver::unarchivedObject(archive, allowed);
    if (!root) return std::nullopt;
    const auto* dictionary = root->toDictionary();
    if (!dictionary) return std::nullopt;
    // An absent key and a value that is not text both give null, so one check covers both.
    auto text = [&](const char* key) -> const std::string* {
        auto it = dictionary->find(key);
        return it == dictionary->end() ? nullptr : it->second.toText();
    };
    const auto* username = text("username");
    const auto* password = text("password");
    if (!username || !password) return std::nullopt;
    return EngineCredentials{*username, *password};
}

}  // namespace korvex
