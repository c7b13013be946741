/*
 * Points the home variables at a fresh temporary folder, keeping the old values in saved_ so that
 * the destructor can put them back before it deletes the folder.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace support {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-home-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("TempHome: cannot make a temporary folder");
    path_ = pattern;
    const std::pair<const char*, std::filesystem::path> variables[] = {
        {"HOME", path_}, {"XDG_CONFIG_HOME", configHome()}, {"XDG_DATA_HOME", dataHome()}, {"XDG_CACHE_HOME", cacheHome()}};
    for (const auto& [name, value] : variables) {
        const char* old = std::getenv(name);
        // nullopt marks a variable that was not set, so it is unset again rather than left empty.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        std::filesystem::create_directories(value);
        ::setenv(name, value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace support
