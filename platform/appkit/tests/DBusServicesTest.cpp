/*
 * Checks the desktop services that talk over D-Bus: notifications, distributed notifications,
 * idle-sleep inhibitors and wake-ups. Each fixture test gets a private bus, and stub servers on it
 * write the calls they receive to a log file. Because those servers are other processes, tests
 * wait for enough log lines before they compare contents, and the number of lines matters as much
 * as their order. The last test uses a connection that never opened and expects every service to
 * fail at once.
 */
#include "appkit/DistributedNotificationCenter.h"
#include "appkit/PowerAssertions.h"
#include "appkit/SleepMonitor.h"
#include "appkit/UserNotificationCenter.h"
#include "appkit/testing/PrivateBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <set>
#include "foundation/testing/Prerequisite.h"

namespace appkit {
namespace {

QString stub(const char* name) {
    return QString::fromLocal8Bit(std::getenv("KORVEX_APPKIT_STUBS")) + "/" + name;
}

// The log holds one JSON object a line. A file not yet created reads as an empty list, so callers
// can poll before the stub has written anything.
std::vector<QJsonObject> readLog(const QString& path) {
    std::vector<QJsonObject> entries;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const auto& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) entries.push_back(QJsonDocument::fromJson(line).object());
        }
    }
    return entries;
}

// Waits in real time for another process to act; nothing here measures how long it took.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so it is checked at least once even with a
    // timeout of zero.
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        // Messages for this process are delivered only while events are processed; a plain sleep
        // would never let an observer's handler run.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

class DBusServicesTest : public ::testing::Test {
protected:
    // The bus and folder are members, so each test starts with no registered names and an empty
    // log.
    void SetUp() override {
        if (!bus.isRunning()) {
            KORVEX_PREREQUISITE_MISSING("no private D-Bus: " << bus.error().toStdString());
        }
        ASSERT_TRUE(dir.isValid());
        log = dir.filePath("calls.log");
    }

    testing::PrivateBus bus;
    QTemporaryDir dir;
    QString log;
};

TEST_F(DBusServicesTest, NotificationsReachTheServerAndOneIdentifierReplacesItsBanner) {
    // The stub has to own the service name before the center sends to it.
    auto server = bus.startStub(stub("notify_stub.py"), {log}, "org.freedesktop.Notifications");
    ASSERT_TRUE(server);
    UserNotificationCenter center(bus.connection(), "KorvexVPN");
    bool authorised = false;
    center.requestAuthorization([&](bool ok, const QString&) { authorised = ok; });
    EXPECT_TRUE(authorised);

    std::vector<bool> results;
    const auto done = [&](bool ok, const QString&) { results.push_back(ok); };
    center.add({"vpn.status", {"Connected", "Your traffic is <b>protected</b>"}}, done);
    center.add({"vpn.status", {"Disconnected", "Tap to reconnect"}}, done);
    center.add({"other", {"Other", ""}}, done);
    // Only "other" has a banner to close. The unknown identifier must send nothing, which leaves
    // three Notify calls and one CloseNotification, four lines in all.
    center.removeDeliveredNotifications({"other", "never-shown"});
    // Nothing has processed events since the calls, so each result must have been reported before
    // its add returned.
    EXPECT_EQ(results, (std::vector<bool>{true, true, true}));

    ASSERT_TRUE(waitFor([&] { return readLog(log).size() >= 4; }));
    const auto calls = readLog(log);
    ASSERT_EQ(calls.size(), 4u);
    // In the notification protocol a replaces_id of 0 asks for a new banner; any other value names
    // the one to replace.
    EXPECT_EQ(calls[0]["replaces_id"].toInt(), 0);
    EXPECT_EQ(calls[0]["body"].toString(), "Your traffic is <b>protected</b>")
        << "a server without markup gets the text unchanged";
    // The second add under "vpn.status" must pass the id the server gave the first, so the banner
    // changes in place instead of a second one appearing.
    EXPECT_EQ(calls[1]["replaces_id"].toInt(), calls[0]["id"].toInt());
    EXPECT_EQ(calls[1]["id"].toInt(), calls[0]["id"].toInt());
    EXPECT_EQ(calls[1]["summary"].toString(), "Disconnected");
    EXPECT_NE(calls[2]["id"].toInt(), calls[0]["id"].toInt());
    EXPECT_EQ(calls[3]["call"].toString(), "CloseNotification");
    EXPECT_EQ(calls[3]["id"].toInt(), calls[2]["id"].toInt());

    center.add({"second", {"Second", ""}}, done);
    center.removeAllDeliveredNotifications();
    // Four earlier lines, one Notify for "second" and two closings make seven. "other" was closed
    // before, so it must not be closed again.
    ASSERT_TRUE(waitFor([&] { return readLog(log).size() >= 7; }));
    const auto all = readLog(log);
    ASSERT_EQ(all.size(), 7u);
    // A set, because the order in which the two banners close is not part of the promise.
    std::set<int> closed{all[5]["id"].toInt(), all[6]["id"].toInt()};
    EXPECT_EQ(all[5]["call"].toString(), "CloseNotification");
    EXPECT_EQ(all[6]["call"].toString(), "CloseNotification");
    EXPECT_EQ(closed, (std::set<int>{calls[0]["id"].toInt(), all[4]["id"].toInt()}))
        << "every banner still shown closes, and only those";
    center.removeAllDeliveredNotifications();
    center.add({"third", {"Third", ""}}, done);
    // Had the second clearing sent anything, a CloseNotification would stand at index 7 in place
    // of this Notify.
    ASSERT_TRUE(waitFor([&] { return readLog(log).size() >= 8; }));
    EXPECT_EQ(readLog(log)[7]["call"].toString(), "Notify") << "a second clearing has nothing left to close";

    server->kill();
    server->waitForFinished(3000);
    // The bus may notice the dead process a moment later, so the test waits until the name is
    // free; the timeout of 0 makes each call a mere probe.
    ASSERT_TRUE(waitFor([&] { return !bus.waitForName("org.freedesktop.Notifications", 0); }));
    results.clear();
    center.add({"vpn.status", {"Connected", ""}}, done);
    EXPECT_EQ(results, std::vector<bool>{false}) << "no server is a failure, not a hang";
}

