/*
 * Starts a child program with its standard streams on pipes, moves the data and records how it
 * ended. start() makes the pipes, argument and environment arrays, launches through posix_spawn
 * or, when privileges are set, spawnPrivileged(), then hands our pipe ends to State::pump(). That
 * loop runs on its own thread after launch(), on the caller's after launchAndWait(); it reaps the
 * child, calls the termination handler and sets finished, which the waiting methods look for.
 * State is shared by pointer, so it outlives a Process destroyed early.
 */
#include "Process.h"

#include "PrivilegedSpawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <span>
#include <utility>

extern char** environ;

namespace foundation {

namespace {

Error posixError(int code, std::string_view what) {
    return Error(std::string(POSIXErrorDomain), code, fmt::format("{}: {}", what, std::strerror(code)));
}

// Sole owner of a descriptor, -1 meaning none. The move constructor rules out copying, so no
// number is closed twice, and an early return closes whatever was opened so far.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            close();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() { close(); }
    // May be called repeatedly, since the number is forgotten at once. Closing a pipe end is also
    // a signal: the child sees end of input when our write end goes.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    explicit operator bool() const { return fd >= 0; }
};

// Close-on-exec is set as the pipe is made, so a program started by another thread at that moment
// does not inherit an end. On failure both arguments keep their old values and errno tells why.
bool makePipe(Fd& read, Fd& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = Fd(fds[0]);
    write = Fd(fds[1]);
    return true;
}

// Keeps the flags already set and adds one. The read loop in pump() relies on it: it reads until
// EAGAIN, and on a blocking pipe it would hang there.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

Expected<pid_t> launchPrivileged(const std::string& executablePath, const std::optional<std::string>& directory,
                                 const Process::Privileges& wanted, char* const* argv, char* const* envp, int in,
                                 int out, int err, const std::vector<Fd>& passed, int firstFree,
                                 std::span<const int> defaultSignals) {
    // The child's sources move above the numbers it will give them, so one
    // dup2 there never overwrites another's source.
    std::vector<Fd> sources;
    // A negative number passes through without an entry in sources, so a missing standard input
    // stays -1 in the plan and is not taken for a failed copy below. The copies belong to sources
    // and close when this function returns, after the child has its own.
    auto lift = [&](int fd) {
        if (fd < 0) return -1;
        sources.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, firstFree));
        return sources.back().fd;
    };
    std::vector<int> passedSources;
    for (const auto& fd : passed) passedSources.push_back(lift(fd.fd));
    // The plan holds bare pointers into the arguments and local vectors, so these must stay alive
    // and unchanged until spawnPrivileged() returns.
    ChildPlan plan;
    plan.path = executablePath.c_str();
    plan.argv = argv;
    plan.envp = envp;
    plan.standardInput = lift(in);
    plan.standardOutput = lift(out);
    plan.standardError = lift(err);
    if (std::any_of(sources.begin(), sources.end(), [](const Fd& fd) { return !fd; }))
        return fail(posixError(errno, fmt::format("Could not prepare the descriptors of \"{}\"", executablePath)));
    plan.passed = passedSources.data();
    plan.passedCount = static_cast<int>(passedSources.size());
    plan.firstFree = firstFree;
    plan.directory = directory ? directory->c_str() : nullptr;
    plan.defaultSignals = defaultSignals.data();
    plan.defaultSignalCount = static_cast<int>(defaultSignals.size());

    plan.boundingSetDrops = wanted.boundingSetDrops.data();
    plan.boundingSetDropCount = static_cast<int>(wanted.boundingSetDrops.size());
    // Absent and empty differ: absent leaves groupCount at -1 and the child keeps our groups,
    // while an empty list gives 0 and the child drops them all.
    if (wanted.supplementaryGroups) {
        plan.groups = wanted.supplementaryGroups->data();
        plan.groupCount = static_cast<int>(wanted.supplementaryGroups->size());
    }
    // The 0 stored for an absent group or user is never applied, because the child looks at the
    // change flags first.
    plan.changeGroup = wanted.group.has_value();
    plan.group = wanted.group.value_or(0);
    plan.changeUser = wanted.user.has_value();
    plan.user = wanted.user.value_or(0);
    // Builds the bit set the child splits into two 32-bit halves: capabilities 10 and 33 set bits
    // 10 and 33, which become bit 10 of the first half and bit 1 of the second. The range check
    // comes before the shift, as shifting a 64-bit value by 64 or more is undefined.
    for (int capability : wanted.capabilities) {
        if (capability < 0 || capability > 63)
            return fail(posixError(EINVAL, fmt::format("No capability {} to keep for \"{}\"", capability, executablePath)));
        plan.capabilities |= std::uint64_t(1) << capability;
    }
    plan.noNewPrivileges = wanted.noNewPrivileges;
    plan.parentDeathSignal = wanted.parentDeathSignal;
    // Only permission bits are kept, so 01022 becomes 022; -1 tells the child to leave its mask
    // alone, which 0 would not.
    plan.fileModeMask = wanted.fileModeMask ? static_cast<int>(*wanted.fileModeMask & 0777) : -1;

    pid_t pid = spawnPrivileged(plan);
    if (pid >= 0) return pid;
    // A failed start of the program itself reads the same as on the posix_spawn route; an earlier
    // step names itself, as in "Could not set user for ...".
    if (isExecStep(plan.failedStep))
        return fail(posixError(plan.error, fmt::format("Could not launch \"{}\"", executablePath)));
    return fail(posixError(plan.error, fmt::format("Could not {} for \"{}\"", childStepName(plan.failedStep),
                                                   executablePath)));
}

}  // namespace

