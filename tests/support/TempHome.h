#pragma once

// A temporary home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_CACHE_HOME point into a fresh folder, restored and removed afterwards.
// Changes the process environment: make it before starting threads that read it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

class TempHome final {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path configHome() const { return path_ / ".config"; }
    std::filesystem::path dataHome() const { return path_ / ".local" / "share"; }
    std::filesystem::path cacheHome() const { return path_ / ".cache"; }

private:
    std::filesystem::path path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace support
