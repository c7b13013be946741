// One app per session and the main window's close, between real app processes on a private
// session bus and a display of the test's own, with and without a tray host.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <sys/prctl.h>

#include "appkit/SingleInstance.h"
#include "appkit/testing/PrivateBus.h"

namespace korvex::test {
namespace {

// Has the kernel send the child SIGTERM when the thread that started it dies, so an aborted test
// leaves no X server, tray or app behind. Call it before start(): the modifier runs in the child
// just before the program is executed.
void endWithTest(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Asks with SIGTERM first and kills only after three seconds without an exit. A process that has
// not started or has already ended is left alone.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// An X server of the test's own, with a tray host beside it when asked.
class Display {
public:
    explicit Display(bool trayHost) {
        endWithTest(xvfb_);
        // With -displayfd the server picks a free display number itself and writes it to the given
        // descriptor, here its standard output, once it accepts clients. Tests running side by
        // side therefore never compete for a fixed number.
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QByteArray line;
        const QDeadlineTimer deadline(10000);
        xvfb_.waitForStarted(5000);
        // The number can arrive in pieces, so reads are joined until the newline. The loop also
        // ends after ten seconds or as soon as the server is gone.
        while (!line.contains('\n') && !deadline.hasExpired() && xvfb_.state() == QProcess::Running) {
            xvfb_.waitForReadyRead(200);
            line += xvfb_.readAllStandardOutput();
        }
        // Output of "99\n" becomes ":99". Without output the name stays empty, and each test stops
        // at its assertion on it.
        if (!line.trimmed().isEmpty()) name_ = ":" + QString::fromUtf8(line).trimmed();
        if (trayHost && !name_.isEmpty()) {
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", name_);
            tray_.setProcessEnvironment(env);
            endWithTest(tray_);
            tray_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                   "--SetDockType", "true"});
        }
    }
    // The tray is a client of the X server, so it ends before the server does.
    ~Display() {
        stop(tray_);
        stop(xvfb_);
    }
    const QString& name() const { return name_; }

private:
    QProcess xvfb_;
    QProcess tray_;
    QString name_;
};

class AppInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isRunning()) << bus_.error().toStdString();
        ASSERT_TRUE(runtime_.isValid());
    }

    // Every process of a test gets the same private bus and runtime directory, which lets a second
    // start find the first while keeping both away from the desktop's own session. The caller owns
    // the result, and destroying a QProcess kills a program that is still running.
    std::unique_ptr<QProcess> start(const Display& display, QStringList arguments) {
        auto process = std::make_unique<QProcess>();
        auto env = bus_.environment();
        env.insert("DISPLAY", display.name());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        process->setProcessEnvironment(env);
        // Standard output carries the line protocol read by line(), so only the error output is
        // passed through to the test's own.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(*process);
        process->start(QString::fromLocal8Bit(std::getenv("KORVEX_SESSION_PEER")), arguments);
        return process;
    }
    // The next line the process writes, empty when none comes in time.
    static QString line(QProcess& process, int timeoutMs = 15000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(100);
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    // No event loop runs here, so the wait is what pushes the command out to the process.
    static void say(QProcess& process, const char* command) {
        process.write(command);
        process.write("\n");
        process.waitForBytesWritten(1000);
    }
    // The unique bus name of the connection that holds the app's name, empty when nobody holds it.
    QString owner() {
        const auto name = appkit::SingleInstance::busName("com.korvexvpn.KorvexVPN");
        return bus_.connection().interface()->serviceOwner(name).value();
    }

    appkit::testing::PrivateBus bus_;
    QTemporaryDir runtime_;
};

TEST_F(AppInstanceTest, ASecondStartBringsTheFirstForwardHandsItItsAddressAndEnds) {
    Display display(false);
    ASSERT_FALSE(display.name().isEmpty());
    auto first = start(display, {});
    ASSERT_EQ(line(*first), "ready tray=0");
    const QString owned = owner();
    ASSERT_FALSE(owned.isEmpty());

    // The address is what the first process should report, empty when the second start has nothing
    // to hand on.
    struct Row {
        QStringList arguments;
        QString received;
    };
    // The third row shows that an option before the address is passed over and that the scheme
    // matches in capitals, with the text arriving unchanged.
    const std::vector<Row> rows{
        {{}, ""},
        {{"korvexvpn://auth/callback?code=c0de&state=s7"}, "korvexvpn://auth/callback?code=c0de&state=s7"},
        {{"--minimized", "KORVEXVPN:open"}, "KORVEXVPN:open"},
        // Only the app's own addresses are handed on.
        {{"https://example.test/korvexvpn://x"}, ""},
    };
    for (const auto& row : rows) {
        // Hidden first, so that visible=1 below can only come from the second start.
        say(*first, "hide");
        ASSERT_EQ(line(*first), "hidden");
        auto second = start(display, row.arguments);
        ASSERT_TRUE(second->waitForFinished(15000)) << row.arguments.join(' ').toStdString();
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_EQ(line(*first), "activated visible=1 address=" + row.received) << row.arguments.join(' ').toStdString();
        // The same owner as before shows that the second process did not take the name over.
        EXPECT_EQ(owner(), owned);
    }
    stop(*first);
}

TEST_F(AppInstanceTest, ClosingTheWindowHidesItWhileATrayItemIsShown) {
    Display display(true);
    ASSERT_FALSE(display.name().isEmpty());
    auto first = start(display, {"--tray"});
    ASSERT_EQ(line(*first), "ready tray=1");
    say(*first, "close");
    EXPECT_EQ(line(*first), "closed visible=0");
    // Closing only hid the window: the process lives on and still holds the name that the next
    // start finds.
    EXPECT_EQ(first->state(), QProcess::Running);
    // The second start brings it back.
    auto second = start(display, {});
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(line(*first), "activated visible=1 address=");
    stop(*first);
}

TEST_F(AppInstanceTest, ClosingTheWindowWithNoTrayHostAsksToQuit) {
    Display display(false);
    ASSERT_FALSE(display.name().isEmpty());
    auto first = start(display, {});
    ASSERT_EQ(line(*first), "ready tray=0");
    say(*first, "close");
    EXPECT_EQ(line(*first), "should-terminate");
    ASSERT_TRUE(first->waitForFinished(15000));
    EXPECT_EQ(first->exitCode(), 0);
    // Its name went with it, so the next start runs the app.
    auto next = start(display, {});
    EXPECT_EQ(line(*next), "ready tray=0");
    stop(*next);
}

}  // namespace
}  // namespace korvex::test
