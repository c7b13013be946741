/*
 * Runs shell scripts as root in throwaway mount namespaces and brings their results back through
 * files in a Folder. The install and installer runs each build a script, inNamespace puts the /etc
 * overlay in front of it, and shell starts it through unshare. The folder is the script's $1 and
 * must outlive the reading of those files. An install can have a Watcher beside it, a forked
 * process that keeps overwriting files until the install is over.
 */
#include "InstallFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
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
    // The word after the script becomes $0, so the caller's first argument is $1 and has to be the
    // folder the overlay uses. The set -eu in OverlayEtc also governs the script that follows it.
    arguments.insert(arguments.begin(), {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                         std::string(OverlayEtc) + script, "sh"});
    return shell("/usr/bin/unshare", arguments);
}

std::string buildDirectory() {
    const char* build = std::getenv("KORVEX_BUILD_DIR");
    return build ? build : ".";
}

// Rewrites, then swaps through a file of its own, every file it finds in the folders given
// and in /tmp's korvex-unit.* folders, over and over until killed.
[[noreturn]] void watch(std::vector<fs::path> folders) {
    const std::string text = WatcherUnit;
    for (;;) {
        auto candidates = folders;
        std::error_code ec;
        for (fs::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("korvex-unit.")) candidates.push_back(it->path());
        for (const auto& folder : candidates) {
            std::error_code inner;
            for (fs::directory_iterator it(folder, inner), end; !inner && it != end; it.increment(inner)) {
                const auto path = it->path();
                if (path.filename().string().starts_with(".swap")) continue;
                // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO without a reader
                // from stalling the loop.
                int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    (void)!::write(fd, text.data(), text.size());
                    ::close(fd);
                }
                const auto swap = folder / (".swap" + std::to_string(::getpid()));
                fd = ::open(swap.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    (void)!::write(fd, text.data(), text.size());
                    ::close(fd);
                    if (::rename(swap.c_str(), path.c_str()) != 0) ::unlink(swap.c_str());
                }
            }
        }
    }
}

// The watcher, as nobody, until the object goes.
class Watcher final {
public:
    explicit Watcher(std::vector<fs::path> folders) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // Groups go before the user ID, since the process could not change them once it is no
            // longer root. If one step fails the child exits, so it never runs watch as root.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(126);
            watch(std::move(folders));
        }
    }
    ~Watcher() {
        // After a failed fork pid_ is -1, and kill(-1) would signal every process root can reach.
        // Waiting after the kill means the rewriting has ended when the destructor returns.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace

CommandResult shell(const std::string& path, const std::vector<std::string>& arguments) {
    auto result = foundation::Process::run(path, arguments, {}, std::chrono::seconds(150));
    // A failed run gives -1 with the reason in error. A program ended by a signal gives 128 plus
    // the signal's number, as in a shell, so SIGKILL (9) reads as 137.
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
        // For the name korvex-install, a leaf korvex-install-staged-12-ab has the prefix too, but
        // atoi reads "staged" as 0 and it is left alone. Signal 0 only asks whether the process
        // exists; ESRCH means it is gone.
        const auto pid = std::atoi(leaf.c_str() + prefix.size());
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(it->path(), ec);
    }
    std::string pattern = "/tmp/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp fills in the Xs in place and makes the folder 0700. If it fails, path_ stays empty
    // and the destructor removes nothing.
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

Folder::~Folder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

Installed installInNamespace(const Folder& folder, const std::string& umask, const std::vector<std::string>& options,
                             const std::string& stagedPrefix, bool watched) {
    // After shift 4, "$@" holds just the options. A failing cmake ends the script through set -e,
    // so the caller sees a non-zero status and an empty group entry. getent fails for an unknown
    // group, which || true lets pass.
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
        "getent group korvex-engine >\"$work/engine-group\" || true\n";
    std::vector<std::string> arguments = {folder.path().string(), buildDirectory(), umask, stagedPrefix};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::optional<Watcher> watcher;
    // Where an install from this build could stage, and where it installs when that is reachable.
    if (watched) watcher.emplace(std::vector<fs::path>{fs::path(buildDirectory()) / "units-staging"});
    auto result = inNamespace(script, arguments);
    watcher.reset();
    return {result.status, result.output + result.error, readFile(folder.path() / "engine-group")};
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
    // The script saves the installer's own exit code in a file and then ends with 0. A non-zero
    // result here therefore means the namespace setup failed, and run.status keeps its -1.
    if (result.status == 0) run.status = std::atoi(readFile(folder.path() / "status").c_str());
    run.error = readFile(folder.path() / "error");
    run.calls = readFile(folder.path() / "calls");
    return run;
}

}  // namespace korvex::install
