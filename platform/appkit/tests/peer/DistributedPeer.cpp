// A second process for the distributed-notification test: it listens for one
// notification with the object given as its argument, then exits 0 (2 on timeout).
#include "appkit/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        return 64;
    }
    const QString expectedObject = QString::fromLocal8Bit(argv[1]);
    auto bus = QDBusConnection::sessionBus();
    appkit::DistributedNotificationCenter center(bus);
    const bool subscribed = center.addObserver(
        "killKorvexVPNLauncher", expectedObject, [](const QString& name, const QString& object) {
            std::printf("received %s %s\n", qPrintable(name), qPrintable(object));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    // Claiming the name after subscribing tells the sender the match rule is in place.
    if (!subscribed || !bus.registerService(QString::fromLocal8Bit(argv[2]))) {
        return 3;
    }
    QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });
    return app.exec();
}
