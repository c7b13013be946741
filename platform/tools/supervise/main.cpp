// korvex-supervise SOCKET -- PROGRAM [ARGUMENT...]
//
// Socket activation without systemd: holds the listening socket (folder 0755,
// socket 0666) and starts PROGRAM with it as fd 3 (LISTEN_FDS=1, LISTEN_PID)
// whenever a client is waiting and no instance runs. A program that quits
// when idle is started again by the next connect, which the socket keeps
// queued meanwhile, so no connect is refused. One that fails (killed, or an
// exit status other than 0) is started again at once.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int usage() {
    std::fprintf(stderr, "usage: korvex-supervise SOCKET -- PROGRAM [ARGUMENT...]\n");
    return 64;
}

int listenOn(const std::string& path) {
    // Made under a private name and renamed into place once it listens, so a
    // client never finds it refusing or with the mode not yet set.
    const std::string staging = path + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (staging.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, staging.c_str(), staging.size());
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!std::filesystem::exists(parent)) {
        std::filesystem::create_directories(parent, ec);
        ::chmod(parent.c_str(), 0755);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ::unlink(staging.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(staging.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::rename(staging.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(staging.c_str());
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void execInstance(int listenFd, char* const* argv, std::vector<char*>& env, char* pidSlot) {
    pid_t pid = ::getpid();
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid > 0);
    for (int i = 0; i < n; ++i) pidSlot[i] = digits[n - 1 - i];
    pidSlot[n] = '\0';
    if (listenFd == 3) {
        ::fcntl(3, F_SETFD, 0);
    } else if (::dup2(listenFd, 3) < 0) {
        ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, env.data());
    ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[2]) != "--" || argv[3][0] != '/') return usage();
    std::string path = argv[1];
    int listenFd = listenOn(path);
    if (listenFd < 0) {
        std::fprintf(stderr, "korvex-supervise: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }

    // The environment for each instance: ours without old LISTEN_*, plus the pair.
    std::vector<std::string> storage;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LISTEN_", 7) != 0) storage.emplace_back(*e);
    storage.emplace_back("LISTEN_FDS=1");
    storage.emplace_back("LISTEN_PID=" + std::string(16, '\0'));
    std::vector<char*> env;
    for (auto& s : storage) env.push_back(s.data());
    env.push_back(nullptr);
    char* pidSlot = storage.back().data() + std::strlen("LISTEN_PID=");

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    pid_t child = -1;
    long long startedAt = 0;
    int quickFailures = 0;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {listenFd, static_cast<short>(child > 0 ? 0 : POLLIN), 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) != sizeof info) continue;
            if (info.ssi_signo == SIGCHLD) {
                int status = 0;
                bool unstartable = false, failed = false;
                while (::waitpid(-1, &status, WNOHANG) > 0) {
                    child = -1;
                    unstartable = WIFEXITED(status) && WEXITSTATUS(status) == 127;
                    failed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
                }
                if (unstartable) {
                    std::fprintf(stderr, "korvex-supervise: %s cannot be started\n", argv[3]);
                    break;
                }
                // As a unit with Restart=on-failure: a killed instance is started again
                // at once, without waiting for a client, so it mends what it left. After
                // three in a row that fail within a second of their start, as systemd's
                // start limit does, the next client starts one instead of a loop.
                if (failed) quickFailures = monotonicMs() - startedAt < 1000 ? quickFailures + 1 : 0;
                if (failed && quickFailures < 3) {
                    startedAt = monotonicMs();
                    child = ::fork();
                    if (child == 0) execInstance(listenFd, argv + 3, env, pidSlot);
                    if (child < 0) std::fprintf(stderr, "korvex-supervise: fork: %s\n", std::strerror(errno));
                }
                continue;
            }
            if (child > 0) {
                ::kill(child, SIGTERM);
                ::waitpid(child, nullptr, 0);
            }
            break;
        }
        if (child < 0 && (fds[1].revents & POLLIN)) {
            startedAt = monotonicMs();
            child = ::fork();
            if (child == 0) execInstance(listenFd, argv + 3, env, pidSlot);
            if (child < 0) std::fprintf(stderr, "korvex-supervise: fork: %s\n", std::strerror(errno));
        }
    }
    ::unlink(path.c_str());
    return 0;
}
