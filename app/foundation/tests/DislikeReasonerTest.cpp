/*
 * Covers how the list of dislike reasons is decoded and how its copy in the user's data folder is
 * kept up to date. The decoding tests feed JSON text straight to decodeReasons. The loading tests
 * give the process a bundle resource and a data folder of their own, then call loadReasons, which
 * copies the resource with its SHA-256 beside it and reads the copy from then on. They change the
 * resource, the copy or the hash between calls, so the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>

#include "StoreFixture.h"
#include "crypto/Digest.h"
#include "foundation/CodingUtilities.h"
#include "foundation/DislikeReasoner.h"
#include "foundation/FileUtilities.h"

using namespace korvex;
using Reason = DislikeReasoner::Reason;
using Action = Reason::Action;

namespace {

foundation::Data bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::optional<std::vector<Reason>> decode(std::string_view text) { return DislikeReasoner::decodeReasons(bytes(text)); }

TEST(DislikeReasonerDecoding, ElementsDecodeOrFailTheWholeList) {
    // Holds the required keys without braces, so the cases can add optional keys after them or
    // build a root that is not an array.
    const std::string base = R"("title":"T","subtitle":"S","placeholder":"P","isReasonRequired":true)";
    // The extra text must start with a comma unless it is empty, as it follows the last required
    // key directly.
    auto one = [&](std::string extra) { return "[{" + base + extra + "}]"; };
    struct Case {
        std::string name;
        std::string json;
        std::optional<Reason> expected;  // absent: the list does not decode
    };
    // Optional keys are lenient and required ones strict: a missing slug gives empty text, and a
    // missing or unknown action gives Default. An action of the wrong type still fails the list,
    // as does a required key that is missing or mistyped.
    const std::vector<Case> cases{
        {"every key", one(R"(,"action":"switch_server","slug":"slow","other":1)"),
         Reason{"T", "S", "P", "slow", true, Action::SwitchServer}},
        {"live chat", one(R"(,"action":"live_chat")"), Reason{"T", "S", "P", "", true, Action::LiveChat}},
        {"unknown action", one(R"(,"action":"dance")"), Reason{"T", "S", "P", "", true, Action::Default}},
        {"no action, no slug", one(""), Reason{"T", "S", "P", "", true, Action::Default}},
        {"action not text", one(R"(,"action":3)"), std::nullopt},
        {"no isReasonRequired", R"([{"title":"T","subtitle":"S","placeholder":"P"}])", std::nullopt},
        {"no title", R"([{"subtitle":"S","placeholder":"P","isReasonRequired":false}])", std::nullopt},
        {"isReasonRequired as text", R"([{"title":"T","subtitle":"S","placeholder":"P","isReasonRequired":"yes"}])",
         std::nullopt},
        {"root an object", "{" + base + "}", std::nullopt},
        {"not JSON", "[{", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = decode(c.json);
        if (!c.expected) {
            // No decoded list means there is nothing to compare, so the case ends here.
            EXPECT_FALSE(list);
            continue;
        }
        ASSERT_TRUE(list);
        EXPECT_EQ(*list, std::vector<Reason>{*c.expected});
    }
    // One bad element fails the good ones with it; order is kept.
    EXPECT_FALSE(decode("[{" + base + "},{\"title\":\"x\"}]"));
    auto two = decode(R"([{"title":"A","subtitle":"","placeholder":"","isReasonRequired":false},)"
                      R"({"title":"B","subtitle":"","placeholder":"","isReasonRequired":false}])");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].title, "A");
    EXPECT_EQ((*two)[1].title, "B");
    // An empty array is a valid list with no reasons, not a failure.
    EXPECT_EQ(decode("[]"), std::vector<Reason>{});
}

TEST(DislikeReasonerDecoding, EveryActionReadsBackFromItsText) {
    // Goes to text and back, so two actions sharing one text, or one missing from the parser,
    // would fail here.
    for (auto action : {Action::Default, Action::SwitchServer, Action::ShowAppErrors, Action::SwitchWireGuard,
                        Action::Skip, Action::LiveChat, Action::SubscriptionStatus})
        EXPECT_EQ(DislikeReasoner::actionFromRawValue(DislikeReasoner::rawValue(action)), action);
    EXPECT_EQ(DislikeReasoner::rawValue(Action::SwitchWireGuard), "switch_to_wireguard");
}

TEST(DislikeReasonerDecoding, TheShippedResourceDecodes) {
    auto shipped = foundation::readFile(std::filesystem::path(KORVEX_FOUNDATION_TESTS_DIR) / ".." / ".." / "resources" /
                                        "DislikeReasons.json");
    ASSERT_TRUE(shipped);
    auto reasons = DislikeReasoner::decodeReasons(*shipped);
    ASSERT_TRUE(reasons);
    // A list that decodes but is empty, or has a reason without a title, would leave the user
    // nothing to pick.
    EXPECT_FALSE(reasons->empty());
    for (const auto& reason : *reasons) EXPECT_FALSE(reason.title.empty());
}

// A bundle resource and an application data folder of the test's own.
class DislikeReasonerLoading : public test::StoreFixture {
protected:
    // The resource most loading tests start from; the title "Slow" comes first and only it has an
    // action.
    static constexpr std::string_view two = R"([
        {"title":"Slow","subtitle":"","placeholder":"p1","isReasonRequired":false,"action":"switch_server"},
        {"title":"Other","subtitle":"","placeholder":"p2","isReasonRequired":true}])";

    void SetUp() override {
        StoreFixture::SetUp();
        // The old value is copied because the pointer from getenv need not stay valid once setenv
        // changes the variable.
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        // The folder the code under test must arrive at by itself: the data home followed by the
        // application identifier.
        folder_ = dir_ / "data" / "com.korvexvpn.test";
        copy_ = folder_ / "DislikeReasons.json";
        bundleResource(two);
    }
    void TearDown() override {
        // An absent value means the variable was not set before; setting it to empty text instead
        // would not bring back the same state.
        if (oldDataHome_) ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        StoreFixture::TearDown();
    }

    void bundleResource(std::string_view text) { write(dir_ / "bundle" / "DislikeReasons.json", text); }
    // Creates missing parent folders and replaces old content, so a test can plant a copy before
    // the first load.
    static void write(const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    std::string read(const std::filesystem::path& path) {
        auto data = foundation::readFile(path);
        // The marker keeps a file that cannot be read apart from one that is empty.
        return data ? std::string(data->begin(), data->end()) : std::string("<missing>");
    }
    // An absent list and an empty one both give no titles, so tests that care about the difference
    // check the optional as well.
    static std::vector<std::string> titles(const std::optional<std::vector<Reason>>& list) {
        std::vector<std::string> out;
        if (list)
            for (const auto& r : *list) out.push_back(r.title);
        return out;
    }

    std::optional<std::string> oldDataHome_;
    std::filesystem::path folder_;
    std::filesystem::path copy_;
};

TEST_F(DislikeReasonerLoading, FirstRunCreatesTheFolderAndTheCopyThenReadsTheCopy) {
    // Makes sure that it is loadReasons that creates the folder, and not the fixture.
    ASSERT_FALSE(std::filesystem::exists(dir_ / "data"));
    auto first = DislikeReasoner::loadReasons();
    EXPECT_EQ(titles(first), (std::vector<std::string>{"Slow", "Other"}));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0].action, Action::SwitchServer);
    EXPECT_EQ(read(copy_), two);
    auto digest = crypto::sha256(bytes(two));
    // The hash is stored as lowercase hex text and describes the resource the copy was made from.
    EXPECT_EQ(read(folder_ / "DislikeReasons.json.sha256"), hexString(digest));

    // The user's copy is what is read from then on: one element fewer shows one fewer.
    write(copy_, R"([{"title":"Other","subtitle":"","placeholder":"p2","isReasonRequired":true}])");
    // The stored hash still matches the resource, so the changed copy is kept. The hash is not
    // compared with the copy itself, otherwise this edit would be thrown away.
    EXPECT_EQ(titles(DislikeReasoner::loadReasons()), std::vector<std::string>{"Other"});
}

TEST_F(DislikeReasonerLoading, StaleOrBrokenCopiesAreReplacedFromTheResource) {
    const std::string edited = R"([{"title":"Edited","subtitle":"","placeholder":"","isReasonRequired":false}])";
    struct Case {
        // The change made between two loads, after which the second load has to restore the
        // resource's content.
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"copy does not decode", [&] { write(copy_, "[{\"title\":"); }},
        {"copy made from an older resource",
         [&] {
             // Loading with another resource leaves a copy and a hash that belong to it. Putting
             // the first resource back then makes that hash stale, as after an update of the app.
             bundleResource(edited);
             ASSERT_EQ(titles(DislikeReasoner::loadReasons()), std::vector<std::string>{"Edited"});
             bundleResource(two);
         }},
        {"copy kept without a hash", [&] {
             // The copy decodes well, but without a hash nothing tells which resource it came
             // from, so it is replaced.
             write(copy_, edited);
             std::filesystem::remove(folder_ / "DislikeReasons.json.sha256");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty data folder, so no case lives on the copy or hash of the one
        // before.
        std::filesystem::remove_all(dir_ / "data");
        // Makes a good copy and hash first, for the case to spoil.
        ASSERT_TRUE(DislikeReasoner::loadReasons());
        c.arrange();
        EXPECT_EQ(titles(DislikeReasoner::loadReasons()), (std::vector<std::string>{"Slow", "Other"}));
        EXPECT_EQ(read(copy_), two);
    }
}

TEST_F(DislikeReasonerLoading, WithoutAUsableResourceNothingIsMade) {
    std::filesystem::remove(dir_ / "bundle" / "DislikeReasons.json");
    EXPECT_FALSE(DislikeReasoner::loadReasons());
    // A failed load must not leave a copy behind, because a later call would take it for the
    // user's own.
    EXPECT_FALSE(std::filesystem::exists(copy_));

    // A copy already there still serves while the resource is missing.
    write(copy_, two);
    // This copy has no hash either, yet it is used: with no resource to replace it, a copy that
    // decodes is better than nothing.
    EXPECT_EQ(titles(DislikeReasoner::loadReasons()), (std::vector<std::string>{"Slow", "Other"}));

    // A resource that does not decode gives nothing, and the next call tries again.
    std::filesystem::remove_all(dir_ / "data");
    bundleResource("not json");
    EXPECT_FALSE(DislikeReasoner::loadReasons());
    bundleResource(two);
    // The failure was not remembered, so the repaired resource is picked up within the same
    // process.
    EXPECT_EQ(titles(DislikeReasoner::loadReasons()), (std::vector<std::string>{"Slow", "Other"}));
}

}  // namespace
