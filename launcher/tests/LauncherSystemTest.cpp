#include "AppDelegate.h"

#include "appkit/DistributedNotificationCenter.h"
#include "appkit/LoginItems.h"
#include "appkit/testing/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* appIdentifier = "com.korvexvpn.KorvexVPN";
constexpr const char* launcherIdentifier = "com.korvexvpn.KorvexVPNLauncher";

// Values go in as ready-made XML, so a case can pass "<integer>7</integer>" where text is
// expected. Nothing is escaped, so keys and values must not hold markup characters by accident.
QString infoPlist(const std::vector<std::pair<QString, QString>>& entries) {
    QString body;
    for (const auto& [key, value] : entries) body += "<key>" + key + "</key>" + value;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

QString string(const QString& text) {
    return "<string>" + text + "</string>";
}

bool writeFile(const QString& path, const QString& text, QFile::Permissions permissions = {}) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    file.close();
    return permissions == QFile::Permissions{} || file.setPermissions(permissions);
}

// The launcher copied into a folder of the test's own beside a stand-in app that only
// records that it was started, with the launcher's Info.plist in a data folder of its own.
class LauncherSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isRunning()) << bus_.error().toStdString();
        ASSERT_TRUE(home_.isValid());
        const QString launcher = qEnvironmentVariable("KORVEX_LAUNCHER");
        ASSERT_TRUE(QFile::copy(launcher, bin("KorvexVPNLauncher")));
        ASSERT_TRUE(QDir(home_.path()).mkpath("share/KorvexVPNLauncher"));
        // The shell appends its own pid and then becomes sleep through exec, which keeps that pid.
        // TearDown can therefore end the sleeping process with the number in the marker, and a
        // second start would add a second line.
        ASSERT_TRUE(writeFile(bin("KorvexVPN"),
                              "#!/bin/sh\necho $$ >> \"" + marker() + "\"\nexec sleep 30\n",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        writeInfo({{"CFBundleIdentifier", string(launcherIdentifier)},
                   {"Application Bundle identifier", string(appIdentifier)},
                   {"Application Name", string("KorvexVPN")}});
    }
    void TearDown() override {
        // A launcher is still waiting here when a test never sent it the quit notice or failed
        // before doing so.
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.kill();
            launcher_.waitForFinished(3000);
        }
        // The stand-in app is started detached: end the ones this test started, by their pids.
        QFile started(marker());
        if (started.open(QIODevice::ReadOnly)) {
            for (const auto& pid : started.readAll().split('\n')) {
                // The text after the last newline is empty and converts to 0, as in "4711\n",
                // which splits into "4711" and "". It must be skipped, because kill with pid 0
                // signals the test's whole process group.
                if (const int id = pid.toInt(); id > 0) ::kill(id, SIGTERM);
            }
        }
    }

    QString bin(const QString& name) const { return home_.filePath(name); }
    QString marker() const { return home_.filePath("app-started"); }
    bool appStarted() const { return QFile::exists(marker()); }

    void writeInfo(const std::vector<std::pair<QString, QString>>& entries) {
        ASSERT_TRUE(writeFile(home_.filePath("share/KorvexVPNLauncher/Info.plist"), infoPlist(entries)));
    }

    // Points the launcher at the private bus and at this test's data folder. The output channels
    // stay separate so that a test can read the error text alone. A failed ASSERT in here leaves
    // only this helper, not the test that called it.
    void startLauncher() {
        auto env = bus_.environment();
        env.insert("KORVEX_DATA_DIR", home_.filePath("share"));
        launcher_.setProcessEnvironment(env);
        launcher_.setProcessChannelMode(QProcess::SeparateChannels);
        launcher_.start(bin("KorvexVPNLauncher"), {});
        ASSERT_TRUE(launcher_.waitForStarted(5000));
    }

    // Polls every 20 ms. The condition is tried once more after the deadline, so a change during
    // the last sleep still counts. The sleep blocks this thread and handles no Qt events, so the
    // condition must not depend on them.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (condition()) return true;
            QThread::msleep(20);
        }
        return condition();
    }

    // The object tells who is speaking: the launcher must obey the notice only when it carries the
    // app's identifier.
    void post(const QString& object) {
        appkit::DistributedNotificationCenter center(bus_.connection());
        ASSERT_TRUE(center.postNotificationName(korvex::launcher::AppDelegate::killKorvexVPNLauncher, object));
    }

    appkit::testing::PrivateBus bus_;
    QTemporaryDir home_;
    QProcess launcher_;
};