// What the pumping thread and the Process share. The mutex guards the results and flags; the
// output handlers are used without it, by the pumping thread alone, until the end of pump().
struct Process::State {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    // Once true the pid may belong to a different process, so no signal may be sent to it.
    bool reaped = false;
    bool finished = false;  // reaped, output read, handler returned
    bool handlerRunning = false;
    int status = 0;
    TerminationReason reason = TerminationReason::exit;
    // Filled only when no output handler is set, as a chunk goes either to the handler or here;
    // the same holds for error.
    std::string output;
    std::string error;
    // Null once the Process is destroyed, which also cancels the termination handler.
    Process* owner = nullptr;
    TerminationHandler terminationHandler;
    OutputHandler outputHandler;
    OutputHandler errorHandler;
    std::thread io;
    // The thread that runs pump(), whether its own or the caller's. Waiting for finished on that
    // thread would never end, so the waiting methods and the destructor compare against it.
    std::thread::id ioId;

    void pump(Fd in, std::string input, Fd out, Fd err, Fd pidfd);
    void reap();
};

// Takes over our pipe ends and runs once per launch. The order at the end matters: reap, then
// handler, then finished, so the handler sees the final status and a waiter wakes only after the
// handler has returned.
void Process::State::pump(Fd in, std::string input, Fd out, Fd err, Fd pidfd) {
    // A child that stops reading must not kill us with SIGPIPE; the write just fails.
    // On a caller's thread (launchAndWait) the mask is restored at the end, and a
    // SIGPIPE our writes raised is taken off first.
    sigset_t pipeOnly, previousMask, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool pipeWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
    struct RestoreMask {
        const sigset_t& pipeOnly;
        const sigset_t& previous;
        bool pipeWasPending;
        ~RestoreMask() {
            sigset_t now;
            sigemptyset(&now);
            sigpending(&now);
            // A SIGPIPE that was pending before we began is someone else's and stays pending. The
            // zero timeout makes sigtimedwait return at once, and the signal must be taken off
            // before the old mask could let it through.
            if (!pipeWasPending && sigismember(&now, SIGPIPE) == 1) {
                timespec none{};
                while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    } restoreMask{pipeOnly, previousMask, pipeWasPending};

    std::size_t written = 0;
    if (in && input.empty()) in.close();
    std::vector<char> buffer(64 * 1024);
    // Drains one pipe until it is empty for now, or closes it at end of file or on an error.
    // Handlers are called without the mutex, so they may call the Process's own methods.
    auto readSome = [&](Fd& fd, bool isOutput) {
        for (;;) {
            ssize_t n = ::read(fd.fd, buffer.data(), buffer.size());
            if (n > 0) {
                std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
                auto& handler = isOutput ? outputHandler : errorHandler;
                if (handler) {
                    handler(chunk);
                } else {
                    std::lock_guard lock(mutex);
                    (isOutput ? output : error).append(chunk);
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            fd.close();
            return;
        }
    };

    bool exited = false;
    // Unsent input alone does not keep the loop going. Where no pidfd could be had, the loop ends
    // when both output pipes close, and reap() then waits for the exit.
    while (out || err || (!exited && pidfd)) {
        pollfd fds[4];
        Fd* owners[4];
        nfds_t count = 0;
        // Closed descriptors are left out, so positions shift: without standard input, entry 0 is
        // the output pipe. owners leads from a position back to its Fd, and four slots cover the
        // four calls below.
        auto watch = [&](Fd& fd, short events) {
            if (!fd) return;
            fds[count] = pollfd{fd.fd, events, 0};
            owners[count++] = &fd;
        };
        watch(in, POLLOUT);
        watch(out, POLLIN);
        watch(err, POLLIN);
        if (!exited) watch(pidfd, POLLIN);
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            Fd& fd = *owners[i];
            if (&fd == &in) {
                // A pipe may take only part: of 100000 bytes it might accept 65536, and the next
                // round continues there with 34464 left. A full pipe or an interruption is tried
                // again; another error, such as a child that closed its input, ends the writing.
                ssize_t n = ::write(in.fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.close();
            } else if (&fd == &pidfd) {
                exited = true;
            } else {
                readSome(fd, &fd == &out);
            }
        }
        if (exited) {
            // What the child wrote is in the pipes by now; a grandchild keeping
            // them open must not hold the termination back.
            in.close();
            if (out) readSome(out, true);
            if (err) readSome(err, false);
            out.close();
            err.close();
        }
    }
    // Needed when the loop ended without seeing the exit: a child still waiting for end of input
    // would otherwise keep reap() waiting forever.
    in.close();
    reap();

    Process* process = nullptr;
    TerminationHandler handler;
    {
        std::lock_guard lock(mutex);
        // Owner and handler are taken in one locked step with handlerRunning, so a destructor on
        // another thread either prevents the call or waits for it. The call itself is made
        // unlocked, letting the handler use the Process.
        process = owner;
        handler = std::move(terminationHandler);
        handlerRunning = process && handler;
    }
    if (process && handler) handler(*process);
    // Releases what the handler captured while handlerRunning still holds the destructor back and
    // before waiters are woken.
    handler = nullptr;
    {
        std::lock_guard lock(mutex);
        handlerRunning = false;
        finished = true;
        outputHandler = nullptr;
        errorHandler = nullptr;
    }
    changed.notify_all();
}

// The long wait happens without the mutex, so other methods stay usable. The exited child then
// keeps its pid until waitpid, which returns promptly and shares one lock with setting reaped;
// sendSignal() takes the same lock.
void Process::State::reap() {
    // Wait without reaping, so terminate() never signals a recycled pid.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int raw = 0;
    std::lock_guard lock(mutex);
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    // status has two meanings, told apart by reason: a child that returns 3 gives 3 with exit, one
    // ended by SIGKILL gives 9 with uncaughtSignal.
    if (WIFSIGNALED(raw)) {
        reason = TerminationReason::uncaughtSignal;
        status = WTERMSIG(raw);
    } else {
        reason = TerminationReason::exit;
        status = WEXITSTATUS(raw);
    }
}

Process::Process() = default;

Process::Process(std::string executablePath, std::vector<std::string> arguments)
    : executablePath_(std::move(executablePath)), arguments_(std::move(arguments)) {}

// Does not stop the child. Waits only for a running termination handler, which holds a reference
// to this object; if the destructor runs on the pumping thread, perhaps inside that handler,
// waiting or joining would deadlock, so the thread is detached.
Process::~Process() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->owner = nullptr;
    // No thread of its own when it ran on the caller's (launchAndWait).
    if (state_->ioId == std::this_thread::get_id()) {
        lock.unlock();
        if (state_->io.joinable()) state_->io.detach();
        return;
    }
    state_->changed.wait(lock, [&] { return !state_->handlerRunning; });
    bool finished = state_->finished;
    lock.unlock();
    if (!state_->io.joinable()) return;
    // A finished pump has next to nothing left to do, so joining is brief. Otherwise the detached
    // thread goes on with its own share of State and still reaps the child.
    if (finished)
        state_->io.join();
    else
        state_->io.detach();
}

std::map<std::string, std::string> Process::inheritedEnvironment() {
    std::map<std::string, std::string> result;
    // Splits at the first equals sign, so "A=b=c" gives A the value "b=c". Entries without one are
    // skipped, and of duplicate names the first is kept.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return result;
}

// Returns the number the child will see: 3 for the first call, 4 for the second. Only the number
// is stored, so the caller must keep the descriptor open until the launch has copied it.
int Process::passDescriptor(int fd) {
    passedDescriptors_.push_back(fd);
    return 2 + static_cast<int>(passedDescriptors_.size());
}

Expected<void> Process::launch() { return start(false); }

Expected<void> Process::launchAndWait() { return start(true); }

Expected<void> Process::start(bool onThisThread) {
    if (state_) return fail(posixError(EALREADY, "Process already launched"));
    if (executablePath_.empty() || executablePath_.front() != '/')
        return fail(posixError(EINVAL, fmt::format("Program path is not absolute: \"{}\"", executablePath_)));

    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if ((standardInput_ && !makePipe(inRead, inWrite)) || !makePipe(outRead, outWrite) ||
        !makePipe(errRead, errWrite))
        return fail(posixError(errno, "Could not make pipes"));

    // Passed descriptors first move above the numbers they will take, so one
    // dup2 never overwrites another's source.
    int firstFree = 3 + static_cast<int>(passedDescriptors_.size());
    std::vector<Fd> passed;
    for (int fd : passedDescriptors_) {
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, firstFree);
        if (copy < 0) return fail(posixError(errno, fmt::format("Could not pass descriptor {}", fd)));
        passed.emplace_back(copy);
    }

    std::vector<char*> argv;
    argv.push_back(executablePath_.data());
    for (auto& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentStorage;
    std::vector<char*> envp;
    char** environment = environ;
    if (environment_) {
        // The strings are all in place before their addresses are taken, because a growing vector
        // moves them and would leave envp pointing at old storage.
        for (const auto& [key, value] : *environment_) environmentStorage.push_back(key + "=" + value);
        for (auto& entry : environmentStorage) envp.push_back(entry.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }
    // Ignored signals stay ignored across exec, so without this reset a child of a process that
    // ignores SIGPIPE or SIGINT would ignore them too.
    static constexpr int defaultSignals[] = {SIGPIPE, SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                             SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM};

    pid_t pid = -1;
    if (privileges_) {
        auto spawned = launchPrivileged(executablePath_, currentDirectory_, *privileges_, argv.data(), environment,
                                        inRead.fd, outWrite.fd, errWrite.fd, passed, firstFree, defaultSignals);
        if (!spawned) return fail(spawned.error());
        pid = *spawned;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (inRead)
            posix_spawn_file_actions_adddup2(&actions, inRead.fd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The pipe ends go to 0, 1 and 2 before passed descriptors take 3 and up, which may
        // overwrite a pipe end's old number once it is no longer needed. Closing from firstFree
        // comes after all copies: with two passed descriptors, 0 to 4 survive.
        posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
        posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
        for (std::size_t i = 0; i < passed.size(); ++i)
            posix_spawn_file_actions_adddup2(&actions, passed[i].fd, 3 + static_cast<int>(i));
        posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);
        if (currentDirectory_) posix_spawn_file_actions_addchdir_np(&actions, currentDirectory_->c_str());

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : defaultSignals) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        int result = ::posix_spawn(&pid, executablePath_.c_str(), &actions, &attributes, argv.data(), environment);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (result != 0) return fail(posixError(result, fmt::format("Could not launch \"{}\"", executablePath_)));
    }

    // Our copies of the child's ends must go, or the output pipes would never report end of file
    // while we hold a writer ourselves.
    inRead.close();
    outWrite.close();
    errWrite.close();
    passed.clear();
    // Becomes readable when the child exits, which lets one poll() watch for the exit together
    // with the pipes. A failed call leaves it empty, which pump() allows for.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (inWrite) setNonBlocking(inWrite.fd);
    setNonBlocking(outRead.fd);
    setNonBlocking(errRead.fd);

    // Set only after a successful launch, and the handlers move only now, so after a failure the
    // same object can be launched again with its settings intact.
    state_ = std::make_shared<State>();
    state_->pid = pid;
    state_->owner = this;
    state_->terminationHandler = std::move(terminationHandler_);
    state_->outputHandler = std::move(outputHandler_);
    state_->errorHandler = std::move(errorHandler_);
    if (onThisThread) {
        {
            std::lock_guard lock(state_->mutex);
            state_->ioId = std::this_thread::get_id();
        }
        // A handler may destroy this Process during the call; the local copy keeps State alive,
        // and no member is touched afterwards.
        auto state = state_;
        state->pump(std::move(inWrite), standardInput_.value_or(""), std::move(outRead), std::move(errRead),
                    std::move(pidfd));
        return {};
    }
    // Held until ioId is stored, so a handler on the new thread that calls waitUntilExit() cannot
    // read it too early.
    std::lock_guard lock(state_->mutex);
    state_->io = std::thread([state = state_, in = std::move(inWrite), input = standardInput_.value_or(""),
                              out = std::move(outRead), err = std::move(errRead),
                              pidfd = std::move(pidfd)]() mutable {
        state->pump(std::move(in), std::move(input), std::move(out), std::move(err), std::move(pidfd));
    });
    state_->ioId = state_->io.get_id();
    return {};
}

// A lookup can succeed and still find nobody, which is reported as ENOENT. The supplementary
// groups are just the user's primary group, so the child loses ours and does not gain the user's
// other memberships.
Expected<Process::Privileges> Process::privilegesOfUser(const std::string& name) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0 || !found)
        return fail(Error(std::string(POSIXErrorDomain), error ? error : ENOENT,
                          fmt::format("There is no user \"{}\"", name)));
    Privileges privileges;
    privileges.user = found->pw_uid;
    privileges.group = found->pw_gid;
    privileges.supplementaryGroups = std::vector<gid_t>{found->pw_gid};
    return privileges;
}

void Process::waitUntilExit() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (state_->ioId == std::this_thread::get_id()) return;
    state_->changed.wait(lock, [&] { return state_->finished; });
}

