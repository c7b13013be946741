// Preloaded into the app under measurement, so the app carries none of it. It drives the
// sign-in as a user would and tells the bench where it is, one line per step on
// KORVEX_PROBE_FD: "idle" once the sign-in screen shows, "open" once the identity page
// has loaded in the sheet, "closed" once the sheet and its page are gone. Before each
// next step it waits for a line from the bench on KORVEX_PROBE_IN_FD (the bench measures
// in between).

#include "ProbeLines.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

using probe::settleMs;
using probe::tell;

QWidget* visibleWidget(const char* objectName, const char* className = nullptr) {
    for (auto* widget : QApplication::allWidgets()) {
        if (objectName && widget->objectName() != QLatin1String(objectName)) continue;
        if (className && !widget->inherits(className)) continue;
        if (widget->isVisible()) return widget;
    }
    return nullptr;
}

bool anyWidgetOf(const char* className) {
    for (auto* widget : QApplication::allWidgets())
        if (widget->inherits(className)) return true;
    return false;
}

class Driver final : public QObject {
public:
    Driver() {
        input_ = new QSocketNotifier(probe::inputFd(), QSocketNotifier::Read, this);
        input_->setEnabled(false);
        connect(input_, &QSocketNotifier::activated, this, [this](QSocketDescriptor fd) {
            char buffer[64];
            if (::read(static_cast<int>(fd), buffer, sizeof buffer) <= 0) std::_Exit(0);
            input_->setEnabled(false);
            next();
        });
        poll_.setInterval(100);
        connect(&poll_, &QTimer::timeout, this, [this] { step(); });
        poll_.start();
    }

private:
    void waitForBench(const char* line) {
        poll_.stop();
        QTimer::singleShot(settleMs, this, [this, line] {
            tell(line);
            input_->setEnabled(true);
        });
    }

    void next() {
        ++phase_;
        if (phase_ == 1) {
            if (auto* login = qobject_cast<QAbstractButton*>(visibleWidget("btnLogin"))) login->click();
        } else if (phase_ == 2) {
            auto* sheet = visibleWidget("oauthWebView");
            for (auto* button : sheet ? sheet->findChildren<QAbstractButton*>("cancelButton") : QList<QAbstractButton*>{})
                button->click();
        }
        poll_.start();
    }

    void step() {
        switch (phase_) {
            case 0:
                if (visibleWidget("btnLogin")) waitForBench("idle");
                break;
            case 1:
                // The page's own view has loaded once the sheet's spinner is gone.
                if (visibleWidget(nullptr, "QWebEngineView") && !visibleWidget("spinnerView")) waitForBench("open");
                break;
            case 2:
                if (!anyWidgetOf("QWebEngineView")) {
                    poll_.stop();
                    tell("closed");
                    input_->setEnabled(true);
                }
                break;
            default: break;
        }
    }

    QSocketNotifier* input_ = nullptr;
    QTimer poll_;
    int phase_ = 0;
};

void install() {
    // Lives as long as the application, whose end ends the measurement.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        (new Driver)->setParent(application);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
