#include "PrivilegedSpawn.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace foundation {
namespace privileged_spawn {

enum Step : int {
    none,
    openNull,
    handOver,
    closeOthers,
    changeDirectory,
    dropBounding,
    keepCapabilities,
    setGroups,
    setGroup,
    setUser,
    setCapabilities,
    raiseAmbient,
    forbidNewPrivileges,
    setDeathSignal,
    parentGone,
    exec,
};

constexpr std::array<std::string_view, 16> StepNames = {
    "start",
    "open /dev/null",
    "hand over descriptors",
    "close other descriptors",
    "change folder",
    "drop capabilities from the bounding set",
    "keep capabilities across the change of user",
    "set supplementary groups",
    "set group",
    "set user",
    "set capabilities",
    "raise ambient capabilities",
    "forbid new privileges",
    "set the parent-death signal",
    "start: its parent ended",
    "launch",
};

// The kernel's own layout, for rt_sigaction without the C library's wrapper.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

long call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    return ::syscall(number, a, b, c, d, e);
}

// Runs in the child, which shares our memory until it executes the program:
// system calls only, nothing that takes a lock or allocates.
__attribute__((no_sanitize("address", "thread", "undefined"))) int child(void* argument) {
    auto& plan = *static_cast<ChildPlan*>(argument);
    auto failed = [&plan](Step step) {
        plan.error = errno;
        plan.failedStep = step;
        ::syscall(SYS_exit, 127);
        return 127;
    };

    // A handler of the parent's must never run here, in the parent's memory.
    for (int sig = 1; sig < 65; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelSigaction old{};
        if (call(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&old), 8) != 0) continue;
        bool reset = old.handler != reinterpret_cast<void*>(SIG_IGN) && old.handler != reinterpret_cast<void*>(SIG_DFL);
        for (int i = 0; i < plan.defaultSignalCount; ++i) reset = reset || plan.defaultSignals[i] == sig;
        if (!reset) continue;
        KernelSigaction defaults{};
        call(SYS_rt_sigaction, sig, reinterpret_cast<long>(&defaults), 0, 8);
    }

    if (plan.standardInput < 0) {
        long fd = call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDONLY);
        if (fd < 0) return failed(openNull);
        if (fd != 0 && call(SYS_dup2, fd, 0) < 0) return failed(openNull);
    } else if (call(SYS_dup2, plan.standardInput, 0) < 0) {
        return failed(handOver);
    }
    if (call(SYS_dup2, plan.standardOutput, 1) < 0 || call(SYS_dup2, plan.standardError, 2) < 0)
        return failed(handOver);
    for (int i = 0; i < plan.passedCount; ++i)
        if (call(SYS_dup2, plan.passed[i], 3 + i) < 0) return failed(handOver);
    if (call(SYS_close_range, plan.firstFree, ~0U, 0) != 0) {
        if (errno != ENOSYS) return failed(closeOthers);
        for (int fd = plan.firstFree; fd < 65536; ++fd) call(SYS_close, fd);
    }
    if (plan.directory && call(SYS_chdir, reinterpret_cast<long>(plan.directory)) != 0)
        return failed(changeDirectory);
    if (plan.fileModeMask >= 0) call(SYS_umask, plan.fileModeMask);

    // Only what the set still holds: dropping needs CAP_SETPCAP, which a caller
    // whose own set already lacks them may not have.
    for (int i = 0; i < plan.boundingSetDropCount; ++i)
        if (call(SYS_prctl, PR_CAPBSET_READ, plan.boundingSetDrops[i]) == 1 &&
            call(SYS_prctl, PR_CAPBSET_DROP, plan.boundingSetDrops[i]) != 0)
            return failed(dropBounding);

    if (plan.changeUser && call(SYS_prctl, PR_SET_KEEPCAPS, 1) != 0) return failed(keepCapabilities);
    if (plan.groupCount >= 0 && call(SYS_setgroups, plan.groupCount, reinterpret_cast<long>(plan.groups)) != 0)
        return failed(setGroups);
    if (plan.changeGroup && call(SYS_setresgid, plan.group, plan.group, plan.group) != 0) return failed(setGroup);
    if (plan.changeUser && call(SYS_setresuid, plan.user, plan.user, plan.user) != 0) return failed(setUser);
    if (plan.changeUser) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        for (int half = 0; half < 2; ++half) {
            auto bits = static_cast<__u32>(plan.capabilities >> (32 * half));
            data[half].effective = data[half].permitted = data[half].inheritable = bits;
        }
        if (call(SYS_capset, reinterpret_cast<long>(&header), reinterpret_cast<long>(data)) != 0)
            return failed(setCapabilities);
        if (call(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return failed(raiseAmbient);
        for (int cap = 0; cap < 64; ++cap)
            if ((plan.capabilities >> cap) & 1)
                if (call(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) return failed(raiseAmbient);
        call(SYS_prctl, PR_SET_KEEPCAPS, 0);
    }
    if (plan.noNewPrivileges && call(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return failed(forbidNewPrivileges);
    // Set after the last change of credentials, which would clear it.
    if (plan.parentDeathSignal) {
        if (call(SYS_prctl, PR_SET_PDEATHSIG, plan.parentDeathSignal) != 0) return failed(setDeathSignal);
        if (call(SYS_getppid) != plan.parent) {
            errno = ESRCH;
            return failed(parentGone);
        }
    }

    unsigned long none = 0;
    call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, 8);
    call(SYS_execve, reinterpret_cast<long>(plan.path), reinterpret_cast<long>(plan.argv),
         reinterpret_cast<long>(plan.envp));
    return failed(exec);
}

pid_t cloneChild(ChildPlan& plan) {
    constexpr std::size_t stackSize = 256 * 1024;
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        plan.failedStep = exec;
        plan.error = errno;
        return -1;
    }
    // No signal may be handled in the child before it resets the handlers.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    plan.parent = ::getpid();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer takes every clone for a fork and resets its own state in the child,
    // which for a CLONE_VM child is the parent's memory; under it the child gets memory of
    // its own, so a failed step shows only as the child's exit status.
    pid_t pid = ::fork();
    if (pid == 0) child(&plan);
#else
    pid_t pid = ::clone(child, static_cast<char*>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
#endif
    int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, stackSize);
    if (pid < 0) {
        plan.failedStep = exec;
        plan.error = cloneError;
        return -1;
    }
    if (plan.failedStep != none) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

// One thread for the whole life of the process, so a child's parent-death
// signal follows the process, not the thread that happened to launch it.
class LongLivedThread final {
public:
    void run(const std::function<void()>& work) {
        bool done = false;
        std::unique_lock lock(mutex_);
        queue_.push_back([&] {
            work();
            std::lock_guard finished(mutex_);
            done = true;
            changed_.notify_all();
        });
        changed_.notify_all();
        changed_.wait(lock, [&] { return done; });
    }

    LongLivedThread() {
        std::thread([this] {
            std::unique_lock lock(mutex_);
            for (;;) {
                changed_.wait(lock, [&] { return !queue_.empty(); });
                auto work = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                work();
                lock.lock();
            }
        }).detach();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace privileged_spawn

pid_t spawnPrivileged(ChildPlan& plan) {
    if (!plan.parentDeathSignal) return privileged_spawn::cloneChild(plan);
    // Never destroyed: its thread must outlive every child.
    static auto* spawner = new privileged_spawn::LongLivedThread;
    pid_t pid = -1;
    spawner->run([&] { pid = privileged_spawn::cloneChild(plan); });
    return pid;
}

std::string_view childStepName(int step) {
    const auto& names = privileged_spawn::StepNames;
    return step >= 0 && step < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(step)] : names[0];
}

bool isExecStep(int step) { return step == privileged_spawn::exec; }

}  // namespace foundation