// False means the time ran out, and the child is left running. On the pumping thread, as inside a
// handler, it returns true at once without waiting.
bool Process::waitUntilExit(std::chrono::duration<double> timeout) {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    if (state_->ioId == std::this_thread::get_id()) return true;
    return state_->changed.wait_for(lock, timeout, [&] { return state_->finished; });
}

void Process::terminate() { sendSignal(SIGTERM); }

void Process::sendSignal(int signal) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (!state_->reaped) ::kill(state_->pid, signal);
}

// Turns false once the child is reaped, before the termination handler has run; waitUntilExit() is
// the one to use for complete results.
bool Process::isRunning() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->reaped;
}

// Needs no lock, since the pid is written before the pumping thread starts and stays the same
// afterwards, even once the child is gone.
pid_t Process::pid() const { return state_ ? state_->pid : -1; }

int Process::terminationStatus() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

Process::TerminationReason Process::terminationReason() const {
    if (!state_) return TerminationReason::exit;
    std::lock_guard lock(state_->mutex);
    return state_->reason;
}

// Copied under the lock because the pumping thread may be appending; during the run it gives what
// has arrived so far.
std::string Process::standardOutput() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    return state_->output;
}

std::string Process::standardError() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

Expected<ProcessResult> Process::run(const std::string& path, const std::vector<std::string>& arguments,
                                     std::string standardInput, std::optional<std::chrono::duration<double>> timeout) {
    Process process(path, arguments);
    if (!standardInput.empty()) process.setStandardInput(std::move(standardInput));
    // Without a timeout the caller's thread does the pumping and no thread is created; a timeout
    // needs it free to watch the clock.
    auto launched = timeout ? process.launch() : process.launchAndWait();
    if (!launched) return fail(launched.error());
    if (timeout && !process.waitUntilExit(*timeout)) {
        // SIGTERM gives the child two seconds to end by itself before SIGKILL. The last wait lets
        // the pump reap it, and the output collected so far is dropped in favour of ETIMEDOUT.
        process.terminate();
        if (!process.waitUntilExit(std::chrono::seconds(2))) process.sendSignal(SIGKILL);
        process.waitUntilExit();
        return fail(posixError(ETIMEDOUT, fmt::format("\"{}\" did not finish in time", path)));
    }
    process.waitUntilExit();
    ProcessResult result;
    result.status = process.terminationStatus();
    result.uncaughtSignal = process.terminationReason() == TerminationReason::uncaughtSignal;
    result.standardOutput = process.standardOutput();
    result.standardError = process.standardError();
    return result;
}

}  // namespace foundation
