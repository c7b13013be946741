// The app's start with its real parts for the one-app and close-window tests: the Qt
// application, the one-app claim, the main window and a tray item. It takes "hide" and
// "close" on stdin and reports what happened on stdout, one line per event.
#include "appkit/Application.h"
#include "appkit/StatusItem.h"
#include "shell/AppInstance.h"
#include "shell/MainWindowController.h"

#include <QApplication>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class Delegate final : public appkit::ApplicationDelegate {
public:
    appkit::TerminateReply applicationShouldTerminate() override {
        say("should-terminate");
        return appkit::TerminateReply::terminateNow;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    appkit::Application application(qt, {.installMainQueueDriver = true, .watchSleep = false});
    if (const auto code = korvex::AppInstance::claim(qt.arguments())) return *code;
    Delegate delegate;
    application.setDelegate(&delegate);

    korvex::MainWindowController controller;
    controller.showWindow();
    std::unique_ptr<appkit::StatusItem> item;
    auto makeItem = [&] {
        item = std::make_unique<appkit::StatusItem>();
        QPixmap icon(22, 22);
        icon.fill(Qt::darkGreen);
        item->setImage(icon);
    };

    QString lastAddress;
    auto* instance = korvex::AppInstance::shared();
    if (!instance) return 3;
    QObject::connect(instance, &appkit::SingleInstance::addressReceived, [&](const QString& a) { lastAddress = a; });
    QObject::connect(instance, &appkit::SingleInstance::activated, [&] {
        lastAddress.clear();
        // After the address (if any) arrived and the window came forward.
        QTimer::singleShot(0, [&] {
            say(QString("activated visible=%1 address=%2").arg(controller.window()->isVisible()).arg(lastAddress));
        });
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64] = {};
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        const QString command = QString::fromUtf8(buffer, static_cast<int>(n)).trimmed();
        if (command == "hide") {
            controller.window()->orderOut();
            say("hidden");
        } else if (command == "close") {
            controller.window()->performClose();
            say(QString("closed visible=%1").arg(controller.window()->isVisible()));
        }
    });

    // The app makes its item after start-up; here it waits for the test's tray host when one
    // is wanted, and is ready once the item is seen, or at once when no tray is wanted.
    const bool wantTray = qt.arguments().contains("--tray");
    if (!wantTray) makeItem();
    auto* poll = new QTimer(&qt);
    int rounds = 0;
    QObject::connect(poll, &QTimer::timeout, [&] {
        if (!item && appkit::StatusItem::isTrayAvailable()) makeItem();
        const bool seen = appkit::StatusItem::anyVisibleInTray();
        if ((wantTray && !seen) && ++rounds < 200) return;
        poll->stop();
        say(QString("ready tray=%1").arg(seen));
    });
    poll->start(50);
    return application.run();
}
