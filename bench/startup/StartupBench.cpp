// From exec to the first window on screen (which may be an empty frame) and to its first
// drawn content (the splash or the sign-in page; the bare program's one line of text:
// the first frame in which the window on screen, at its size, shows what its page draws),
// and the resident memory once idle: the app against a separate bare Qt widgets program
// with a label, both timed by the same preloaded probe, offscreen and on an Xvfb
// display of the bench's own. Pairs alternate, so both see the
// same machine; the counters are medians of the pairs and their ratios. CPU time to the
// first window is counted too: on a busy machine it drifts less than the wall clock.
// KORVEX_STARTUP_BASELINE_APP names another build of the app to measure beside it
// (a "before" in the same run).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A child of the bench, ended by its own pid.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int keepFd,
          int stdoutFd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : null, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, null, STDERR_FILENO);
        if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd);
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(null);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
    // Waits for a child that ends by itself.
    void reap() {
        if (pid_ <= 0) return;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// Lines from a pipe until the predicate is met or the limit passes.
std::string readUntil(int fd, double limitSeconds, const std::function<bool(const std::string&)>& done) {
    std::string text;
    const double end = monotonicSeconds() + limitSeconds;
    while (!done(text)) {
        const double left = end - monotonicSeconds();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<double> field(const std::string& text, const std::string& name) {
    const auto at = text.find(name + " ");
    if (at == std::string::npos) return std::nullopt;
    return std::stod(text.substr(at + name.size() + 1));
}

class Xvfb {
public:
    Xvfb() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(out[1]), "-screen", "0",
                                                 "1280x1024x24", "-nolisten", "tcp"},
                        std::vector<std::string>{}, out[1]);
        ::close(out[1]);
        const std::string line = readUntil(out[0], 10, [](const std::string& t) { return t.find('\n') != t.npos; });
        ::close(out[0]);
        if (!line.empty() && line.find('\n') != std::string::npos) display_ = ":" + line.substr(0, line.find('\n'));
    }
    const std::string& display() const { return display_; }

private:
    std::optional<Child> server_;
    std::string display_;
};

struct Sample {
    double wallMs = 0, cpuMs = 0, rssMb = 0, contentMs = 0, contentCpuMs = 0;
};

class Home {
public:
    Home() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvex-startup-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One start of a program with the probe; idleMs > 0 also waits for the idle RSS.
std::optional<Sample> startOnce(const std::string& program, const std::string& platform, const std::string& display,
                                int idleMs) {
    Home home;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<std::string> environment{
        "PATH=/usr/bin:/bin",
        "HOME=" + home.path().string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
        "XDG_RUNTIME_DIR=" + home.path().string(),
        "QT_QPA_PLATFORM=" + platform,
        "LD_PRELOAD=" KORVEX_PROBE_LIBRARY,
        "KORVEX_PROBE_FD=" + std::to_string(out[1]),
        "KORVEX_PROBE_IDLE_MS=" + std::to_string(idleMs),
    };
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    const double begin = monotonicSeconds();
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    Child child({program}, environment, out[1]);
    ::close(out[1]);
    const std::string text = readUntil(out[0], 30 + idleMs / 1000.0, [&](const std::string& t) {
        return t.find(idleMs > 0 ? "rss " : "content_cpu ") != t.npos && t.back() == '\n';
    });
    ::close(out[0]);
    child.reap();
    const auto exposed = field(text, "expose");
    const auto cpu = field(text, "cpu");
    if (!exposed || !cpu) return std::nullopt;
    Sample sample{(*exposed - begin) * 1000, *cpu, 0};
    if (idleMs <= 0) {
        const auto content = field(text, "content");
        const auto contentCpu = field(text, "content_cpu");
        if (!content || !contentCpu) return std::nullopt;
        sample.contentMs = (*content - begin) * 1000;
        sample.contentCpuMs = *contentCpu;
    }
    if (idleMs > 0) {
        const auto rss = field(text, "rss");
        if (!rss) return std::nullopt;
        sample.rssMb = *rss / 1024;
    }
    return sample;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Program {
    std::string name, path;
};

std::vector<Program> programs() {
    std::vector<Program> list{{"bare", KORVEX_BARE_PROGRAM}, {"app", KORVEX_APP_PROGRAM}};
    if (const char* baseline = std::getenv("KORVEX_STARTUP_BASELINE_APP"); baseline && *baseline)
        list.push_back({"baseline", baseline});
    return list;
}

void measure(benchmark::State& state, const std::string& platform, int idleMs) {
    std::optional<Xvfb> xvfb;
    std::string display;
    if (platform == "xcb") {
        xvfb.emplace();
        display = xvfb->display();
        if (display.empty()) {
            state.SkipWithError("Xvfb did not start");
            return;
        }
    }
    const auto list = programs();
    std::vector<std::vector<Sample>> samples(list.size());
    for (auto _ : state) {
        double pairTime = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto sample = startOnce(list[i].path, platform, display, idleMs);
            if (!sample) {
                state.SkipWithError((list[i].name + " showed no window or drew nothing in it").c_str());
                return;
            }
            samples[i].push_back(*sample);
            pairTime += sample->wallMs / 1000;
        }
        state.SetIterationTime(pairTime);
    }
    auto pick = [&](std::size_t i, double Sample::*member) {
        std::vector<double> values;
        for (const auto& s : samples[i]) values.push_back(s.*member);
        return median(values);
    };
    const bool rss = idleMs > 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& name = list[i].name;
        if (rss) {
            state.counters[name + "_rss_mb"] = pick(i, &Sample::rssMb);
            if (i > 0) state.counters[name + "_rss_ratio"] = pick(i, &Sample::rssMb) / pick(0, &Sample::rssMb);
            continue;
        }
        state.counters[name + "_ms"] = pick(i, &Sample::wallMs);
        state.counters[name + "_cpu_ms"] = pick(i, &Sample::cpuMs);
        state.counters[name + "_content_ms"] = pick(i, &Sample::contentMs);
        state.counters[name + "_content_cpu_ms"] = pick(i, &Sample::contentCpuMs);
        if (i > 0) {
            state.counters[name + "_ratio"] = pick(i, &Sample::wallMs) / pick(0, &Sample::wallMs);
            state.counters[name + "_cpu_ratio"] = pick(i, &Sample::cpuMs) / pick(0, &Sample::cpuMs);
            state.counters[name + "_content_ratio"] = pick(i, &Sample::contentMs) / pick(0, &Sample::contentMs);
        }
    }
}

// Idle: the splash has handed over to the root scene and the start has settled.
constexpr int idleWaitMs = 5000;

void BM_FirstWindowOffscreen(benchmark::State& state) { measure(state, "offscreen", 0); }
void BM_FirstWindowXvfb(benchmark::State& state) { measure(state, "xcb", 0); }
void BM_IdleRssOffscreen(benchmark::State& state) { measure(state, "offscreen", idleWaitMs); }
void BM_IdleRssXvfb(benchmark::State& state) { measure(state, "xcb", idleWaitMs); }

BENCHMARK(BM_FirstWindowOffscreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_FirstWindowXvfb)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_IdleRssOffscreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdleRssXvfb)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
