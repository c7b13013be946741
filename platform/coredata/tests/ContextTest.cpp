/*
 * Exercises the store and the context against real SQLite files, plus the model parser and a
 * context with no store. The fixture gives each test its own temporary folder, and many tests save
 * through one context and read through a second one on the same path, so they check what reached
 * the file and not what the first context remembers. Others compare saved with unsaved objects,
 * migrate between two model versions, or share a context between threads.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "coredata/Context.h"
#include "coredata/Model.h"
#include "coredata/PersistentStore.h"

using namespace coredata;
using foundation::Value;
namespace fs = std::filesystem;

namespace {

const char* ModelV1 = R"({"version": 1, "entities": [
  {"name": "Note", "attributes": [
    {"name": "title", "type": "string"}, {"name": "code", "type": "integer64"},
    {"name": "seen", "type": "boolean"}, {"name": "score", "type": "double"},
    {"name": "createdAt", "type": "date"}]}]})";

// Differs from the first model by the icon attribute on Note and the new Tag entity, so it covers
// both an added column and an added table.
const char* ModelV2 = R"({"version": 2, "entities": [
  {"name": "Note", "attributes": [
    {"name": "title", "type": "string"}, {"name": "code", "type": "integer64"},
    {"name": "seen", "type": "boolean"}, {"name": "score", "type": "double"},
    {"name": "createdAt", "type": "date"}, {"name": "icon", "type": "string"}]},
  {"name": "Tag", "attributes": [{"name": "name", "type": "string"}]}]})";

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string that outlives the call.
        auto pattern = (fs::temp_directory_path() / "coredata-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Neither nested nor folder exists yet, so opening the store has to create both.
        path_ = dir_ / "nested" / "folder" / "Store.sqlite";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::shared_ptr<PersistentStore> open(const char* model) {
        auto m = Model::fromJson(model);
        EXPECT_TRUE(m) << m.error().localizedDescription();
        auto store = PersistentStore::open(path_, *m);
        EXPECT_TRUE(store) << store.error().localizedDescription();
        // Moves the store from its unique_ptr into a shared one, or gives null when opening
        // failed, after the expectation above has recorded why.
        return store ? std::shared_ptr<PersistentStore>(std::move(*store)) : nullptr;
    }

    static std::vector<std::string> titles(const std::vector<std::shared_ptr<ManagedObject>>& objects) {
        std::vector<std::string> out;
        // A missing title shows up as a dash, so it cannot vanish unnoticed from the compared
        // list.
        for (const auto& o : objects) out.push_back(o->value("title").toText() ? *o->value("title").toText() : "-");
        return out;
    }

    fs::path dir_;
    fs::path path_;
};

}  // namespace

TEST_F(StoreTest, SavedObjectsSurviveCloseAndReopenWithTheirKinds) {
    {
        // The inner block ends this context before the file is opened again, so the values checked
        // below must come from disk.
        Context context(open(ModelV1));
        auto note = context.insert("Note");
        ASSERT_TRUE(note);
        (*note)->setValue("title", "first");
        (*note)->setValue("code", -408);
        (*note)->setValue("seen", true);
        (*note)->setValue("score", 2.5);
        (*note)->setValue("createdAt", foundation::Date{1700000000.5});
        EXPECT_TRUE(context.hasChanges());
        ASSERT_TRUE(context.save());
        EXPECT_FALSE(context.hasChanges());
        // Saving gives the object its row id, and SQLite numbers the rows of a new table from 1.
        EXPECT_GT((*note)->objectId(), 0);
    }
    Context reopened(open(ModelV1));
    auto found = reopened.fetch({"Note", std::nullopt, {}});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    auto values = (*found)[0]->values();
    EXPECT_EQ(values["title"], Value("first"));
    EXPECT_EQ(values["code"], Value(-408));
    EXPECT_EQ(values["seen"], Value(true));
    EXPECT_EQ(values["score"], Value(2.5));
    // Half a second has an exact binary form, so the date can be compared for equality after its
    // trip through a REAL column.
    EXPECT_EQ(values["createdAt"], Value(foundation::Date{1700000000.5}));
}

TEST_F(StoreTest, FetchSeesUnsavedInsertsAndChangesAndSortsAllTogether) {
    Context context(open(ModelV1));
    // b goes in before a, so insertion order differs from the sorted order expected later.
    for (auto [title, code] : {std::pair{"b", 2}, {"a", 1}}) {
        auto n = context.insert("Note");
        (*n)->setValue("title", title);
        (*n)->setValue("code", code);
    }
    ASSERT_TRUE(context.save());
    auto pending = context.insert("Note");
    (*pending)->setValue("title", "c");
    (*pending)->setValue("code", 0);

    FetchRequest byCode{"Note", std::nullopt, {{"code", true}}};
    auto all = context.fetch(byCode);
    ASSERT_TRUE(all);
    // Codes 0, 1 and 2 put the unsaved c ahead of the two stored rows, which shows that true means
    // ascending and that sorting happens after both sources are joined.
    EXPECT_EQ(titles(*all), (std::vector<std::string>{"c", "a", "b"}));

    // The same row comes back as the same instance; its unsaved change decides the match.
    (*all)[1]->setValue("code", 9);
    // The stored codes are 2 and 1, so SQL alone finds nothing above 5; the match comes from the
    // pending 9 on a.
    auto big = context.fetch({"Note", Predicate::greater("code", 5), {}});
    ASSERT_TRUE(big);
    ASSERT_EQ(big->size(), 1u);
    // Compares pointers: both fetches must hand out one instance per row, or the pending change
    // would be split between copies.
    EXPECT_EQ((*big)[0], (*all)[1]);

    // Index 2 is b. The next fetch must leave it out although its row is still in the file.
    context.remove((*all)[2]);
    auto left = context.fetch({"Note", std::nullopt, {{"title", false}}});
    EXPECT_EQ(titles(*left), (std::vector<std::string>{"c", "a"}));
    ASSERT_TRUE(context.save());

    Context reopened(open(ModelV1));
    auto stored = reopened.fetch({"Note", std::nullopt, {{"code", true}}});
    // After the save c has code 0 and a has code 9, so ascending order puts c first.
    EXPECT_EQ(titles(*stored), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ((*stored)[1]->value("code"), Value(9));
}

// Each entity's table numbers its rows from 1, so two kinds share ids within one context.
TEST_F(StoreTest, RowsOfTwoEntitiesWithTheSameIdStayApart) {
    Context context(open(ModelV2));
    (*context.insert("Tag"))->setValue("name", "work");
    (*context.insert("Note"))->setValue("title", "a");
    // Both tables are new, so the tag and the note each get id 1.
    ASSERT_TRUE(context.save());
    auto tags = context.fetch({"Tag", std::nullopt, {}});
    auto notes = context.fetch({"Note", std::nullopt, {}});
    ASSERT_TRUE(tags && notes);
    ASSERT_EQ(tags->size(), 1u);
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_NE((*tags)[0], (*notes)[0]);
    EXPECT_EQ((*notes)[0]->entity(), "Note");

    (*notes)[0]->setValue("title", "changed");
    ASSERT_TRUE(context.save());
    // If rows were tracked by id alone, removing tag 1 could hit note 1; the reopened context
    // checks that the note is still there.
    context.remove((*tags)[0]);
    ASSERT_TRUE(context.save());

    Context reopened(open(ModelV2));
    EXPECT_EQ(titles(*reopened.fetch({"Note", std::nullopt, {}})), (std::vector<std::string>{"changed"}));
    EXPECT_TRUE(reopened.fetch({"Tag", std::nullopt, {}})->empty());
}

TEST_F(StoreTest, PredicatesMeanTheSameInSqlAndInMemory) {
    struct Case {
        const char* name;
        Predicate predicate;
        std::vector<std::string> expected;
    };
    // Each case lists the titles it should find, and the same list has to hold for saved and
    // unsaved objects.
    std::vector<Case> cases{
        {"equal or", Predicate::orOf({Predicate::equal("code", -408), Predicate::equal("code", -99999)}),
         {"exact", "generic"}},
        {"like is case-sensitive", Predicate::like("title", "kel*"), {"kelvo"}},
        {"like single character", Predicate::like("title", "?xact"), {"exact"}},
        {"like bracket is literal", Predicate::like("title", "[x]*"), {"[x]'; DROP TABLE Note;--"}},
        {"and", Predicate::andOf({Predicate::like("title", "*"), Predicate::equal("seen", true)}), {"generic"}},
        {"null equality", Predicate::equal("score", Value()), {"exact", "generic", "kelvo", "Kelvo", "[x]'; DROP TABLE Note;--"}},
        {"not equal", Predicate::notEqual("title", "exact"), {"generic", "kelvo", "Kelvo", "[x]'; DROP TABLE Note;--"}},
        {"text with quotes is a value", Predicate::equal("title", "[x]'; DROP TABLE Note;--"), {"[x]'; DROP TABLE Note;--"}},
    };
    // Titles differ in case, brackets and quotes to tell the matching rules apart. One row has
    // seen set to true, and no row gets a score, so the null case expects all five.
    const std::vector<std::tuple<const char*, int, bool>> rows{
        {"exact", -408, false}, {"generic", -99999, true}, {"kelvo", 1, false}, {"Kelvo", 2, false},
        {"[x]'; DROP TABLE Note;--", 3, false}};

    // The first pass saves, so the predicate runs as SQL; the second leaves the objects pending,
    // so it is evaluated in memory.
    for (bool saved : {true, false}) {
        // Removes the previous pass's store, whose rows would otherwise be found as well; opening
        // builds the folders again.
        fs::remove_all(dir_);
        Context context(open(ModelV1));
        for (auto [title, code, seen] : rows) {
            auto n = context.insert("Note");
            (*n)->setValue("title", title);
            (*n)->setValue("code", code);
            (*n)->setValue("seen", seen);
        }
        if (saved) {
            ASSERT_TRUE(context.save());
        }
        for (const auto& c : cases) {
            auto found = context.fetch({"Note", c.predicate, {}});
            ASSERT_TRUE(found) << c.name;
            auto got = titles(*found);
            // Both sides are sorted because the cases are about which rows match, not their order.
            std::sort(got.begin(), got.end());
            auto want = c.expected;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << c.name << (saved ? " (saved)" : " (unsaved)");
        }
    }
}

TEST_F(StoreTest, NewerModelAddsWhatItBringsAndKeepsTheData) {
    {
        Context context(open(ModelV1));
        auto n = context.insert("Note");
        (*n)->setValue("title", "old");
        ASSERT_TRUE(context.save());
    }
    auto store = open(ModelV2);
    ASSERT_TRUE(store);
    // The version row must follow the model that opened the file last, here from 1 to 2.
    EXPECT_EQ(store->storedVersion(), 2);
    Context context(store);
    auto found = context.fetch({"Note", std::nullopt, {}});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0]->value("title"), Value("old"));
    // The old row has NULL in the added column, and that must read as an absent value.
    EXPECT_TRUE((*found)[0]->value("icon").isNull());
    auto tag = context.insert("Tag");
    ASSERT_TRUE(tag);
    (*tag)->setValue("name", "new");
    EXPECT_TRUE(context.save());

    // Going back to the older model is refused, not guessed at.
    auto older = PersistentStore::open(path_, *Model::fromJson(ModelV1));
    ASSERT_FALSE(older);
    // The file now records version 2, which is above the 1 this model brings.
    EXPECT_EQ(older.error().code, static_cast<std::int64_t>(ErrorCode::StoreNewerThanModel));
}

TEST_F(StoreTest, ChangedAttributeTypeIsRefused) {
    // The store is a temporary that is gone at the end of the statement; what stays behind is a
    // file with title as TEXT.
    ASSERT_TRUE(open(ModelV1));
    // Version 3 is above the stored 1, so the version check passes and the refusal has to come
    // from the column: TEXT in the file, INTEGER in the model.
    auto changed = Model::fromJson(R"({"version": 3, "entities": [
      {"name": "Note", "attributes": [{"name": "title", "type": "integer64"}]}]})");
    ASSERT_TRUE(changed);
    auto store = PersistentStore::open(path_, *changed);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().code, static_cast<std::int64_t>(ErrorCode::IncompatibleStore));
}

TEST(Model, RefusesNamesThatCannotBeTableOrColumnNames) {
    // Covers a bad entity name, a quote in an attribute name, an unknown type, version 0, a
    // missing version and text that is not JSON. The store puts names straight into SQL, so they
    // have to be stopped here.
    for (const char* model : std::vector<const char*>{
             R"({"version": 1, "entities": [{"name": "A;B", "attributes": []}]})",
             R"({"version": 1, "entities": [{"name": "A", "attributes": [{"name": "x\"", "type": "string"}]}]})",
             R"({"version": 1, "entities": [{"name": "A", "attributes": [{"name": "x", "type": "blob"}]}]})",
             R"({"version": 0, "entities": []})",
             R"({"entities": []})",
             "not json",
         }) {
        auto m = Model::fromJson(model);
        ASSERT_FALSE(m) << model;
        EXPECT_EQ(m.error().code, static_cast<std::int64_t>(ErrorCode::InvalidModel));
    }
}

TEST(Context, WithoutStoreFetchAndSaveFail) {
    Context context(nullptr);
    EXPECT_FALSE(context.fetch({"Note", std::nullopt, {}}));
    auto n = context.insert("Note");
    ASSERT_TRUE(n);
    EXPECT_FALSE(context.save());
    // A failed save must keep the object pending, or its data would be lost without ever being
    // written.
    EXPECT_TRUE(context.hasChanges());
}

TEST_F(StoreTest, UnknownEntityOrAttributeIsAnError) {
    Context context(open(ModelV1));
    EXPECT_FALSE(context.insert("Missing"));
    EXPECT_FALSE(context.fetch({"Missing", std::nullopt, {}}));
    // The entity exists here but the attribute does not, so the error has to come from checking
    // the predicate's keys.
    EXPECT_FALSE(context.fetch({"Note", Predicate::equal("nope", 1), {}}));
}

TEST_F(StoreTest, ThreadsShareOneContextWithoutLosingInserts) {
    auto store = open(ModelV1);
    Context context(store);
    std::vector<std::thread> threads;
    // Four threads insert 25 notes each, with codes 0 to 24, 100 to 124 and so on, so no two notes
    // share a code.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto n = context.insert("Note");
                (*n)->setValue("code", t * 100 + i);
                EXPECT_TRUE(context.fetch({"Note", Predicate::equal("code", t * 100 + i), {}}));
                // Saves at i = 0, 10 and 20, so saves of one thread overlap the inserts and
                // fetches of the others.
                if (i % 10 == 0) {
                    EXPECT_TRUE(context.save());
                }
            }
        });
    for (auto& t : threads) t.join();
    // Picks up what was inserted after the last save inside the threads, such as i = 21 to 24.
    ASSERT_TRUE(context.save());
    Context reopened(open(ModelV1));
    // 4 times 25 is 100: fewer rows would mean a lost insert, more would mean one written twice.
    EXPECT_EQ(reopened.fetch({"Note", std::nullopt, {}})->size(), 100u);
}