TEST_F(LauncherSystemTest, StartsTheAppAndQuitsOnlyWhenTheAppSaysSo) {
    startLauncher();
    ASSERT_TRUE(waitFor([&] { return appStarted(); })) << "the app was not started";
    ASSERT_TRUE(bus_.waitForName(launcherIdentifier)) << "the launcher does not own its name";

    // Another application's notice, or one with no object, is not ours to obey.
    post("com.example.Other");
    post("");
    // False means the 700 ms passed with the launcher still running, which shows that neither
    // notice ended it.
    EXPECT_FALSE(launcher_.waitForFinished(700));

    post(appIdentifier);
    ASSERT_TRUE(launcher_.waitForFinished(5000));
    EXPECT_EQ(launcher_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher_.exitCode(), 0);
}

// The installed pair: the build's launcher with its own Info.plist starts the real app beside
// it, and the app's launch tells the launcher to quit.
TEST_F(LauncherSystemTest, TheRealAppStartedByTheLauncherTellsItToQuit) {
    // This is the built launcher in its own place, not the fixture's copy, so the app beside it is
    // the real one.
    const QString launcher = qEnvironmentVariable("KORVEX_LAUNCHER");
    auto env = bus_.environment();
    // Each of these folders becomes a path under the temporary one, such as real/HOME, so the real
    // app does not touch the user's own settings and data.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "KORVEX_RUNTIME_DIR"}) {
        env.insert(name, home_.filePath(QString("real/") + name));
    }
    // Qt's offscreen platform lets the app run without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    launcher_.setProcessEnvironment(env);
    launcher_.start(launcher, {});
    ASSERT_TRUE(launcher_.waitForStarted(5000));
    // The result is kept and asserted only after the clean-up below, because a failed ASSERT here
    // would return at once and leave the detached app running.
    const bool quit = launcher_.waitForFinished(30000);

    // The app runs detached; end the one that carries this test's home.
    const QByteArray home = ("HOME=" + home_.filePath("real/HOME")).toUtf8();
    // The app inherited the launcher's environment, so its HOME entry identifies it. Entries of
    // /proc that are not pids convert to 0 and are passed over, as are processes whose environ
    // can't be opened. The variables in environ are separated by NUL bytes, and comparing a whole
    // entry avoids a match on a longer path. A launcher that is still waiting has the same HOME
    // and is ended too.
    for (const auto& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile environ("/proc/" + entry + "/environ");
        if (entry.toInt() > 0 && environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(home)) {
            ::kill(entry.toInt(), SIGTERM);
        }
    }
    ASSERT_TRUE(quit) << "the launcher is still waiting";
    EXPECT_EQ(launcher_.exitCode(), 0);
}

