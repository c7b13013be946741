// The reference for the app's web page: a bare QtWebEngine program that shows the same
// address in a window of the sheet's size, with nothing of the app. It speaks the probe's
// lines ("idle", "open", "closed") and waits for the bench between them, as the app does.
// Usage: bare_webengine_page URL CA-FILE (the loopback server's CA, trusted for 127.0.0.1)

#include "ProbeLines.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

using probe::settleMs;
using probe::tell;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    const auto authority = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2]));

    QWidget window;
    window.resize(440, 640);
    window.show();
    QWebEngineView* view = nullptr;
    std::function<void()> next;
    QSocketNotifier input(probe::inputFd(), QSocketNotifier::Read);
    input.setEnabled(false);
    QObject::connect(&input, &QSocketNotifier::activated, [&](QSocketDescriptor fd) {
        char buffer[64];
        if (::read(static_cast<int>(fd), buffer, sizeof buffer) <= 0) std::_Exit(0);
        input.setEnabled(false);
        next();
    });
    auto waitForBench = [&](const char* line) {
        tell(line);
        input.setEnabled(true);
    };

    next = [&] {
        view = new QWebEngineView(&window);
        // Off the record and kept for the program's life, as the app keeps its profile.
        static auto* profile = new QWebEngineProfile(&app);
        auto* page = new QWebEnginePage(profile, view);
        // Only the loopback server's own chain: its CA is private.
        QObject::connect(page, &QWebEnginePage::certificateError, [&](QWebEngineCertificateError error) {
            const auto chain = error.certificateChain();
            if (error.url().host() == "127.0.0.1" && !chain.isEmpty() && !authority.isEmpty() &&
                chain.back().issuerDisplayName() == authority.front().subjectDisplayName()) {
                error.acceptCertificate();
            } else {
                error.rejectCertificate();
            }
        });
        QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) {
            if (!ok) {
                qWarning("bench: the page did not load");
                std::_Exit(1);
            }
            next = [&] {
                delete view;
                view = nullptr;
                tell("closed");
                input.setEnabled(true);
                next = [] { std::_Exit(0); };
            };
            QTimer::singleShot(settleMs, [&] { waitForBench("open"); });
        });
        view->setPage(page);
        view->resize(window.size());
        view->show();
        view->load(url);
    };
    QTimer::singleShot(settleMs, [&] { waitForBench("idle"); });
    return app.exec();
}
