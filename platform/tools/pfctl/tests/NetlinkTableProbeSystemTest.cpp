// The status probe against the kernel, in a network namespace of the test's
// own: it must see exactly what nft's listing of our table sees.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "pfctl/NetlinkTableProbe.h"
#include "pfctl/NftLibrary.h"
#include "foundation/testing/Prerequisite.h"

namespace {

namespace fs = std::filesystem;

// Runs body on a thread of its own in a fresh network namespace, which goes
// away with the thread.
void inOwnNetwork(const std::function<void()>& body) {
    // unshare moves only the calling thread, so the rest of the test process keeps its network.
    // The promise carries the result out, and the join makes sure it is set and that body has
    // finished with what it captured.
    std::promise<bool> entered;
    std::thread([&] {
        bool own = ::unshare(CLONE_NEWNET) == 0;
        entered.set_value(own);
        if (own) body();
    }).join();
    if (!entered.get_future().get()) KORVEX_PREREQUISITE_MISSING("no network namespace of its own (needs root)");
}

// Each call gets a new library context, opened in the thread that calls it and so in that thread's
// namespace. -1 means the library gave no result at all, apart from nft's own 0 and 1.
int nft(const std::string& text) {
    auto result = pf::nftLibrary()({"-f", "-"}, text);
    return result ? result->status : -1;
}

TEST(NetlinkTableProbeSystemTest, SeesOnlyOurInetTableAsNftDoes) {
    struct Case {
        const char* what;
        const char* tables;
        bool present;
    };
    // The near names are one letter shorter and one longer than ours, so a match by prefix in
    // either direction would show up.
    const Case cases[] = {
        {"no table at all", "", false},
        {"our table", "table inet korvexvpn {}\n", true},
        {"our name in other families", "table ip korvexvpn {}\ntable ip6 korvexvpn {}\n", false},
        {"near names in inet", "table inet korvexvp {}\ntable inet korvexvpn2 {}\n", false},
        {"ours among others", "table ip korvexvpn {}\ntable inet other {}\ntable inet korvexvpn {}\n", true},
    };
    inOwnNetwork([&] {
        auto probe = pf::netlinkTableProbe();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The flush clears the previous case's tables. It wipes every table in the namespace,
            // so this must stay inside inOwnNetwork.
            ASSERT_EQ(nft(std::string("flush ruleset\n") + c.tables), 0);
            auto present = probe();
            // Checked before the value is read, since a failed probe holds none.
            ASSERT_TRUE(present) << present.error().localizedDescription();
            EXPECT_EQ(*present, c.present);

            // The same question by both routes, through the probe and through nft's listing, must
            // give the same text and status.
            auto probed = pf::Pfctl(pf::nftLibrary(), probe).run({"-si"});
            auto listed = pf::Pfctl(pf::nftLibrary()).run({"-si"});
            EXPECT_EQ(probed.status, 0);
            EXPECT_EQ(probed.standardOutput, c.present ? "Status: Enabled\n" : "Status: Disabled\n");
            EXPECT_EQ(probed.standardOutput, listed.standardOutput);
            EXPECT_EQ(probed.status, listed.status);
        }
    });
}

TEST(NetlinkTableProbeSystemTest, FollowsLoadAndDisableThroughTheLibrary) {
    auto file = fs::temp_directory_path() / ("korvex-pfctl-probe-" + std::to_string(::getpid()));
    std::ofstream(file) << "block drop all\npass quick on lo all\n";
    inOwnNetwork([&] {
        // Built inside the new namespace and kept for the whole sequence, so the load, the listing
        // and the delete share one library context while each status asks the kernel afresh.
        pf::Pfctl pfctl(pf::nftLibrary(), pf::netlinkTableProbe());
        EXPECT_EQ(pfctl.run({"-si"}).standardOutput, "Status: Disabled\n");
        auto loaded = pfctl.run({"-Fa", "-f", file.string(), "-e"});
        EXPECT_EQ(loaded.status, 0) << loaded.standardError;
        EXPECT_EQ(pfctl.run({"-si"}).standardOutput, "Status: Enabled\n");
        EXPECT_EQ(pfctl.run({"-sr"}).standardOutput, "block drop all\npass quick on lo all\n");
        EXPECT_EQ(pfctl.run({"-d"}).status, 0);
        EXPECT_EQ(pfctl.run({"-si"}).standardOutput, "Status: Disabled\n");
        EXPECT_EQ(pfctl.run({"-d"}).status, 1) << "disabling a disabled firewall fails, as pf does";
    });
    fs::remove(file);
}

}  // namespace
