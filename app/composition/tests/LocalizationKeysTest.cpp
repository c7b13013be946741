// Every localisation key that code under app/ looks up by a literal has an English text,
// so no sheet, title or menu shows a raw key.

#include "foundation/StringsTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool scanned(const std::filesystem::path& path) {
    for (const auto& part : path)
        if (part == "tests" || part == "bench" || part == "testing") return false;
    const auto extension = path.extension();
    return extension == ".cpp" || extension == ".h";
}

// Key -> first file that looks it up.
std::map<std::string, std::string> keysLookedUp(const std::filesystem::path& root) {
    // A lookup call with a literal key (not a prefix the code completes), and a key given
    // as the text of a {case, key} row.
    static const std::regex call(
        R"re(\b(?:localized|localizedString|localizedFormat|showAccountExpired)\(\s*(?:QStringLiteral\(|QString\(|std::string\()?\s*"((?:[^"\\]|\\.)+)"(?!\s*\+))re");
    static const std::regex row(R"re(\{\s*"\w+"\s*,\s*"([a-z][A-Za-z0-9_-]*(?:\.[A-Za-z0-9_-]+)+)"\s*\})re");
    std::map<std::string, std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || !scanned(std::filesystem::relative(entry.path(), root))) continue;
        const auto source = readFile(entry.path());
        for (const auto* pattern : {&call, &row})
            for (std::sregex_iterator it(source.begin(), source.end(), *pattern), end; it != end; ++it)
                keys.emplace((*it)[1], std::filesystem::relative(entry.path(), root).string());
    }
    return keys;
}

TEST(LocalizationKeys, EveryKeyTheAppLooksUpHasAnEnglishText) {
    const auto table = foundation::parseStringsTable(
        readFile(std::filesystem::path(KORVEX_RESOURCES_DIR) / "en.lproj" / "Localizable.strings"));
    ASSERT_TRUE(table.has_value());
    const auto keys = keysLookedUp(KORVEX_APP_SOURCE_DIR);
    // The scan must see the whole app, not one folder: keys from the engine, the
    // settings, the shell and the kit are all among them.
    for (const char* known : {"wiregurad.beta.information.details", "appearance.dark", "app.quit",
                              "general.specificlocation.title", "update.check.alert.title"})
        EXPECT_TRUE(keys.contains(known)) << known;
    EXPECT_GT(keys.size(), 150u);
    for (const auto& [key, file] : keys) EXPECT_TRUE(table->contains(key)) << key << " (" << file << ")";
}

}  // namespace
