#pragma once

// The app's bundle: Info.plist and the resources in the install's data
// folder, with string tables per language (<lang>.lproj/<table>.strings).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "StringsTable.h"
#include "Value.h"

namespace foundation {

class Bundle final {
public:
    // Reads <directory>/Info.plist; a missing or unreadable one leaves the
    // information dictionary empty. Without languages, the user's languages
    // are taken on first use: "AppleLanguages" in the standard user defaults,
    // then LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
    explicit Bundle(std::filesystem::path directory,
                    std::optional<std::vector<std::string>> languages = std::nullopt);
    Bundle(std::filesystem::path directory, Dictionary info,
           std::optional<std::vector<std::string>> languages = std::nullopt);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // KORVEX_DATA_DIR when set, else <executable dir>/../share/korvexvpn.
    static const Bundle& main();
    static void setMain(std::shared_ptr<const Bundle> bundle);
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& resourceDirectory() const { return directory_; }
    const Dictionary& infoDictionary() const { return info_; }
    const Value* object(std::string_view infoDictionaryKey) const;
    std::optional<std::string> bundleIdentifier() const;

    // The file's path when it exists: the resource folder first, then the
    // preferred localisations' folders.
    std::optional<std::filesystem::path> resourcePath(std::string_view name,
                                                      std::string_view extension = {},
                                                      std::string_view subdirectory = {}) const;

    // Localisations the bundle holds (its .lproj folders, without the
    // suffix), and those of them chosen for the user, best first.
    std::vector<std::string> localizations() const;
    std::vector<std::string> preferredLocalizations() const;

    // The text for key from the best localisation that has it; the key
    // itself when none has, so a missing text shows.
    std::string localizedString(std::string_view key, std::string_view table = "Localizable") const;
    // The keys looked up so far that no table had, as "table:key"; a check for gaps
    // in the tables, never for what to show.
    std::set<std::string> missedKeys() const;

private:
    const StringsTable* table(const std::string& localization, std::string_view name) const;

    std::filesystem::path directory_;
    Dictionary info_;
    mutable std::mutex mutex_;
    mutable std::optional<std::vector<std::string>> languages_;
    mutable std::optional<std::vector<std::string>> preferred_;
    mutable std::map<std::string, std::optional<StringsTable>, std::less<>> tables_;
    mutable std::set<std::string> missed_;
};

}  // namespace foundation
