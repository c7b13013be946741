#pragma once

// A child program started by absolute path and argument list (posix_spawn,
// never a shell). Standard input is fed from memory; standard output and
// error are read concurrently on a background thread, so a child writing more
// than a pipe holds never stalls. The child inherits no other descriptor
// unless it is handed over explicitly. A child given privileges to shed is
// started by a clone of our own that sets them up between fork and exec.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "Error.h"

namespace foundation {

struct ProcessResult {
    int status = 0;  // exit code, or the signal number when killed by a signal
    bool uncaughtSignal = false;
    std::string standardOutput;
    std::string standardError;
};

class Process final {
public:
    enum class TerminationReason { exit, uncaughtSignal };
    using TerminationHandler = std::function<void(Process&)>;
    using OutputHandler = std::function<void(std::string_view chunk)>;

    Process();
    Process(std::string executablePath, std::vector<std::string> arguments);
    // A child still running keeps running; its termination handler is not called.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Set before launch().
    void setExecutablePath(std::string path) { executablePath_ = std::move(path); }
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // Without one the child gets this process's environment.
    static std::map<std::string, std::string> inheritedEnvironment();
    void setEnvironment(std::map<std::string, std::string> environment) { environment_ = std::move(environment); }
    void setCurrentDirectory(std::string path) { currentDirectory_ = std::move(path); }
    // Written to the child's standard input, which is then closed; /dev/null without it.
    void setStandardInput(std::string data) { standardInput_ = std::move(data); }
    // Handlers receive output as it arrives (on the background thread, or the
    // caller's with launchAndWait) instead of it being kept for
    // standardOutput()/standardError().
    void setStandardOutputHandler(OutputHandler handler) { outputHandler_ = std::move(handler); }
    void setStandardErrorHandler(OutputHandler handler) { errorHandler_ = std::move(handler); }
    // Hands a descriptor to the child; returns the number it will have there (3, 4, ...).
    int passDescriptor(int fd);
    // Called once, on the thread that reads the output, after the child exited and its output was read.
    void setTerminationHandler(TerminationHandler handler) { terminationHandler_ = std::move(handler); }

    // What the child runs as, set up in it before it executes the program; a
    // step that fails fails launch() with the step named.
    struct Privileges {
        std::optional<uid_t> user;
        std::optional<gid_t> group;
        std::optional<std::vector<gid_t>> supplementaryGroups;
        // Once it is not root, the child keeps exactly these capabilities
        // (effective, permitted, inheritable and ambient), and none without them.
        std::vector<int> capabilities;
        // Removed from the child's bounding set, so nothing it runs can have them.
        std::vector<int> boundingSetDrops;
        bool noNewPrivileges = false;
        // Sent to the child when this process ends, whichever thread launched it.
        int parentDeathSignal = 0;
        // The child's umask; this process's without it.
        std::optional<mode_t> fileModeMask;
    };
    void setPrivileges(Privileges privileges) { privileges_ = std::move(privileges); }
    // A user's ids by name, with its primary group as its only group; an error when there is no such user.
    static Expected<Privileges> privilegesOfUser(const std::string& name);

    Expected<void> launch();
    // launch() and waitUntilExit() in one, with the output read and the
    // termination handler called on this thread: no thread to start and no
    // hand-over at the end, which on a busy machine cost more than the start.
    Expected<void> launchAndWait();
    void waitUntilExit();
    // False when the timeout passed first.
    bool waitUntilExit(std::chrono::duration<double> timeout);
    // SIGTERM (or the given signal) while the child runs; nothing once it is reaped.
    void terminate();
    void sendSignal(int signal);

    bool isRunning() const;
    pid_t pid() const;
    int terminationStatus() const;
    TerminationReason terminationReason() const;
    std::string standardOutput() const;
    std::string standardError() const;

    // Without a timeout, on the calling thread (launchAndWait).
    static Expected<ProcessResult> run(const std::string& path, const std::vector<std::string>& arguments,
                                       std::string standardInput = {},
                                       std::optional<std::chrono::duration<double>> timeout = std::nullopt);

    struct State;

private:
    Expected<void> start(bool onThisThread);

    std::string executablePath_;
    std::vector<std::string> arguments_;
    std::optional<std::map<std::string, std::string>> environment_;
    std::optional<std::string> currentDirectory_;
    std::optional<std::string> standardInput_;
    OutputHandler outputHandler_;
    OutputHandler errorHandler_;
    std::vector<int> passedDescriptors_;
    TerminationHandler terminationHandler_;
    std::optional<Privileges> privileges_;
    std::shared_ptr<State> state_;
};

}  // namespace foundation
