/*
 * Checks how a resolver file is saved before tunnels change it and put back once they are gone,
 * using a temporary folder in place of the system's own file. Each test drives a keeper through
 * its start and end calls, or through recovery after a dead service, then compares the resolver
 * file and the saved copy on disk. The saved copy exists only while there is something to restore.
 */
#include "netext/ResolverOriginal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace netext {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view Original = "nameserver 192.0.2.53\n";
// Starts with the marker that tells a tunnel's file from an original; the rest of the text only
// has to differ from Original.
const std::string TunnelWritten = std::string(ResolverOriginal::writtenMarker) + " 4242; restored when it stops\nnameserver 10.9.9.9\n";

class ResolverOriginalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "resolver-original-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir_ = pattern;
        write(resolver(), std::string(Original));
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path resolver() const { return dir_ / "resolv.conf"; }
    fs::path saved() const { return dir_ / "resolver.original"; }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    std::string read(const fs::path& path) const { return ResolverOriginal::readFile(path).value_or("<none>"); }

    fs::path dir_;
};

TEST_F(ResolverOriginalTest, TheLastTunnelToEndPutsTheOriginalBackHoweverItEnded) {
    ResolverOriginal keeper(resolver(), saved(), true);
    keeper.tunnelStarting();
    ASSERT_EQ(read(saved()), Original);
    struct stat info{};
    ASSERT_EQ(::stat(saved().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    write(resolver(), TunnelWritten);  // the tunnel set its DNS, then was killed
    // The resolver file now holds the tunnel's text, so this second start must leave the saved
    // copy alone. Two starts need two ends: the first end changes nothing, the second restores.
    keeper.tunnelStarting();           // a second tunnel overlaps the first
    keeper.tunnelEnded();
    EXPECT_EQ(read(resolver()), TunnelWritten) << "a tunnel still runs";
    keeper.tunnelEnded();
    EXPECT_EQ(read(resolver()), Original);
    EXPECT_FALSE(fs::exists(saved()));
}

TEST_F(ResolverOriginalTest, WhatIsSavedAndWhatIsPutBack) {
    struct Case {
        const char* name;
        std::string resolverAtStart;
        bool resolverFileUsed;
        bool expectSaved;
    };
    for (const auto& c : {Case{"an original", std::string(Original), true, true},
                          Case{"a file a tunnel wrote is never an original", TunnelWritten, true, false},
                          Case{"systemd-resolved keeps DNS per link", std::string(Original), false, false}}) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, and a copy left by an earlier case would spoil the check of
        // what this start saves.
        fs::remove(saved());
        write(resolver(), c.resolverAtStart);
        ResolverOriginal keeper(resolver(), saved(), c.resolverFileUsed);
        keeper.tunnelStarting();
        EXPECT_EQ(fs::exists(saved()), c.expectSaved);
        keeper.tunnelEnded();
        // Holds in every case: with nothing saved, the end has nothing to put back and leaves even
        // a tunnel's text in place.
        EXPECT_EQ(read(resolver()), c.resolverAtStart);
    }
}

TEST_F(ResolverOriginalTest, AStartingServiceRestoresWhatADeadOneSavedUnlessSomeoneElseChangedTheFile) {
    struct Case {
        const char* name;
        std::string resolverLeft;
        std::string expected;
    };
    for (const auto& c : {Case{"a tunnel's file", TunnelWritten, std::string(Original)},
                          Case{"the administrator's newer file", "nameserver 198.51.100.1\n", "nameserver 198.51.100.1\n"}}) {
        SCOPED_TRACE(c.name);
        // A saved copy with no keeper that counted a start is what a service that died leaves
        // behind.
        ASSERT_TRUE(ResolverOriginal::writeAtomically(saved(), std::string(Original)));
        write(resolver(), c.resolverLeft);
        ResolverOriginal(resolver(), saved(), true).recover();
        EXPECT_EQ(read(resolver()), c.expected);
        // The copy goes even when it was not used; otherwise a later recovery could put an
        // outdated original over a newer file.
        EXPECT_FALSE(fs::exists(saved()));
    }
}

}  // namespace
}  // namespace netext
