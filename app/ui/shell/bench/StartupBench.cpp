// Time from process start to the first window on screen: the app's main window with its
// splash against a bare Qt window, each started as a fresh process per iteration.

#include "appkit/Application.h"
#include "appkit/Storyboard.h"
#include "shell/MainWindowController.h"
#include "shell/PageRegistry.h"
#include "shell/ShellStoryboard.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

// Selects the role of the process: when unset the benchmarks run, when set its value is the mode
// given to runChild.
constexpr const char* childVariable = "KORVEX_STARTUP_CHILD";

// Seconds since this process started, from the kernel's record of its start.
double secondsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may itself hold spaces or brackets, so parsing starts after the
    // last ')', which makes field 3 the first token read.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) startTicks = std::stoull(field);
    }
    // Start ticks count from boot, so "now" must come from the boot clock too. At 100 ticks a
    // second, tick 12345 is 123.45 s; a clock reading of 123.95 then gives 0.5 s.
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double now = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
    return now - static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class FirstShow final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Expose goes to the native window object behind a widget, not to the widget itself, hence
        // the test for a non-widget receiver.
        if (event->type() == QEvent::Expose && qobject_cast<QWidget*>(watched) == nullptr) {
            std::printf("%.6f\n", secondsSinceProcessStart());
            std::fflush(stdout);
            // _Exit flushes no stdio buffers and runs no destructors, so the line has to be
            // flushed first and teardown adds nothing to the run.
            std::_Exit(0);
        }
        return false;
    }
};

int runChild(const std::string& mode, int argc, char** argv) {
    QApplication qt(argc, argv);
    FirstShow probe;
    qt.installEventFilter(&probe);
    if (mode == "bare") {
        QWidget window;
        window.resize(400, 600);
        window.show();
        return qt.exec();
    }
    appkit::Application application(qt);
    korvex::ShellStoryboard::registerScenes({}, {});
    korvex::MainWindowController windowController;
    windowController.setContentViewController(
        appkit::Storyboard::named(korvex::PageRegistry::storyboardName).instantiateInitialController());
    windowController.showWindow();
    return application.run();
}

// Runs before benchmark's own main: a child measures itself and exits.
const bool childRan = [] {
    const char* mode = std::getenv(childVariable);
    if (!mode) return false;
    // Qt needs the argument strings for as long as the application object lives, so they are
    // static.
    static char name[] = "startup-child";
    static char* args[] = {name, nullptr};
    // Exiting inside this initialiser keeps main, and so the benchmarks, from starting in the
    // child.
    std::exit(runChild(mode, 1, args));
}();

// Returns the seconds printed by the child, or -1 when the pipe or spawn fails or nothing was
// printed.
double spawnAndMeasure(const char* mode) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    setenv(childVariable, mode, 1);
    char exe[] = "/proc/self/exe";
    char* args[] = {exe, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe, &actions, nullptr, args, environ);
    unsetenv(childVariable);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds its own write end, the read loop below would never see end of file.
    close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return text.empty() ? -1 : std::stod(text);
}

void startup(benchmark::State& state, const char* mode) {
    for (auto _ : state) {
        const double seconds = spawnAndMeasure(mode);
        if (seconds < 0) {
            state.SkipWithError("the child did not show a window");
            return;
        }
        // The child's own figure is reported, so the parent's reading and waiting are left out.
        state.SetIterationTime(seconds);
    }
}

void BM_FirstWindowBareQt(benchmark::State& state) { startup(state, "bare"); }
void BM_FirstWindowApp(benchmark::State& state) { startup(state, "app"); }

BENCHMARK(BM_FirstWindowBareQt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstWindowApp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
