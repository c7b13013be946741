/*
 * Tests the error catalogue and stored notifications on top of a CoreDataService with a real store
 * file in a temporary folder. A test makes a service, usually imports the fixture catalogue and
 * saves it, then looks errors up by code or fetches objects from the service's context. Lookups go
 * from an exact entry to the generic entry and last to a fallback built in code. The final two
 * tests need no service and check the parsing of actions, placeholders and catalogue JSON.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/AppError.h"
#include "foundation/AppNotification.h"
#include "foundation/CoreDataService.h"
#include "foundation/Log.h"

using namespace korvex;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string rather than an error; the catalogue import
// then has to report it.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The compiler cache makes __FILE__ relative, so the folder comes from the build.
const fs::path SourceDir = KORVEX_FOUNDATION_TESTS_DIR;

class CoreDataServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a string of its own that
        // can be changed.
        auto pattern = (fs::temp_directory_path() / "coredataservice-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The store path is the same for each call within a test, so a second service opens what the
    // first one saved. Its parent folders do not exist yet on the first call; the service has to
    // create them.
    std::shared_ptr<CoreDataService> makeService() {
        CoreDataService::Configuration c;
        c.modelPath = SourceDir.parent_path().parent_path() / "resources" / "KorvexVPN.momd";
        c.storePath = dir_ / "data" / "KorvexVPN" / "KorvexVPN.sqlite";
        c.supportSiteURL = "https://support.example.test/";
        // Echoes the key, which lets a test see which key was asked for without real translations.
        c.localizedString = [](std::string_view key) { return "text of " + std::string(key); };
        return std::make_shared<CoreDataService>(c);
    }

    // Imports the four fixture entries and saves them. A failed ASSERT leaves only this helper,
    // not the calling test, which would then go on with an incomplete store.
    void loadCatalogue(CoreDataService& service) {
        auto added = AppError::importCatalogue(*service.managedObjectContext(),
                                               readFile(SourceDir / "fixtures" / "app-errors.json"));
        ASSERT_TRUE(added) << added.error().localizedDescription();
        EXPECT_EQ(*added, 4u);
        service.saveContext();
    }

    fs::path dir_;
};

}  // namespace

TEST_F(CoreDataServiceTest, LookupTable) {
    auto service = makeService();
    loadCatalogue(*service);
    struct Case {
        const char* name;
        // Absent stands for a failure without any error code.
        std::optional<std::int64_t> code;
        std::string title;
        std::string message;
        std::optional<std::string> id;
    };
    // Shows the order of the search. Code -408 has its own entry and is used as stored. Code -5
    // has none, so the generic entry's message "Error %d (100%% sure, not %s or %n)" becomes
    // "Error -5 (100% sure, not %s or %n)": the code goes in, the doubled percent sign shrinks to
    // one, and %s and %n stay plain text. Without a code even the generic entry is passed over and
    // the built-in text with 99999 is used, which has no id.
    const Case cases[] = {
        {"exact entry", -408, "Connection timed out", "The server did not answer in time.", "e-408"},
        {"generic entry takes the code, nothing else is formatted", -5, "Cannot Connect",
         "Error -5 (100% sure, not %s or %n)", "e-generic"},
        {"other domain does not match", 5043, "Cannot Connect", "Error 5043 (100% sure, not %s or %n)", "e-generic"},
        {"LIKE is case-sensitive", 5060, "Cannot Connect", "Error 5060 (100% sure, not %s or %n)", "e-generic"},
        {"no code gives the fallback", std::nullopt, "Cannot Connect",
         "Unable to connect to the desired server location. Please try again later. (Error Code 99999)",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto record = AppError::lookup(*service, c.code);
        EXPECT_EQ(record.title, c.title) << c.name;
        EXPECT_EQ(record.message, c.message) << c.name;
        EXPECT_EQ(record.id, c.id) << c.name;
        EXPECT_EQ(record.domain, "kelvo") << c.name;
    }
    // The stored generic entry keeps its placeholder.
    auto generic = service->managedObjectContext()->fetch(
        {"AppError", coredata::Predicate::equal("code", AppError::GenericCode), {}});
    // Filling in the code must change a copy only. If it changed the managed object, a later save
    // would freeze the first code into the entry for all later lookups.
    ASSERT_TRUE(generic);
    ASSERT_EQ(generic->size(), 1u);
    EXPECT_EQ((*generic)[0]->value("message"), foundation::Value("Error %d (100%% sure, not %s or %n)"));
}

TEST_F(CoreDataServiceTest, EmptyCatalogueGivesFallbackThatNeverEntersTheStore) {
    auto service = makeService();
    // Nothing was imported, so there is neither an exact nor a generic entry to find.
    auto record = AppError::lookup(*service, -408);
    EXPECT_EQ(record.title, "Cannot Connect");
    EXPECT_EQ(record.code, -408);
    EXPECT_EQ(record.domain, "kelvo");
    EXPECT_EQ(record.url, "https://support.example.test/");
    EXPECT_EQ(record.secondaryCta, "");
    EXPECT_FALSE(record.id);
    EXPECT_FALSE(record.action);
    // The code asked for takes the place of the 99999 that the fallback shows when there is no
    // code.
    EXPECT_TRUE(record.message->ends_with("-408)"));

    auto wireGuard = AppError::wireGuardKillSwitchError(*service);
    EXPECT_EQ(wireGuard.code, 997);
    EXPECT_EQ(wireGuard.title, "text of wireguard.error.iks.enabled.title");
    EXPECT_EQ(wireGuard.message, "text of wireguard.error.iks.enabled.message");
    // The record holds the action as raw text, so it has to be turned back into the enum to
    // compare.
    EXPECT_EQ(AppError::actionFromRaw(*wireGuard.action), AppError::AppErrorAction::ShowAdvanceScreen);

    // Neither record may have been inserted into the context, or the save below would write it to
    // disk and later lookups would find it as a real entry.
    EXPECT_FALSE(service->managedObjectContext()->hasChanges());
    service->saveContext();
    auto stored = service->managedObjectContext()->fetch(AppError::fetchRequest());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
}

TEST_F(CoreDataServiceTest, StoreSurvivesCloseAndReopen) {
    AppNotification note;
    note.id = "n1";
    note.title = "Welcome";
    note.createdAt = foundation::Date{1700000000};
    note.appVersionFrom = 3.4;
    note.seen = true;
    {
        // The inner block lets go of the service before the second one opens the same file, so
        // what is read below comes from disk and not from memory.
        auto service = makeService();
        loadCatalogue(*service);
        auto object = service->managedObjectContext()->insert("AppNotification");
        ASSERT_TRUE(object);
        note.write(**object);
        service->saveContext();
        EXPECT_TRUE(fs::exists(dir_ / "data" / "KorvexVPN" / "KorvexVPN.sqlite"));
    }
    auto reopened = makeService();
    // The catalogue is not imported again here; the entry can only come from the saved store.
    EXPECT_EQ(AppError::lookup(*reopened, -408).id, "e-408");
    auto notes = reopened->managedObjectContext()->fetch(AppNotification::fetchRequest());
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    // Compares whole notifications, so a field lost or altered on the way to the store and back
    // shows up, such as the fractional 3.4.
    EXPECT_EQ(AppNotification::fromObject(*(*notes)[0]), note);
}

TEST_F(CoreDataServiceTest, UnopenableStoreLeavesFallbacksAndTracesOnce) {
    fs::create_directories(dir_ / "data");
    // A plain file takes the name of the store's parent folder, so the folder cannot be made and
    // opening the store fails.
    std::ofstream(dir_ / "data" / "KorvexVPN") << "a file where the folder should be";
    foundation::LogCapture capture;
    auto service = makeService();
    auto record = AppError::lookup(*service, 12);
    EXPECT_EQ(record.title, "Cannot Connect");
    EXPECT_TRUE(capture.contains("Error in adding persistance store: "));
    // Inserting works in memory even without a store; only the save fails, and that is logged
    // rather than thrown.
    auto object = service->managedObjectContext()->insert("AppNotification");
    ASSERT_TRUE(object);
    service->saveContext();
    EXPECT_TRUE(capture.contains("Error in saving managed object: "));
}

TEST_F(CoreDataServiceTest, LookupsFromOtherThreadsNeedNoMainQueue) {
    auto service = makeService();
    loadCatalogue(*service);
    std::vector<std::thread> threads;
    // The four threads count into it at once, so a plain int would be a data race.
    std::atomic<int> exact{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (AppError::lookup(*service, -408).id == "e-408") ++exact;
        });
    for (auto& t : threads) t.join();
    // Four threads with 50 lookups each make 200; a single wrong or failed lookup lowers the
    // count.
    EXPECT_EQ(exact.load(), 200);
}

TEST(AppError, ActionsAndPlaceholders) {
    EXPECT_EQ(AppError::actionFromRaw("show-advance-screen"), AppError::AppErrorAction::ShowAdvanceScreen);
    // Raw values are matched exactly, including case.
    EXPECT_EQ(AppError::actionFromRaw("Show-Advance-Screen"), std::nullopt);
    EXPECT_EQ(AppError::actionFromRaw("show-protocols-screen"), AppError::AppErrorAction::ShowProtocolScreen);
    EXPECT_EQ(AppError::substituteCode("Error %d", -408), "Error -408");
    // Only the first integer placeholder is filled, so 7 replaces %ld and the later %d stays as it
    // is.
    EXPECT_EQ(AppError::substituteCode("Error %ld then %d", 7), "Error 7 then %d");
    // Other conversions and a lone percent sign at the end are copied through, because the text is
    // never handed to a printf function.
    EXPECT_EQ(AppError::substituteCode("%@ %s %x %", 1), "%@ %s %x %");
    EXPECT_EQ(AppError::substituteCode("no placeholder", 1), "no placeholder");
}

TEST(AppError, CatalogueMustBeWellFormed) {
    coredata::Context context(nullptr);
    // The root must be an array, an entry must have a code, and a title must be text; one breach
    // fails the import.
    EXPECT_FALSE(AppError::importCatalogue(context, "{}"));
    EXPECT_FALSE(AppError::importCatalogue(context, R"([{"domain": "kelvo"}])"));
    EXPECT_FALSE(AppError::importCatalogue(context, R"([{"code": 1, "title": 5}])"));
}
