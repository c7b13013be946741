/*
 * Checks which tunnel folders get deleted, by building folders named after an ended and a running
 * process and then calling the two removals in turn: one takes the folders of a given process, the
 * other those of processes that have ended.
 */
#include "netext/TunnelFolders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/Process.h"

namespace netext {
namespace {

namespace fs = std::filesystem;

// Gives the number of a process that has really run and been waited for, rather than an invented
// one that might belong to a live process.
pid_t endedProcess() {
    foundation::Process process("/bin/true", {});
    EXPECT_TRUE(process.launch());
    process.waitUntilExit();
    return process.pid();
}

TEST(TunnelFoldersTest, OnlyTheFoldersOfEndedTunnelsGoAndNeverThroughALink) {
    std::string pattern = (fs::temp_directory_path() / "tunnel-folders-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    fs::path dir = pattern;
    pid_t ended = endedProcess();
    // The test's own process stands in for a running tunnel, since it is sure to be alive
    // throughout.
    pid_t running = ::getpid();
    auto folder = [&](pid_t pid, const char* suffix) { return dir / (tunnelFolderPrefix(pid) + suffix); };
    fs::create_directory(folder(ended, "a1"));
    std::ofstream(folder(ended, "a1") / "profile.ovpn") << "key material";
    fs::create_directory(folder(running, "b2"));
    fs::create_directory(dir / "target");
    std::ofstream(dir / "target" / "keep") << "x";
    // The link bears an ended process's name, so it qualifies for removal; deleting through it
    // would take target/keep along.
    fs::create_directory_symlink(dir / "target", folder(ended, "link"));
    // This name carries no process number, so neither removal can tie it to a tunnel, and it must
    // outlast both.
    fs::create_directory(dir / "korvex-ovpn-unnamed");

    // Removal by number does not ask whether the process is alive: the folder of this running one
    // goes.
    removeTunnelFolders(dir, running);
    EXPECT_FALSE(fs::exists(folder(running, "b2")));
    EXPECT_TRUE(fs::exists(folder(ended, "a1"))) << "another tunnel's folder stays";
    // Put back so that the second removal has a running tunnel's folder to spare.
    fs::create_directory(folder(running, "b2"));

    removeFoldersOfEndedTunnels(dir);
    EXPECT_FALSE(fs::exists(folder(ended, "a1")));
    EXPECT_TRUE(fs::exists(folder(running, "b2"))) << "a running tunnel keeps its folder";
    EXPECT_TRUE(fs::exists(dir / "target" / "keep")) << "a link is never followed";
    EXPECT_TRUE(fs::exists(dir / "korvex-ovpn-unnamed"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace netext
