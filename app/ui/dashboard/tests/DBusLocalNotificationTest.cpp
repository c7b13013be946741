/*
 * Checks the desktop banners for connecting and disconnecting against a stub notification server
 * on a private session bus. The container reacts to posted states, and banners() reads the stub's
 * log back as one JSON object per line. The bus address has to be exported before the notification
 * centre first connects, so SetUp brings up the bus and the stub ahead of the container.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>

#include "DashboardFixture.h"
#include "appkit/testing/PrivateBus.h"
#include "dashboard/ConnectionStateViewController.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/testing/Prerequisite.h"

namespace korvex::test {
namespace {

// One bus for the whole binary: the notification centre binds to the session bus once.
appkit::testing::PrivateBus& sessionBus() {
    // Allocated once and never deleted, so the bus outlasts the tests that use it. The address is
    // exported only when the bus started; otherwise SetUp finds it not running and reports its
    // error.
    static auto* bus = [] {
        auto* b = new appkit::testing::PrivateBus;
        if (b->isRunning()) ::setenv("DBUS_SESSION_BUS_ADDRESS", b->address().toLocal8Bit().constData(), 1);
        return b;
    }();
    return *bus;
}

class LocalNotificationTest : public DashboardFixture {
protected:
    // The work is done here and not in a constructor because ASSERT_TRUE returns from the function
    // it is in, which a constructor does not allow.
    void SetUp() override {
        auto& bus = sessionBus();
        if (!bus.isRunning()) {
            KORVEX_PREREQUISITE_MISSING("no private D-Bus: " << bus.error().toStdString());
        }
        ASSERT_TRUE(dir_.isValid());
        log_ = dir_.filePath("calls.log");
        // KORVEX_APPKIT_STUBS has to name the folder with the stub script. The last argument is
        // the standard bus name that desktop notification calls are addressed to.
        server_ = bus.startStub(QString::fromLocal8Bit(std::getenv("KORVEX_APPKIT_STUBS")) + "/notify_stub.py",
                                {log_}, "org.freedesktop.Notifications");
        ASSERT_TRUE(server_);
        container_ = std::make_unique<ConnectionStateViewController>(new appkit::ViewController,
                                                                     new appkit::ViewController);
        container_->view();
        signIn();
    }
    void TearDown() override {
        container_.reset();
        // GoogleTest calls TearDown even after an assertion in SetUp failed, so there may be no
        // server to stop.
        if (server_) {
            server_->kill();
            server_->waitForFinished();
        }
    }

    // The bodies of the banners the server was asked to show, waiting (in real time, bounded)
    // for the expected count; the count itself is what the test checks.
    QStringList banners(int expected) {
        QStringList bodies;
        const QDeadlineTimer deadline(5000);
        do {
            // Each pass reads the log from its start, so without clearing, earlier banners would
            // be counted again. A line still being written parses to an empty object, is skipped,
            // and is picked up on a later pass.
            bodies.clear();
            QFile file(log_);
            if (file.open(QIODevice::ReadOnly)) {
                for (const auto& line : file.readAll().split('\n')) {
                    const auto entry = QJsonDocument::fromJson(line).object();
                    if (entry["call"].toString() == "Notify") {
                        EXPECT_EQ(entry["summary"].toString(), "KorvexVPN");
                        bodies << entry["body"].toString();
                    }
                }
            }
            // Surplus banners already in the log are returned too, so they fail the caller's
            // comparison.
            if (bodies.size() >= expected) break;
            QThread::msleep(10);
        } while (!deadline.hasExpired());
        return bodies;
    }

    QTemporaryDir dir_;
    QString log_;
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<ConnectionStateViewController> container_;
};

TEST_F(LocalNotificationTest, ConnectAndDisconnectAreAnnouncedUnlessCancelledOrSwitchedOff) {
    const QString up = "You are now connected to KorvexVPN.";
    const QString down = "You are now disconnected from KorvexVPN.";
    post(KelvoConnectionState::Connecting);
    post(KelvoConnectionState::Connected);
    post(KelvoConnectionState::UnableToConnect);
    post(KelvoConnectionState::Disconnected);
    Kelvo::ConnectionInfo cancelled;
    cancelled.state = KelvoConnectionState::Disconnected;
    cancelled.cancelled = true;
    postInfo(cancelled);
    // Five posts give two banners: Connecting, UnableToConnect and the cancelled Disconnected
    // announce nothing.
    EXPECT_EQ(banners(2), (QStringList{up, down}));

    PreservedPreferences::makeStandard().setAllowVPNNotifications(false);
    post(KelvoConnectionState::Connected);
    post(KelvoConnectionState::Disconnected);
    PreservedPreferences::makeStandard().setAllowVPNNotifications(true);
    post(KelvoConnectionState::Connected);
    // The log grows over the whole test, so the list holds the first two banners and then the one
    // posted after the switch was turned on again.
    EXPECT_EQ(banners(3), (QStringList{up, down, up}));
}

}  // namespace
}  // namespace korvex::test
