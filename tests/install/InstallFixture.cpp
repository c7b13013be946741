#include "InstallFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/Process.h"

namespace korvex::install {

namespace {

namespace fs = std::filesystem;

// The overlay over /etc, the first step of every namespace here; $1 is the folder.
constexpr const char* OverlayEtc =
    "set -eu\n"
    "mkdir -p \"$1/etc-upper\" \"$1/etc-work\"\n"
    "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1/etc-upper,workdir=$1/etc-work\" /etc\n";

CommandResult inNamespace(const std::string& script, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                         std::string(OverlayEtc) + script, "sh"});
    return shell("/usr/bin/unshare", arguments);
}

std::string buildDirectory() {
    const char* build = std::getenv("KORVEX_BUILD_DIR");
    return build ? build : ".";
}

}  // namespace

CommandResult shell(const std::string& path, const std::vector<std::string>& arguments) {
    auto result = foundation::Process::run(path, arguments, {}, std::chrono::seconds(150));
    if (!result) return {-1, {}, result.error().localizedDescription()};
    return {result->uncaughtSignal ? 128 + result->status : result->status, result->standardOutput,
            result->standardError};
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

Folder::Folder(const std::string& name) {
    std::error_code ec;
    const std::string prefix = name + "-";
    for (fs::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec)) {
        const auto leaf = it->path().filename().string();
        if (leaf.rfind(prefix, 0) != 0) continue;
        const auto pid = std::atoi(leaf.c_str() + prefix.size());
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(it->path(), ec);
    }
    std::string pattern = "/tmp/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

Folder::~Folder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

Installed installInNamespace(const Folder& folder, const std::string& umask, const std::vector<std::string>& options,
                             const std::string& stagedPrefix) {
    const std::string script =
        "work=$1 build=$2 mask=$3 staged=$4\n"
        "shift 4\n"
        "if [ -z \"$staged\" ]; then\n"
        "  for file in passwd group shadow gshadow; do sed -i '/^korvex-engine:/d' \"/etc/$file\"; done\n"
        "  prefix=$work/prefix\n"
        "else\n"
        "  export DESTDIR=$work/destdir\n"
        "  prefix=$staged\n"
        "fi\n"
        "umask \"$mask\"\n"
        "cmake --install \"$build\" --prefix \"$prefix\" \"$@\"\n"
        "getent passwd korvex-engine >\"$work/engine-user\" || true\n";
    std::vector<std::string> arguments = {folder.path().string(), buildDirectory(), umask, stagedPrefix};
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto result = inNamespace(script, arguments);
    return {result.status, result.output + result.error, readFile(folder.path() / "engine-user")};
}

InstallerRun runInstallerInNamespace(const Folder& folder, const fs::path& installer, bool systemdRuns) {
    const auto stubs = folder.path() / "stubs";
    fs::create_directories(stubs);
    {
        std::ofstream stub(stubs / "systemctl");
        stub << "#!/bin/sh\necho \"$*\" >>'" << (folder.path() / "calls").string() << "'\n";
    }
    ::chmod((stubs / "systemctl").c_str(), 0755);
    const std::string script =
        "installer=$2 systemd=$3\n"
        "mount -t tmpfs -o mode=0755 tmpfs /run\n"
        "if [ \"$systemd\" = yes ]; then mkdir -p /run/systemd/system; fi\n"
        "status=0\n"
        "env -i PATH=\"$1/stubs:/usr/sbin:/usr/bin:/sbin:/bin\" \"$installer\" 2>\"$1/error\" || status=$?\n"
        "echo $status >\"$1/status\"\n";
    auto result = inNamespace(script, {folder.path().string(), installer.string(), systemdRuns ? "yes" : "no"});
    InstallerRun run;
    run.log = result.output + result.error;
    if (result.status == 0) run.status = std::atoi(readFile(folder.path() / "status").c_str());
    run.error = readFile(folder.path() / "error");
    run.calls = readFile(folder.path() / "calls");
    return run;
}

}  // namespace korvex::install