// The app's own install (the `app` component alone) holds the launcher its autostart entry
// names: the entry the app writes is started as the desktop would, from its Exec line, and
// the installed launcher, reading its installed Info.plist, starts the app beside it (here a
// stand-in that only records that it was started).
TEST_F(LauncherSystemTest, TheAppsInstallHoldsTheLauncherItsAutostartEntryStarts) {
    const QString prefix = home_.filePath("prefix");
    QProcess cmake;
    auto installEnv = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of every install path, so an inherited value would send the
    // files outside the prefix.
    installEnv.remove("DESTDIR");
    cmake.setProcessEnvironment(installEnv);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(qEnvironmentVariable("KORVEX_CMAKE_COMMAND"),
                {"--install", qEnvironmentVariable("KORVEX_BUILD_DIR"), "--prefix", prefix, "--component", "app"});
    ASSERT_TRUE(cmake.waitForFinished(120000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();
    const QString installedLauncher = prefix + "/bin/KorvexVPNLauncher";
    ASSERT_TRUE(QFile::exists(installedLauncher)) << "the app's install has no launcher";
    ASSERT_TRUE(QFile::remove(prefix + "/bin/KorvexVPN"));
    ASSERT_TRUE(writeFile(prefix + "/bin/KorvexVPN", "#!/bin/sh\necho $$ >> \"" + marker() + "\"\nexec sleep 30\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QByteArray config = home_.filePath("config").toUtf8();
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // The entry is written and its path worked out under the same XDG_CONFIG_HOME, so the two
    // agree and the user's own autostart folder is left alone.
    qputenv("XDG_CONFIG_HOME", config);
    const auto written = appkit::LoginItems::setEnabled(launcherIdentifier, installedLauncher, true);
    const auto entryPath = appkit::LoginItems::entryPath(launcherIdentifier);
    qputenv("XDG_CONFIG_HOME", saved);
    ASSERT_TRUE(written.has_value());
    QFile entry(QString::fromStdString(entryPath.string()));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // Five characters are cut for "Exec=". For a quoted "/a/b" the second quote is at index 5, so
    // four characters from index 1 give /a/b.
    QString exec;
    for (const auto& line : QString::fromUtf8(entry.readAll()).split('\n'))
        if (line.startsWith("Exec=")) exec = line.mid(5);
    // The desktop entry format quotes a path with double quotes.
    if (exec.startsWith('"')) exec = exec.mid(1, exec.indexOf('"', 1) - 1);
    // Since the whole value is compared, an Exec line with arguments would fail here.
    ASSERT_EQ(exec, installedLauncher);

    auto env = bus_.environment();
    // Without this override the launcher has to find the Info.plist that was installed with it.
    env.remove("KORVEX_DATA_DIR");
    launcher_.setProcessEnvironment(env);
    launcher_.setProcessChannelMode(QProcess::SeparateChannels);
    launcher_.start(exec, {});
    ASSERT_TRUE(launcher_.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return appStarted(); }))
        << "the installed launcher started no app: " << launcher_.readAllStandardError().toStdString();
}

TEST_F(LauncherSystemTest, AnAppAlreadyRunningEndsTheLauncherAtOnceWithNothingStarted) {
    // The test itself takes the app's bus name, which is how the launcher comes to see the app as
    // running without any app process.
    auto app = bus_.connection();
    ASSERT_TRUE(app.registerService(appIdentifier));
    startLauncher();
    ASSERT_TRUE(launcher_.waitForFinished(5000));
    EXPECT_EQ(launcher_.exitCode(), 0);
    EXPECT_FALSE(appStarted());
    EXPECT_FALSE(app.interface()->isServiceRegistered(launcherIdentifier).value());
}

TEST_F(LauncherSystemTest, AMissingOrMalformedInfoKeyIsAClearErrorAndStartsNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<QString, QString>> entries;
        const char* expected;
    };
    // Each case has one fault only, so the expected text can come from no other key. Three cases
    // fail on a missing or non-text value, and the path case gets past that check and fails on the
    // file name rule.
    const std::vector<Case> cases{
        {"no app identifier",
         {{"CFBundleIdentifier", string(launcherIdentifier)}, {"Application Name", string("KorvexVPN")}},
         "\"Application Bundle identifier\" is missing or not text"},
        {"app name not text",
         {{"CFBundleIdentifier", string(launcherIdentifier)},
          {"Application Bundle identifier", string(appIdentifier)},
          {"Application Name", "<integer>7</integer>"}},
         "\"Application Name\" is missing or not text"},
        {"app name is a path",
         {{"CFBundleIdentifier", string(launcherIdentifier)},
          {"Application Bundle identifier", string(appIdentifier)},
          {"Application Name", string("../../usr/bin/KorvexVPN")}},
         "must be a file name"},
        {"no own identifier",
         {{"Application Bundle identifier", string(appIdentifier)}, {"Application Name", string("KorvexVPN")}},
         "\"CFBundleIdentifier\" is missing or not text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is overwritten for each case before the launcher starts again.
        writeInfo(c.entries);
        startLauncher();
        ASSERT_TRUE(launcher_.waitForFinished(5000));
        EXPECT_EQ(launcher_.exitCode(), 1);
        EXPECT_NE(launcher_.readAllStandardError().toStdString().find(c.expected), std::string::npos);
        // The marker is never removed between cases, so one wrong start would fail this check in
        // the later cases as well.
        EXPECT_FALSE(appStarted());
    }

    // The last case has no file at all, which is reported before any key is looked at.
    ASSERT_TRUE(QFile::remove(home_.filePath("share/KorvexVPNLauncher/Info.plist")));
    startLauncher();
    ASSERT_TRUE(launcher_.waitForFinished(5000));
    EXPECT_EQ(launcher_.exitCode(), 1);
    EXPECT_NE(launcher_.readAllStandardError().toStdString().find("no Info.plist"), std::string::npos);
}

}  // namespace
