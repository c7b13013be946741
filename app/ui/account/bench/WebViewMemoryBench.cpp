// Resident memory of a fresh process: a bare Qt window, the app's main window idle, and
// the app's main window after its first web page, each measured in a child of its own.
// The web engine's helper processes are counted apart, as "helpers".

#include "appkit/Application.h"
#include "appkit/Storyboard.h"
#include "appkit/WebView.h"
#include "shell/MainWindowController.h"
#include "shell/PageRegistry.h"
#include "shell/ShellStoryboard.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* childVariable = "KORVEX_MEMORY_CHILD";
constexpr int settleMs = 1500;

// Takes the first number after the label: a line "VmRSS:   5120 kB" gives 5120. A process that has
// already gone, or a status without that line, counts as 0.
long residentKb(const QString& pid) {
    QFile status("/proc/" + pid + "/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const auto& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return 0;
}

// Linux lists children under the thread that created them, so each thread's file has to be read.
// The recursion adds grandchildren too. Pages shared between processes are counted once in each of
// them.
long descendantsKb(const QString& pid) {
    long total = 0;
    for (const auto& task : QDir("/proc/" + pid + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children("/proc/" + pid + "/task/" + task + "/children");
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const auto& child : QString::fromUtf8(children.readAll()).split(' ', Qt::SkipEmptyParts)) {
            total += residentKb(child) + descendantsKb(child);
        }
    }
    return total;
}

void report() {
    const QString self = QString::number(::getpid());
    std::printf("%ld %ld\n", residentKb(self), descendantsKb(self));
    // stdout is a pipe here and so is buffered, and _Exit does not flush it; without this call the
    // figures would be lost. _Exit also skips destructors and exit handlers, so no teardown runs
    // after the measurement.
    std::fflush(stdout);
    std::_Exit(0);
}

int runChild(const std::string& mode) {
    // QApplication keeps references to argc and argv, so both must live at least as long as it
    // does.
    static char name[] = "memory-child";
    static char* args[] = {name, nullptr};
    int argc = 1;
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt(argc, args);
    if (mode == "bare") {
        QWidget window;
        window.resize(400, 600);
        window.show();
        QTimer::singleShot(settleMs, report);
        return qt.exec();
    }
    appkit::Application application(qt);
    korvex::ShellStoryboard::registerScenes({}, {});
    korvex::MainWindowController windowController;
    windowController.setContentViewController(
        appkit::Storyboard::named(korvex::PageRegistry::storyboardName).instantiateInitialController());
    windowController.showWindow();
    if (mode == "page") {
        auto* page = new appkit::WebView;
        page->resize(400, 300);
        page->show();
        // The settling time starts when the page has finished loading, so the load itself is not
        // cut short by the timer.
        QObject::connect(page, &appkit::WebView::didFinishNavigation, page,
                         [] { QTimer::singleShot(settleMs, report); });
        // Leaving without printing makes the parent's parse fail, which it reports as an error.
        QObject::connect(page, &appkit::WebView::didFailNavigation, page, [] { std::_Exit(1); });
        page->loadHTMLString("<title>first page</title><h1>A first page</h1><p>Some text.</p>");
    } else {
        QTimer::singleShot(settleMs, report);
    }
    return application.run();
}

// Runs during static initialisation, before main. With the variable set, the process becomes a
// measuring child and exits here without reaching the benchmarks; otherwise startup goes on as
// usual.
const bool childRan = [] {
    const char* mode = std::getenv(childVariable);
    if (!mode) return false;
    std::exit(runChild(mode));
}();

// Starts this same executable again with its stdout on a pipe and parses the two numbers it
// prints, in kilobytes. Returns false when the pipe, the spawn or the parse fails.
bool spawnAndMeasure(const char* mode, long& selfKb, long& helpersKb) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The child inherits this through environ. It is removed right after the spawn so that it does
    // not linger in the parent's environment.
    setenv(childVariable, mode, 1);
    char exe[] = "/proc/self/exe";
    char* args[] = {exe, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe, &actions, nullptr, args, environ);
    unsetenv(childVariable);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end, or the read loop below would never see the end of
    // the stream.
    close(out[1]);
    std::string text;
    char buffer[128];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    // Tested only after the cleanup, so a failed spawn still closes both ends of the pipe.
    if (spawned != 0) return false;
    int status = 0;
    // Reaps the child so that no zombie is left; success is judged by the parsed text and not by
    // the exit status.
    waitpid(pid, &status, 0);
    return std::sscanf(text.c_str(), "%ld %ld", &selfKb, &helpersKb) == 2;
}

void resident(benchmark::State& state, const char* mode) {
    long selfKb = 0, helpersKb = 0;
    for (auto _ : state) {
        if (!spawnAndMeasure(mode, selfKb, helpersKb)) {
            state.SkipWithError("the child did not report");
            return;
        }
    }
    // Each pass overwrites the figures, so the counters show the last child. 51200 kB becomes 50.
    state.counters["rss_MB"] = static_cast<double>(selfKb) / 1024.0;
    state.counters["helpers_MB"] = static_cast<double>(helpersKb) / 1024.0;
}

void BM_IdleResidentBareQt(benchmark::State& state) { resident(state, "bare"); }
void BM_IdleResidentApp(benchmark::State& state) { resident(state, "app"); }
void BM_ResidentAppAfterFirstPage(benchmark::State& state) { resident(state, "page"); }

// A measured pass waits at least settleMs, so the count is fixed at three instead of being left to
// the library.
BENCHMARK(BM_IdleResidentBareQt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IdleResidentApp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResidentAppAfterFirstPage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
