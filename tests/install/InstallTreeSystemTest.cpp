/*
 * Checks what an install leaves on disk: owners and modes, unit files, the device group, and what
 * the installed services installer does when run. Most tests only read one shared install, made
 * before the first test and removed after the last. The staged test makes an install of its own,
 * and the installer test runs the shared install's program in a new folder for each case. What was
 * written to /etc is looked up in a folder's etc-upper, where the overlay puts it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InstallFixture.h"
#include "foundation/testing/Prerequisite.h"

namespace {

namespace fs = std::filesystem;
using korvex::install::Folder;
using korvex::install::installInNamespace;
using korvex::install::modeOf;
using korvex::install::readFile;
using korvex::install::shell;

const char* const Units[] = {"KorvexHelperTool.socket", "KorvexHelperTool.service", "KorvexNetworkExtension.socket",
                             "KorvexNetworkExtension.service"};

// One whole install under umask 000, as root with the machine's own /etc seen through
// an overlay, so the install's post-steps run as they would and change nothing here;
// meanwhile a watcher as nobody rewrites and swaps every staged file it can reach.
class InstallTreeSystemTest : public ::testing::Test {
protected:
    // Without root nothing is installed and install_.folder stays null. prefix() dereferences it,
    // so SetUp has to stop such a run before a test body calls prefix().
    static void SetUpTestSuite() {
        if (::geteuid() == 0) install_.make("korvex-install", "000", {}, {}, true);
    }
    static void TearDownTestSuite() { install_.remove(); }
    void SetUp() override {
        if (::geteuid() != 0) KORVEX_PREREQUISITE_MISSING("needs root for mount namespaces");
        ASSERT_EQ(install_.installed.status, 0) << install_.installed.log;
    }

    static fs::path prefix() { return install_.folder->path() / "prefix"; }

    static inline korvex::install::SuiteInstall install_;
};

// Under umask 000 a mode the install did not set itself would show up as 0777 or 0666. modeOf also
// keeps the setuid, setgid and sticky bits, so one of those fails the comparison as well.
TEST_F(InstallTreeSystemTest, EveryFolderIs0755AndEveryFile0755Or0644UnderALooseUmask) {
    EXPECT_EQ(modeOf(prefix()), 0755);
    std::size_t files = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(prefix(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto mode = modeOf(it->path());
        struct stat info {};
        ASSERT_EQ(::lstat(it->path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << it->path();
        if (S_ISDIR(info.st_mode)) {
            EXPECT_EQ(mode, 0755) << it->path();
        } else {
            ASSERT_TRUE(S_ISREG(info.st_mode)) << it->path() << " is neither a folder nor a file";
            EXPECT_TRUE(mode == 0755 || mode == 0644) << it->path() << " has mode " << std::oct << mode;
            ++files;
        }
    }
    // An error ends the walk just as the last entry does, so without this check a half-read tree
    // would pass. The count below does the same for a nearly empty one.
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_GT(files, 10u);
    for (const char* program : {"KorvexHelperTool", "KorvexNetworkExtension", "KorvexPacketTunnel"}) {
        EXPECT_EQ(modeOf(prefix() / "libexec/korvexvpn" / program), 0755) << program;
        EXPECT_EQ(modeOf(prefix() / "libexec/korvexvpn" / (std::string(program) + ".sig")), 0644) << program;
    }
    EXPECT_EQ(modeOf(prefix() / "bin/KorvexServicesInstaller"), 0755);
    EXPECT_EQ(modeOf(prefix() / "lib/sysusers.d/korvexvpn.conf"), 0644);
    EXPECT_EQ(modeOf(prefix() / "lib/udev/rules.d/40-korvexvpn-tun.rules"), 0644);
}

TEST_F(InstallTreeSystemTest, TheUnitsNameTheInstalledProgramsAndPassVerify) {
    const auto units = prefix() / "share/korvexvpn/systemd";
    std::vector<std::string> arguments = {"verify", "--man=no"};
    for (const char* unit : Units) {
        SCOPED_TRACE(unit);
        ASSERT_EQ(modeOf(units / unit), 0644);
        arguments.push_back((units / unit).string());
    }
    for (const char* service : {"KorvexHelperTool", "KorvexNetworkExtension"}) {
        const auto text = readFile(units / (std::string(service) + ".service"));
        // The newlines on both sides make this a whole-line match: an argument after the program,
        // or a longer path, would fail.
        EXPECT_NE(text.find("\nExecStart=" + (prefix() / "libexec/korvexvpn" / service).string() + "\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find('@'), std::string::npos) << "every placeholder is filled in:\n" << text;
    }
    EXPECT_NE(readFile(units / "KorvexNetworkExtension.socket").find("\nListenStream=/run/korvexvpn/netext.sock\n"),
              std::string::npos);
    // Offline, verify still loads each unit as systemd would and checks its programs;
    // an unknown key or value is only a warning, so any output fails too.
    const auto verified = shell("/usr/bin/systemd-analyze", arguments);
    EXPECT_EQ(verified.status, 0) << verified.output << verified.error;
    EXPECT_EQ(verified.output + verified.error, "");
}

TEST_F(InstallTreeSystemTest, TheInstallMakesTheEnginesDeviceGroupAndNoUser) {
    // As getent printed it inside the install's namespace.
    std::istringstream entry(install_.installed.engineGroup);
    // An entry such as "korvex-engine:x:987:" and a newline splits into four fields, the last
    // being just the newline, because getline stops at colons here. A missing group gives no
    // fields at all, and the size check then stops the test before fields[2] is read.
    std::vector<std::string> fields;
    for (std::string field; std::getline(entry, field, ':');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u) << install_.installed.engineGroup;
    EXPECT_EQ(fields[0], "korvex-engine");
    EXPECT_LT(std::stoi(fields[2]), 1000) << "a system group";
    EXPECT_EQ(fields[3], "\n") << "with no members";
    // The install script's sed rewrites passwd before cmake runs, so etc-upper holds a full copy
    // of it and this search does not pass merely because the file is absent.
    EXPECT_EQ(readFile(install_.folder->path() / "etc-upper/passwd").find("korvex-engine"), std::string::npos)
        << "the engines run as identities the service leases, no user of the install's";
}

// The watcher ran through the whole install: what it wrote never became a unit.
TEST_F(InstallTreeSystemTest, EveryInstalledUnitIsTheProjectsUnderAWatcher) {
    const auto units = prefix() / "share/korvexvpn/systemd";
    for (const char* unit : Units) {
        SCOPED_TRACE(unit);
        const auto text = readFile(units / unit);
        EXPECT_EQ(text.find("korvex-watcher"), std::string::npos) << text;
        // The watcher truncates a file before writing to it, so a unit could also end up empty.
        // The search above would accept that; this one needs the project's own text to be there.
        EXPECT_NE(text.find("[Unit]\nDescription=KorvexVPN "), std::string::npos) << text;
    }
}

TEST_F(InstallTreeSystemTest, AStagedInstallChangesNothingOfTheMachine) {
    Folder staged("korvex-install-staged");
    const auto result = installInNamespace(staged, "077", {"--component", "services"}, "/usr/local");
    ASSERT_EQ(result.status, 0) << result.log;
    // A staged run skips the sed step too, so the overlay gets a copy of group only if the install
    // itself changes it.
    EXPECT_FALSE(fs::exists(staged.path() / "etc-upper" / "group")) << "no group made for a staged install";
    const auto root = staged.path() / "destdir";
    EXPECT_EQ(modeOf(root / "usr/local"), 0755) << "a tight umask is widened";
    EXPECT_EQ(modeOf(root / "usr/local/libexec/korvexvpn"), 0755);
    EXPECT_EQ(modeOf(root / "usr/local/libexec/korvexvpn/KorvexNetworkExtension"), 0755);
    EXPECT_EQ(modeOf(root / "usr/local/share/korvexvpn/systemd/KorvexNetworkExtension.service"), 0644);
    EXPECT_NE(readFile(root / "usr/local/share/korvexvpn/systemd/KorvexNetworkExtension.service")
                  .find("\nExecStart=/usr/local/libexec/korvexvpn/KorvexNetworkExtension\n"),
              std::string::npos)
        << "the unit names where the package puts the program, not the staging folder";
    EXPECT_FALSE(fs::exists(root / "usr/local/bin/KorvexVPN")) << "the services component holds no app";
}

TEST_F(InstallTreeSystemTest, TheServicesInstallerInstallsTheUnitsFromTheInstalledPrefix) {
    struct Case {
        const char* what;
        bool systemdRuns;
        bool unitsInstalled;
        int status;
        const char* calls;
        const char* error;
    };
    // Without systemd the installer is expected to write the units all the same, make no systemctl
    // call and exit with 3. Status 2 is the case where nothing may be written, and the loop over
    // Units below relies on that number.
    const Case cases[] = {
        {"systemd runs", true, true, 0,
         "daemon-reload\nenable --now KorvexHelperTool.socket\nenable --now KorvexNetworkExtension.socket\n", ""},
        {"no systemd", false, true, 3, "", "KorvexServicesInstaller: systemd is not running\n"},
        {"a prefix without units", true, false, 2, "", "KorvexServicesInstaller: KorvexHelperTool.socket missing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, because the systemctl stub appends to its calls file and
        // etc-upper keeps what an earlier run wrote.
        Folder run("korvex-install-run");
        auto installer = prefix() / "bin/KorvexServicesInstaller";
        if (!c.unitsInstalled) {
            // The program is copied alone, with no share folder next to its bin, so the installer
            // finds no units for the prefix it runs from.
            fs::create_directories(run.path() / "bare/bin");
            fs::copy_file(installer, run.path() / "bare/bin/KorvexServicesInstaller");
            installer = run.path() / "bare/bin/KorvexServicesInstaller";
        }
        const auto result = korvex::install::runInstallerInNamespace(run, installer, c.systemdRuns);
        EXPECT_EQ(result.status, c.status) << result.log;
        EXPECT_EQ(result.calls, c.calls);
        EXPECT_EQ(result.error, c.error);
        const auto written = run.path() / "etc-upper/systemd/system";
        for (const char* unit : Units) {
            if (c.status == 2) {
                EXPECT_FALSE(fs::exists(written / unit)) << unit;
                continue;
            }
            ASSERT_TRUE(fs::exists(written / unit)) << unit;
            EXPECT_EQ(modeOf(written / unit), 0644) << unit;
            EXPECT_EQ(readFile(written / unit), readFile(prefix() / "share/korvexvpn/systemd" / unit)) << unit;
        }
    }
}

}  // namespace
