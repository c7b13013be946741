/*
 * Checks how Pfctl turns pf argument lists into nft calls and answers, with an in-memory fake
 * standing in for nft. The fixture's run helper builds a new Pfctl each time around one shared
 * fake, so what a load leaves behind is carried to the next command by the fake's table text. Rule
 * texts go in through files in a temporary folder. The tests then compare the outcome, the stored
 * table and the recorded calls, which also show what was not sent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "pf/NftWriter.h"
#include "pf/Pfctl.h"

namespace {

namespace fs = std::filesystem;

// Plays nft for our one table: keeps the last loaded text and lists its
// comments the way `nft -j list table` reports them.
class FakeNft final {
public:
    // The returned function holds a pointer to this fake, so the fake must outlive it and stay in
    // place. Calls are recorded before they are judged, so failed ones are in the list too.
    pf::Pfctl::Nft function() {
        return [this](const std::vector<std::string>& args, const std::string& input) {
            calls.push_back(args);
            foundation::ProcessResult result;
            const std::vector<std::string> list = {"-j", "list", "table", "inet", "korvexvpn"};
            const std::vector<std::string> remove = {"delete", "table", "inet", "korvexvpn"};
            if (args == list) {
                if (!table) return result.status = 1, result.standardError = "Error: No such file\n",
                                   foundation::Expected<foundation::ProcessResult>(result);
                nlohmann::json items = nlohmann::json::array({{{"table", {{"name", "korvexvpn"}}}}});
                std::regex comment("comment \"([^\"]*)\"");
                // Only the table name and the comments are reported, so the rules that -sr prints
                // must have travelled inside comments: a loaded text with comment "block drop all"
                // yields one rule item holding block drop all.
                for (std::sregex_iterator it(table->begin(), table->end(), comment), end; it != end;
                     ++it)
                    items.push_back({{"rule", {{"comment", (*it)[1].str()}}}});
                result.standardOutput = nlohmann::json{{"nftables", items}}.dump();
            } else if (args == remove) {
                result.status = table ? 0 : 1;
                table.reset();
            } else if (args == std::vector<std::string>{"-f", "-"}) {
                if (failLoads) {
                    result.status = 1;
                    result.standardError = "Error: Could not process rule\n";
                } else {
                    // A load replaces the stored text whole and a failed one leaves it alone, like
                    // an nft transaction; the statements in it are not carried out.
                    table = input;
                }
            } else {
                result.status = 2;
            }
            return foundation::Expected<foundation::ProcessResult>(result);
        };
    }

    std::optional<std::string> table;
    bool failLoads = false;
    std::vector<std::vector<std::string>> calls;
};

class PfctlTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart; within one process
        // TearDown clears the folder before the next test reuses its name.
        dir_ = fs::temp_directory_path() / ("korvex-pfctl-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string ruleFile(const std::string& text) {
        auto path = dir_ / ("rules" + std::to_string(++files_));
        // The temporary stream closes at the end of this statement, so the text is written out
        // before Pfctl opens the file.
        std::ofstream(path) << text;
        return path.string();
    }
    pf::Pfctl::Outcome run(std::vector<std::string> args) {
        return pf::Pfctl(nft_.function()).run(args);
    }
    // Counts attempts to load, including those the fake fails.
    int loads() const {
        return static_cast<int>(std::count(nft_.calls.begin(), nft_.calls.end(),
                                           std::vector<std::string>{"-f", "-"}));
    }

    FakeNft nft_;
    fs::path dir_;
    int files_ = 0;
};

TEST_F(PfctlTest, EnableListAndDisable) {
    EXPECT_EQ(run({"-si"}).standardOutput, "Status: Disabled\n");
    EXPECT_EQ(run({"-d"}).status, 1) << "disabling a disabled firewall fails, as pf does";

    auto loaded = run({"-Fa", "-f", ruleFile("block drop all\npass quick on lo all\n"), "-e"});
    EXPECT_EQ(loaded.status, 0) << loaded.standardError;
    EXPECT_EQ(run({"-si"}).standardOutput, "Status: Enabled\n");
    EXPECT_EQ(run({"-sr"}).standardOutput, "block drop all\npass quick on lo all\n");

    EXPECT_EQ(run({"-d"}).status, 0);
    EXPECT_EQ(run({"-si"}).standardOutput, "Status: Disabled\n");
    EXPECT_EQ(run({"-sr"}).standardOutput, "");
    for (const auto& call : nft_.calls)
        EXPECT_THAT(call, testing::Not(testing::Contains("ruleset"))) << "never the whole ruleset";
}

TEST_F(PfctlTest, FailedLoadKeepsThePreviousRules) {
    ASSERT_EQ(run({"-Fa", "-f", ruleFile("block drop all\n"), "-e"}).status, 0);
    auto before = nft_.table;

    auto refused = run({"-Fa", "-f", ruleFile("block drop all\npass out to 10.0.0.1; flush\n"), "-e"});
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.standardError, testing::HasSubstr("line 2"));
    EXPECT_EQ(loads(), 1) << "a text the grammar refuses never reaches nft";

    // From here nft itself refuses, so the failure comes after the grammar has accepted the text;
    // the table must survive this stage as well.
    nft_.failLoads = true;
    EXPECT_NE(run({"-Fa", "-f", ruleFile("pass quick on lo all\n"), "-e"}).status, 0);
    EXPECT_NE(run({"-Fa", "-f", (dir_ / "missing").string(), "-e"}).status, 0);
    EXPECT_EQ(nft_.table, before);
    EXPECT_EQ(run({"-sr"}).standardOutput, "block drop all\n");
}

TEST_F(PfctlTest, LoadIsOneTransactionThatReplacesOnlyOurTable) {
    ASSERT_EQ(run({"-Fa", "-f", ruleFile("pass quick on lo all\n"), "-e"}).status, 0);
    ASSERT_TRUE(nft_.table);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Naming the table first creates it if absent, so the delete that follows cannot fail on a
    // first load.
    EXPECT_EQ(nft_.table->rfind("table inet korvexvpn {}\ndelete table inet korvexvpn\n", 0), 0u);
    EXPECT_EQ(std::count(nft_.calls.begin(), nft_.calls.end(),
                         std::vector<std::string>{"delete", "table", "inet", "korvexvpn"}),
              0)
        << "enabling never switches the firewall off first";
}

TEST_F(PfctlTest, StatusWithAProbeComesFromItAlone) {
    struct Case {
        foundation::Expected<bool> probed;
        int status;
        const char* output;
        const char* error;
    };
    const Case cases[] = {
        {true, 0, "Status: Enabled\n", ""},
        {false, 0, "Status: Disabled\n", ""},
        {std::unexpected(foundation::Error("test", 1, "netlink: socket: refused")), 1, "",
         "pfctl: netlink: socket: refused\n"},
    };
    // With a table present, nft's listing would mean enabled, so the Disabled expected for a false
    // probe can only come from the probe.
    nft_.table = "table inet korvexvpn {}\n";
    for (const auto& c : cases) {
        auto outcome = pf::Pfctl(nft_.function(), [&] { return c.probed; }).run({"-si"});
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.standardOutput, c.output);
        EXPECT_EQ(outcome.standardError, c.error);
    }
    EXPECT_TRUE(nft_.calls.empty()) << "the status never goes through nft when a probe answers it";
}

TEST_F(PfctlTest, RefusesOtherArgumentLists) {
    // Near misses of the accepted lists: a load without -e, flags on their own, two queries at
    // once. They must be turned down before nft is called.
    for (auto args : std::vector<std::vector<std::string>>{
             {}, {"-e"}, {"-F", "all"}, {"-f", "x"}, {"-Fa", "-f", "x"}, {"-s", "rules"},
             {"-si", "-sr"}}) {
        EXPECT_EQ(run(args).status, 1);
    }
    EXPECT_TRUE(nft_.calls.empty());
}

}  // namespace
