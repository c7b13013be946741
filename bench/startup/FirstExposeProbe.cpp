// Preloaded into a program under measurement, so the app and the bare program are
// timed by the same code without either carrying it. On the first window that
// becomes exposed it writes the CLOCK_MONOTONIC time; after the idle wait it writes
// the resident set size, then ends the process.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

int outputFd() {
    const char* fd = std::getenv("KORVEX_PROBE_FD");
    return fd ? std::atoi(fd) : STDOUT_FILENO;
}

void writeLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto written = ::write(outputFd(), text.data(), text.size());
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class FirstExpose final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (done_ || event->type() != QEvent::Expose) return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isVisible()) return false;
        done_ = true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        writeLine("expose " + std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec / 1000 + 1000000).substr(1));
        rusage used{};
        getrusage(RUSAGE_SELF, &used);
        const double cpuMs = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
                             (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
        writeLine("cpu " + std::to_string(cpuMs));
        const char* idle = std::getenv("KORVEX_PROBE_IDLE_MS");
        const int idleMs = idle ? std::atoi(idle) : 0;
        if (idleMs <= 0) std::_Exit(0);
        QTimer::singleShot(idleMs, [] {
            writeLine("rss " + std::to_string(residentKilobytes()));
            std::_Exit(0);
        });
        return false;
    }

private:
    bool done_ = false;
};

void install() {
    static FirstExpose probe;
    QCoreApplication::instance()->installEventFilter(&probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
