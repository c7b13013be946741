/*
 * Gives a test its own temporary folder and writes property lists into it, removing the whole
 * folder when the object dies. The returned paths are therefore good only during the object's
 * lifetime.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/FileUtilities.h"
#include "foundation/PropertyList.h"

namespace korvex::test {

// A temporary folder holding a secrets file of throw-away values.
class SecretsFile {
public:
    SecretsFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvex-secrets-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    ~SecretsFile() { std::filesystem::remove_all(dir_); }
    // Copying is off because two owners of one folder would mean the first destructor deletes it
    // under the other.
    SecretsFile(const SecretsFile&) = delete;
    SecretsFile& operator=(const SecretsFile&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    std::filesystem::path write(const foundation::Value& plist, mode_t mode = 0600,
                                std::filesystem::path path = {}) {
        // Without an explicit path the file lands in the temporary folder, and a second such call
        // replaces the first file.
        if (path.empty()) path = dir_ / "secrets.plist";
        std::filesystem::create_directories(path.parent_path());
        auto bytes = foundation::PropertyList::encode(plist, foundation::PropertyListFormat::XML).value();
        // value() turns a failed encode or write into an error here, at the cause.
        foundation::writeFileAtomically(path, bytes, mode).value();
        ::chmod(path.c_str(), mode);
        return path;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace korvex::test
