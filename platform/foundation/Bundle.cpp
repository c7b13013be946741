#include "Bundle.h"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include "FileUtilities.h"
#include "PropertyList.h"
#include "UserDefaults.h"

namespace foundation {
namespace {

std::mutex mainMutex;
std::shared_ptr<const Bundle> mainBundle;
// References handed out by main() stay valid after a replacement.
std::vector<std::shared_ptr<const Bundle>> retiredBundles;

Dictionary readInfo(const std::filesystem::path& directory) {
    auto bytes = readFile(directory / "Info.plist");
    if (!bytes) return {};
    auto value = PropertyList::decode(*bytes);
    if (!value || !value->toDictionary()) return {};
    return std::move(*value->toDictionary());
}

// A safe single path component: no separators, no parent references.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isRelativeInside(std::string_view subdirectory) {
    if (subdirectory.empty()) return true;
    std::filesystem::path path(subdirectory);
    if (path.is_absolute()) return false;
    return std::none_of(path.begin(), path.end(), [](const auto& part) { return part == ".."; });
}

// "de_DE.UTF-8@euro" -> "de-DE"
std::string normaliseLanguage(std::string_view raw) {
    std::string text(raw.substr(0, raw.find_first_of(".@")));
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

std::vector<std::string> userLanguages() {
    std::vector<std::string> languages;
    if (auto stored = UserDefaults::standard().array("AppleLanguages"))
        for (const Value& item : *stored)
            if (const auto* text = item.toText()) languages.push_back(normaliseLanguage(*text));
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            languages.push_back(normaliseLanguage(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) {
            languages.push_back(normaliseLanguage(value));
            break;
        }
    std::erase_if(languages, [](const std::string& l) { return l.empty() || l == "C" || l == "POSIX"; });
    return languages;
}

std::string primaryLanguage(std::string_view language) {
    return std::string(language.substr(0, language.find('-')));
}

}  // namespace

Bundle::Bundle(std::filesystem::path directory, std::optional<std::vector<std::string>> languages)
    : directory_(std::move(directory)), info_(readInfo(directory_)), languages_(std::move(languages)) {}

Bundle::Bundle(std::filesystem::path directory, Dictionary info,
               std::optional<std::vector<std::string>> languages)
    : directory_(std::move(directory)), info_(std::move(info)), languages_(std::move(languages)) {}

std::filesystem::path Bundle::defaultDirectory() {
    if (const char* data = std::getenv("KORVEX_DATA_DIR"); data && *data) return data;
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error) / "share" / "korvexvpn";
    return (executable.parent_path() / ".." / "share" / "korvexvpn").lexically_normal();
}

const Bundle& Bundle::main() {
    std::lock_guard lock(mainMutex);
    if (!mainBundle) mainBundle = std::make_shared<const Bundle>(defaultDirectory());
    return *mainBundle;
}

void Bundle::setMain(std::shared_ptr<const Bundle> bundle) {
    std::lock_guard lock(mainMutex);
    if (mainBundle) retiredBundles.push_back(std::move(mainBundle));
    mainBundle = std::move(bundle);
}

const Value* Bundle::object(std::string_view infoDictionaryKey) const {
    auto it = info_.find(infoDictionaryKey);
    return it == info_.end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    if (const Value* value = object("CFBundleIdentifier"))
        if (const auto* text = value->toText()) return *text;
    return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::resourcePath(std::string_view name,
                                                          std::string_view extension,
                                                          std::string_view subdirectory) const {
    std::string file(name);
    if (!extension.empty()) file += (extension.front() == '.' ? "" : ".") + std::string(extension);
    if (!isPlainName(file) || !isRelativeInside(subdirectory)) return std::nullopt;
    std::vector<std::filesystem::path> folders{directory_ / subdirectory};
    for (const auto& localization : preferredLocalizations())
        folders.push_back(directory_ / (localization + ".lproj") / subdirectory);
    for (const auto& folder : folders) {
        std::error_code error;
        auto candidate = (folder / file).lexically_normal();
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> Bundle::localizations() const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
        auto name = entry.path().filename().string();
        if (name.size() > 6 && name.ends_with(".lproj") && entry.is_directory(error))
            found.push_back(name.substr(0, name.size() - 6));
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    std::unique_lock lock(mutex_);
    if (preferred_) return *preferred_;
    if (!languages_) {
        lock.unlock();
        auto languages = userLanguages();
        lock.lock();
        if (!languages_) languages_ = std::move(languages);
    }
    auto available = localizations();
    std::vector<std::string> chosen;
    auto add = [&](const std::string& localization) {
        if (std::find(chosen.begin(), chosen.end(), localization) == chosen.end())
            chosen.push_back(localization);
    };
    for (const auto& language : *languages_) {
        auto underscored = language;
        std::replace(underscored.begin(), underscored.end(), '-', '_');
        for (const auto& candidate : {language, underscored, primaryLanguage(language)})
            if (std::find(available.begin(), available.end(), candidate) != available.end()) {
                add(candidate);
                break;
            }
    }
    for (const char* fallback : {"en", "Base"})
        if (std::find(available.begin(), available.end(), fallback) != available.end()) add(fallback);
    preferred_ = chosen;
    return chosen;
}

const StringsTable* Bundle::table(const std::string& localization, std::string_view name) const {
    std::string key = localization + "/" + std::string(name);
    auto it = tables_.find(key);
    if (it == tables_.end()) {
        std::optional<StringsTable> loaded;
        auto file = directory_ / (localization + ".lproj") / (std::string(name) + ".strings");
        if (auto bytes = readFile(file)) {
            std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (auto parsed = parseStringsTable(text)) loaded = std::move(*parsed);
        }
        it = tables_.emplace(std::move(key), std::move(loaded)).first;
    }
    return it->second ? &*it->second : nullptr;
}

std::string Bundle::localizedString(std::string_view key, std::string_view tableName) const {
    if (!isPlainName(tableName)) return std::string(key);
    auto localizations = preferredLocalizations();
    std::lock_guard lock(mutex_);
    for (const auto& localization : localizations)
        if (const StringsTable* strings = table(localization, tableName))
            if (auto it = strings->find(key); it != strings->end()) return it->second;
    missed_.insert(std::string(tableName) + ":" + std::string(key));
    return std::string(key);
}

std::set<std::string> Bundle::missedKeys() const {
    std::lock_guard lock(mutex_);
    return missed_;
}

}  // namespace foundation
