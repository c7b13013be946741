#pragma once

// Programs a root test runs as nobody, as an unprivileged local user would
// run them against the root services: on a pid of its choice, with standard
// output read line by line.

#include <fcntl.h>
#include <grp.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xpc::testing {

inline constexpr uid_t nobody = 65534;
inline constexpr gid_t nogroup = 65534;

// Runs in a forked child: drops to the user (nobody unless told) and executes the program.
[[noreturn]] inline void becomeNobody(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                      uid_t uid = nobody, gid_t gid = nogroup) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// A program run as nobody (or the user given); it is killed when this ends.
class AsNobody final {
public:
    AsNobody(std::vector<std::string> args, std::vector<std::string> env, uid_t uid = nobody, gid_t gid = nogroup) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            becomeNobody(args, env, uid, gid);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~AsNobody() {
        stop();
        if (out_ >= 0) ::close(out_);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    pid_t pid() const { return pid_; }
    // The next line, or nothing when none comes in time.
    std::optional<std::string> line(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                auto text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[256];
            auto n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The exit status, 128 + the signal when killed.
    int wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Runs a program as nobody on exactly this (free) pid; the child's pid, or -1.
inline pid_t spawnOnPid(pid_t pid, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    clone_args request{};
    pid_t wanted = pid;
    request.set_tid = reinterpret_cast<std::uint64_t>(&wanted);
    request.set_tid_size = 1;
    request.exit_signal = SIGCHLD;
    long child = ::syscall(SYS_clone3, &request, sizeof request);
    if (child == 0) becomeNobody(args, env);
    return static_cast<pid_t>(child);
}

}  // namespace xpc::testing
