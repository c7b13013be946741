/*
 * Exercises recording of liked and disliked servers per country code and the answer drawn from
 * those marks. A test dials a server by storing a LastConnection, answers for an identifier
 * through the model, then reads the map back from PreservedPreferences. The model and both
 * preference objects are fetched anew through makeStandard(), so the shared store carries the
 * state from step to step. Recording needs the enabling switch, a last connection and a non-empty
 * identifier.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "foundation/PersonalizeServerModel.h"

using namespace korvex;

namespace {

class PersonalizeServerModelTest : public test::StoreFixture {
protected:
    // The base fixture is set up before the user name is touched. The name prefixes the stored
    // key, here "ada.personalizeServer", which a later test writes directly.
    void SetUp() override {
        StoreFixture::SetUp();
        User::makeStandard().setVpnUsername("ada");
    }

    PersonalizeServerModel model() { return PersonalizeServerModel::makeStandard(); }

    // The code becomes the map key under which the next answer is filed, so a test dials before it
    // answers.
    void dial(std::string code, std::optional<std::string> nas) {
        LastConnection last;
        last.server = std::make_shared<Server>(code + "-srv", "Name", ServerType::Country, code);
        last.nasIdentifier = std::move(nas);
        AppPreferences::makeStandard().setLastConnection(last);
    }

    void answer(std::string_view identifier, bool liked) { model().recordLastServerFeedback(identifier, liked); }
    std::optional<PersonalizeServerMap> stored() { return PreservedPreferences::makeStandard().personalizeServer(); }
};

TEST_F(PersonalizeServerModelTest, AnswersKeepOneMarkPerServerWithTheLatestLast) {
    PreservedPreferences::makeStandard().setEnablePersonaliseServer(true);
    struct Step {
        const char* code;
        const char* identifier;
        bool liked;
        PersonalizeServerMap expected;
    };
    const std::vector<Step> steps{
        {"US", "nas-1", true, {{"US", {{"nas-1", true}}}}},
        {"US", "nas-2", false, {{"US", {{"nas-1", true}, {"nas-2", false}}}}},
        {"US", "nas-3", true, {{"US", {{"nas-1", true}, {"nas-2", false}, {"nas-3", true}}}}},
        // The same server again: its old mark goes, the others keep their order.
        {"US", "nas-1", false, {{"US", {{"nas-2", false}, {"nas-3", true}, {"nas-1", false}}}}},
        {"DE", "nas-1", true,
         {{"US", {{"nas-2", false}, {"nas-3", true}, {"nas-1", false}}}, {"DE", {{"nas-1", true}}}}},
        // Identifiers compare exactly.
        {"DE", "NAS-1", false,
         {{"US", {{"nas-2", false}, {"nas-3", true}, {"nas-1", false}}},
          {"DE", {{"nas-1", true}, {"NAS-1", false}}}}},
    };
    // Steps build on one another, so their order matters: each expected map holds the marks left
    // by all earlier steps.
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.code) + " " + step.identifier);
        dial(step.code, step.identifier);
        answer(step.identifier, step.liked);
        EXPECT_EQ(stored(), step.expected);
    }
}

TEST_F(PersonalizeServerModelTest, NothingIsRecordedWithoutSwitchConnectionOrIdentifier) {
    const PersonalizeServerMap earlier{{"US", {{"nas-1", true}}}};
    PreservedPreferences::makeStandard().setPersonalizeServer(earlier);

    // Switch off (the default): nothing changes, and the earlier map still answers.
    dial("US", "nas-2");
    answer("nas-2", false);
    EXPECT_EQ(stored(), earlier);
    EXPECT_TRUE(model().lastServerLiked());

    PreservedPreferences::makeStandard().setEnablePersonaliseServer(true);
    // The switch is now on and a connection exists, so the empty identifier alone prevents the
    // write.
    answer("", false);
    EXPECT_EQ(stored(), earlier);

    // Without a last connection there is no code to file under or look up, so the stored like for
    // US no longer counts.
    AppPreferences::makeStandard().setLastConnection(std::nullopt);
    answer("nas-2", false);
    EXPECT_EQ(stored(), earlier);
    EXPECT_FALSE(model().lastServerLiked());
}

TEST_F(PersonalizeServerModelTest, LastServerLikedAnswersTheOldestMarkOfTheCode) {
    PreservedPreferences::makeStandard().setEnablePersonaliseServer(true);
    dial("US", "nas-1");
    EXPECT_FALSE(model().lastServerLiked()) << "no map";
    PreservedPreferences::makeStandard().setPersonalizeServer(PersonalizeServerMap{});
    EXPECT_FALSE(model().lastServerLiked()) << "empty map";

    answer("nas-1", true);
    dial("US", "nas-2");
    answer("nas-2", false);
    // Whichever server was dialled last, the first mark under the code answers.
    EXPECT_TRUE(model().lastServerLiked());
    // Answering again moves nas-1 to the end: [nas-1 true, nas-2 false] becomes [nas-2 false,
    // nas-1 false], so a dislike now comes first.
    answer("nas-1", false);
    EXPECT_FALSE(model().lastServerLiked());
    dial("FR", "nas-9");
    EXPECT_FALSE(model().lastServerLiked()) << "no list under the code";
}

TEST_F(PersonalizeServerModelTest, UnreadableStoredDataIsReplacedByTheNewMark) {
    PreservedPreferences::makeStandard().setEnablePersonaliseServer(true);
    const std::string key = "ada.personalizeServer";
    ASSERT_TRUE(defaults_->set(key, foundation::Data{1, 2, 3}));
    // Bytes that are no archive must read as no map, which lets the next answer start afresh
    // instead of failing.
    ASSERT_FALSE(stored());
    dial("US", "nas-1");
    answer("nas-1", true);
    EXPECT_EQ(stored(), (PersonalizeServerMap{{"US", {{"nas-1", true}}}}));
    // What is on disk is the keyed archive of the whole map, read back by another instance.
    auto data = foundation::UserDefaults(dir_ / "defaults.plist").data(key);
    ASSERT_TRUE(data);
    EXPECT_EQ(unarchivePersonalizeServers(*data), (PersonalizeServerMap{{"US", {{"nas-1", true}}}}));
}

}  // namespace
