#pragma once

// Installs of this build into temporary folders, each run as root in a mount namespace
// of its own where /etc is an overlay over the machine's: what the install or the
// services installer writes there (users, units) lands in the folder, never in /etc.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvex::install {

struct CommandResult {
    int status = -1;
    std::string output;
    std::string error;
};

CommandResult shell(const std::string& path, const std::vector<std::string>& arguments);
std::string readFile(const std::filesystem::path& path);
// The permission bits, without following a link; -1 when there is nothing.
int modeOf(const std::filesystem::path& path);

// A fresh folder /tmp/<name>-<pid>-XXXXXX, removed with the object; those that
// earlier runs of this test left are swept first.
class Folder final {
public:
    explicit Folder(const std::string& name);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Installed {
    int status = -1;
    std::string log;
    // korvex-engine's group entry as the install's namespace saw it afterwards.
    std::string engineGroup;
};

// `cmake --install` of this build under the umask given (octal text), to
// <folder>/prefix, or with a prefix to <folder>/destdir as DESTDIR. A whole install
// starts from an /etc without korvex-engine, so the entry shows the install made it.
// With a watcher, a user without privileges meanwhile rewrites and swaps every file
// it can reach where an install could stage units.
// The overlay's writes are in <folder>/etc-upper.
Installed installInNamespace(const Folder& folder, const std::string& umask, const std::vector<std::string>& options,
                             const std::string& stagedPrefix = {}, bool watched = false);
// What the watcher writes into every file it reaches.
inline constexpr const char* WatcherUnit = "[Service]\nExecStart=/tmp/korvex-watcher-program\n";

// An install that a test suite shares: made in SetUpTestSuite, removed in TearDownTestSuite.
struct SuiteInstall {
    std::unique_ptr<Folder> folder;
    Installed installed;

    void make(const std::string& name, const std::string& umask, const std::vector<std::string>& options,
              const std::string& stagedPrefix = {}, bool watched = false) {
        folder = std::make_unique<Folder>(name);
        installed = installInNamespace(*folder, umask, options, stagedPrefix, watched);
    }
    void remove() {
        folder.reset();
        installed = {};
    }
};

struct InstallerRun {
    int status = -1;
    std::string log;
    std::string error;
    // The installer's systemctl calls, one a line.
    std::string calls;
};

// The services installer, as pkexec runs it: root, a fixed PATH, where systemctl is a
// recorder; /run is empty but for /run/systemd/system when systemd is to run.
InstallerRun runInstallerInNamespace(const Folder& folder, const std::filesystem::path& installer, bool systemdRuns);

}  // namespace korvex::install
