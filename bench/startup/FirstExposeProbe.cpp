// Preloaded into a program under measurement, so the app and the bare program are
// timed by the same code without either carrying it. On the first window that
// becomes exposed it writes the CLOCK_MONOTONIC time (an empty frame may come
// first); at the first widget paint after which the window on screen shows what its
// page draws (the splash's or the sign-in page's content, the bare program's label),
// at the window's size, it writes that paint's time as the first drawn content;
// after the idle wait it writes the resident set size, then ends the process.

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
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

std::string monotonicText() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec / 1000 + 1000000).substr(1);
}

double cpuMilliseconds() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    return (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
}

int idleMilliseconds() {
    const char* idle = std::getenv("KORVEX_PROBE_IDLE_MS");
    return idle ? std::atoi(idle) : 0;
}

// More than one colour: the page draws something on its background.
bool drawsSomething(const QImage& image) {
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return true;
    return false;
}

// The window on screen shows what its page draws: the same size (a window that grew
// after its first frame shows the new part unpainted) and the same pixels, but for a
// few (an animation moves between the two pictures).
bool showsPage(QImage onScreen, QImage page) {
    if (onScreen.isNull() || page.isNull() || onScreen.size() != page.size() || !drawsSomething(page)) return false;
    onScreen = onScreen.convertToFormat(QImage::Format_RGB32);
    page = page.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (onScreen.pixel(x, y) != page.pixel(x, y)) ++differing;
    return differing * 50 <= qint64(page.width()) * page.height();
}

// What the window shows: its pixels on the screen (on Xvfb, from the server; offscreen,
// from the platform's backing store), not a fresh rendering of its widgets.
QImage shown(QWidget* top) {
    QScreen* screen = top->screen();
    return screen ? screen->grabWindow(top->winId()).toImage() : QImage();
}

class FirstExpose final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !exposed_) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (!window || !window->isVisible()) return false;
            exposed_ = true;
            writeLine("expose " + monotonicText());
            writeLine("cpu " + std::to_string(cpuMilliseconds()));
            if (const int idleMs = idleMilliseconds(); idleMs > 0)
                QTimer::singleShot(idleMs, [] {
                    writeLine("rss " + std::to_string(residentKilobytes()));
                    std::_Exit(0);
                });
            else
                QTimer::singleShot(20000, [] { std::_Exit(0); });  // never any content
            return false;
        }
        // Not while memory is measured: the screen grabs would add to it.
        if (event->type() == QEvent::Paint && exposed_ && !content_ && !grabbing_ && idleMilliseconds() <= 0) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || !widget->isVisible()) return false;
            // The content's time is the start of the last paint before the screen showed it.
            lastPaintAt_ = monotonicText();
            lastPaintCpu_ = cpuMilliseconds();
            top_ = widget->window();
            if (!checking_) {
                checking_ = true;
                QTimer::singleShot(0, this, [this] { check(); });
            }
        }
        return false;
    }

private:
    // Looked at once the paint is done and shown, then again every frame until the
    // screen shows the page (a window that is still growing is painted again).
    void check() {
        if (content_) return;
        bool seen = false;
        if (top_) {
            grabbing_ = true;
            // What the page draws: its widgets rendered now, at the window's size.
            const QImage page = top_->grab().toImage();
            grabbing_ = false;
            const QImage onScreen = shown(top_);
            seen = showsPage(onScreen, page);
            // To look at what counted as the first content.
            if (const char* picture = std::getenv("KORVEX_PROBE_PICTURE"); seen && picture && *picture)
                onScreen.save(QString::fromLocal8Bit(picture));
        }
        if (!seen) {
            QTimer::singleShot(16, this, [this] { check(); });
            return;
        }
        content_ = true;
        writeLine("content " + lastPaintAt_);
        writeLine("content_cpu " + std::to_string(lastPaintCpu_));
        std::_Exit(0);
    }

    bool exposed_ = false;
    bool content_ = false;
    bool checking_ = false;
    bool grabbing_ = false;
    QPointer<QWidget> top_;
    std::string lastPaintAt_;
    double lastPaintCpu_ = 0;
};

void install() {
    static FirstExpose probe;
    QCoreApplication::instance()->installEventFilter(&probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