TEST_F(DBusServicesTest, DistributedNotificationReachesASecondProcess) {
    QProcess peer;
    // The peer must join this test's private bus, not the session bus of the machine.
    peer.setProcessEnvironment(bus.environment());
    peer.start(QString::fromLocal8Bit(std::getenv("KORVEX_APPKIT_PEER")),
               {"com.korvex.KorvexVPN", "org.korvexvpn.TestPeer"});
    ASSERT_TRUE(peer.waitForStarted(5000));
    // D-Bus keeps no signals for late listeners, so nothing may be posted before the peer has
    // appeared on the bus.
    ASSERT_TRUE(bus.waitForName("org.korvexvpn.TestPeer"));

    DistributedNotificationCenter center(bus.connection());
    // The first post has the right name but the wrong object, the second the reverse. Both go out
    // ahead of the matching one, so a loose filter would show up in the peer's output.
    EXPECT_TRUE(center.postNotificationName("killKorvexVPNLauncher", "com.other.App"));
    EXPECT_TRUE(center.postNotificationName("somethingElse", "com.korvex.KorvexVPN"));
    EXPECT_TRUE(center.postNotificationName("killKorvexVPNLauncher", "com.korvex.KorvexVPN"));
    ASSERT_TRUE(peer.waitForFinished(15000));
    EXPECT_EQ(peer.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()),
              "received killKorvexVPNLauncher com.korvex.KorvexVPN\n");
}

TEST_F(DBusServicesTest, InProcessObserversSeeOnlyWhatTheyAskedFor) {
    DistributedNotificationCenter sender(bus.connection());
    DistributedNotificationCenter listener(bus.connection());
    std::vector<QString> heard;
    // The empty object matches any sender object, so only the name filters here.
    ASSERT_TRUE(listener.addObserver("ping", {}, [&](const QString& n, const QString& o) {
        heard.push_back(n + ":" + o);
    }));
    // Sent first on purpose: if "pong" got through, it would be heard ahead of "ping" and spoil
    // the comparison.
    sender.postNotificationName("pong", "x");
    sender.postNotificationName("ping", "y");
    ASSERT_TRUE(waitFor([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<QString>{"ping:y"});
}

TEST_F(DBusServicesTest, IdleSleepInhibitorAndWakeUpThroughLogind) {
    auto logind = bus.startStub(stub("logind_stub.py"), {log}, "org.freedesktop.login1");
    ASSERT_TRUE(logind);
    auto connection = bus.connection();
    int wakes = 0;
    SleepMonitor monitor(connection, [&] { ++wakes; });
    ASSERT_TRUE(monitor.isWatching());

    PowerAssertions assertions(connection);
    const auto id = assertions.createPreventIdleSleep("Connected");
    ASSERT_TRUE(id);
    EXPECT_EQ(assertions.activeCount(), 1u);
    // An id that was never handed out must be refused and leave the real assertion in place, which
    // the next line then releases.
    EXPECT_FALSE(assertions.release(*id + 100));
    EXPECT_TRUE(assertions.release(*id));
    ASSERT_TRUE(waitFor([&] { return readLog(log).size() >= 2; }));
    const auto events = readLog(log);
    EXPECT_EQ(events[0]["event"].toString(), "Inhibit");
    EXPECT_EQ(events[0]["what"].toString(), "idle");
    EXPECT_EQ(events[0]["mode"].toString(), "block");
    EXPECT_EQ(events[1]["event"].toString(), "released");

    // True announces that the machine is going to sleep and false that it has woken, the order
    // logind uses.
    for (bool sleeping : {true, false}) {
        auto call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.korvexvpn.LogindStub", "Announce");
        call << sleeping;
        ASSERT_EQ(connection.call(call).type(), QDBusMessage::ReplyMessage);
    }
    ASSERT_TRUE(waitFor([&] { return wakes > 0; }));
    // The sleep announcement came first, so if it were counted too, the total would be 2.
    EXPECT_EQ(wakes, 1) << "only the wake-up counts, not the going to sleep";
}

TEST(DBusAbsentTest, EverythingFailsAtOnceWithoutABus) {
    // The connection gets a name of its own, so it stays apart from the default buses and can be
    // dropped by that name at the end.
    const auto dead = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/korvex-bus"),
                                                   "appkit-dead-bus");
    ASSERT_FALSE(dead.isConnected());
    PowerAssertions assertions(dead);
    EXPECT_FALSE(assertions.createPreventIdleSleep("x"));
    SleepMonitor monitor(dead, [] {});
    EXPECT_FALSE(monitor.isWatching());
    UserNotificationCenter center(dead);
    // ok starts as true, so finding it false proves that the callback reported the failure.
    bool answered = false, ok = true;
    center.add({"id", {"t", "b"}}, [&](bool success, const QString&) {
        answered = true;
        ok = success;
    });
    // No events are processed in between, so the failure has to be reported before add returns.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(ok);
    DistributedNotificationCenter distributed(dead);
    EXPECT_FALSE(distributed.postNotificationName("n", "o"));
    EXPECT_FALSE(distributed.addObserver("n", {}, [](const QString&, const QString&) {}));
    QDBusConnection::disconnectFromBus("appkit-dead-bus");
}

}  // namespace
}  // namespace appkit
