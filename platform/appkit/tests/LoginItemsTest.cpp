/*
 * Checks that LoginItems keeps an autostart desktop entry for an identifier under the user's
 * configuration directory. The fixture points HOME at an empty temporary directory, so real files
 * are written and removed without touching the user's own entries. One test follows an entry from
 * creation through replacement to removal; the other covers refused input, the XDG location and
 * the quoting of the Exec line.
 */
#include "appkit/LoginItems.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace appkit {
namespace {

namespace fs = std::filesystem;

class LoginItemsTest : public ::testing::Test {
protected:
    // The process id keeps test runs that overlap in time apart.
    fs::path home = fs::temp_directory_path() / ("appkit-home-" + std::to_string(::getpid()));
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";

    // XDG_CONFIG_HOME would take precedence over HOME, so it is cleared before each test, also
    // after one that set it.
    void SetUp() override {
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        ::setenv("HOME", savedHome.c_str(), 1);
        fs::remove_all(home);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(LoginItemsTest, EnablingWritesTheAutostartEntryAndDisablingRemovesIt) {
    const auto path = home / ".config" / "autostart" / "com.korvex.launcher.desktop";
    ASSERT_TRUE(LoginItems::setEnabled("com.korvex.launcher", "/opt/Korvex VPN/bin/Launcher", true));
    EXPECT_TRUE(LoginItems::isEnabled("com.korvex.launcher"));
    const std::string entry = read(path);
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // The quotes keep a path with a space in it one argument.
    EXPECT_NE(entry.find("Exec=\"/opt/Korvex VPN/bin/Launcher\"\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Enabling again replaces the file whole.
    ASSERT_TRUE(LoginItems::setEnabled("com.korvex.launcher", "/usr/bin/launcher", true));
    EXPECT_EQ(read(path).find("Korvex VPN"), std::string::npos);
    EXPECT_EQ(fs::directory_iterator(path.parent_path())->path(), path) << "no temporary left";

    // Switching off needs no program path.
    ASSERT_TRUE(LoginItems::setEnabled("com.korvex.launcher", {}, false));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(LoginItems::setEnabled("com.korvex.launcher", {}, false)) << "already off";
}

TEST_F(LoginItemsTest, RefusesNamesAndProgramsThatCouldEscapeTheEntry) {
    EXPECT_FALSE(LoginItems::setEnabled("../evil", "/bin/true", true));
    EXPECT_FALSE(LoginItems::setEnabled("a/b", "/bin/true", true));
    EXPECT_FALSE(LoginItems::setEnabled("ok.id", "relative/launcher", true));
    // A line break would let the path add a second Exec line to the entry.
    EXPECT_FALSE(LoginItems::setEnabled("ok.id", "/bin/true\nExec=/bin/evil", true));
    EXPECT_FALSE(fs::exists(home / ".config" / "autostart" / "ok.id.desktop"));

    ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
    ASSERT_TRUE(LoginItems::setEnabled("ok.id", "/bin/true", true));
    EXPECT_TRUE(fs::exists(home / "cfg" / "autostart" / "ok.id.desktop"));
    // The dollar sign and the quotes get two backslashes because the entry's string escaping is
    // undone before the Exec quoting; the percent sign is doubled because a single one starts a
    // field code.
    EXPECT_EQ(LoginItems::execLine("/a/$HOME/100%\"x\""), R"("/a/\\$HOME/100%%\\"x\\"")");
}

}  // namespace
}  // namespace appkit
