/*
 * Checks keyed archives in both directions against Python's plistlib. The fixture writes two
 * scripts into a temporary folder and runs one of them, which leaves a set of sample archives
 * there; the other turns an archive made here into JSON for comparison. The remaining tests decode
 * sound, refused and damaged archives under different sets of allowed classes, and check what the
 * archiver itself turns down. The fixture's tests need /usr/bin/python3, since its setup fails
 * without it.
 */
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/FileUtilities.h"
#include "TemporaryDirectory.h"

using namespace foundation;

namespace {

// Tests that also decode the custom class copy this set and add its name, which leaves the shared
// one as it is.
const AllowedClasses plistClasses{"NSArray", "NSDictionary", "NSString", "NSNumber",
                                  "NSData",  "NSDate",       "NSError"};

// Resolves an archive with Python's own reader into plain JSON, so the layout
// is checked by an implementation that is not ours.
constexpr const char* resolver = R"(import json, plistlib, sys
a = plistlib.load(open(sys.argv[1], "rb"))
objs = a["$objects"]
def r(u):
    o = objs[u.data] if isinstance(u, plistlib.UID) else u
    if o == "$null": return None
    if isinstance(o, bytes): return {"hex": o.hex()}
    if isinstance(o, dict) and "$class" in o:
        c = objs[o["$class"].data]
        n = c["$classname"]
        if n == "NSDictionary": return {r(k): r(v) for k, v in zip(o["NS.keys"], o["NS.objects"])}
        if n == "NSArray": return [r(v) for v in o["NS.objects"]]
        if n == "NSDate": return {"since2001": o["NS.time"]}
        if n == "NSError": return {"error": [r(o["NSDomain"]), o["NSCode"], r(o["NSUserInfo"])]}
        f = {k: r(v) for k, v in o.items() if k != "$class"}
        f["$classes"] = c["$classes"]
        return {n: f}
    return o
print(json.dumps({"archiver": a["$archiver"], "version": a["$version"], "first": objs[0],
                  "root": r(a["$top"]["root"])}, sort_keys=True))
)";

// Archives written by Python in the platform's layout, including hostile ones.
constexpr const char* writer = R"(import plistlib, sys
from plistlib import UID
def dump(name, objs, root=1, archiver="NSKeyedArchiver"):
    a = {"$version": 100000, "$archiver": archiver, "$top": {"root": UID(root)}, "$objects": objs}
    plistlib.dump(a, open(sys.argv[1] + "/" + name, "wb"), fmt=plistlib.FMT_BINARY)
mdict = {"$classname": "NSMutableDictionary", "$classes": ["NSMutableDictionary", "NSDictionary", "NSObject"]}
array = {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}
dump("credentials", ["$null", {"NS.keys": [UID(2), UID(3)], "NS.objects": [UID(4), UID(5)], "$class": UID(6)},
     "username", "password", "alice", "s3cret", mdict])
dump("command", ["$null", {"NS.objects": [UID(2), UID(3)], "$class": UID(4)}, "enableFirewall", "rules", array])
dump("liked", ["$null", {"NS.keys": [UID(2)], "NS.objects": [UID(3)], "$class": UID(6)}, "us",
     {"NS.objects": [UID(4)], "$class": UID(7)},
     {"identifier": UID(5), "liked": True, "$class": UID(8)}, "nas-1", mdict, array,
     {"$classname": "PersonalizeServer", "$classes": ["PersonalizeServer", "NSObject"]}])
dump("cycle", ["$null", {"NS.objects": [UID(1)], "$class": UID(2)}, array])
dump("bad reference", ["$null", {"NS.objects": [UID(40)], "$class": UID(2)}, array])
dump("bad root", ["$null", "x"], root=9)
dump("no class", ["$null", {"NS.objects": []}])
dump("class not a description", ["$null", {"NS.objects": [], "$class": UID(0)}])
dump("count mismatch", ["$null", {"NS.keys": [UID(2)], "NS.objects": [], "$class": UID(3)}, "k", mdict])
dump("key not text", ["$null", {"NS.keys": [UID(2)], "NS.objects": [UID(2)], "$class": UID(3)}, 7, mdict])
dump("other archiver", ["$null", "x"], archiver="Other")
deep = ["$null"] + [{"NS.objects": [UID(i + 2)], "$class": UID(500)} for i in range(498)]
deep += [{"NS.objects": [], "$class": UID(500)}, array]
dump("deep", deep)
)";

// Returns what the command prints on standard output, read until the pipe closes. The exit status
// is dropped and a pipe that can't be opened gives the same empty string as a silent command, so
// callers have to judge by the text.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

class KeyedArchiveTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture. Each stream is a temporary that closes at the end of
    // its statement, so both scripts are completely on disk before Python starts.
    void SetUp() override {
        std::ofstream(folder_ / "resolve.py") << resolver;
        std::ofstream(folder_ / "write.py") << writer;
        // The shell prints "ok" only when Python exits with zero, which turns the exit status that
        // run() drops into text that can be compared.
        ASSERT_EQ(run("/usr/bin/python3 " + (folder_ / "write.py").string() + " " +
                      folder_.path().string() + " && echo ok"),
                  "ok\n");
    }

    // Takes an archive through a file and the resolver script. Parsing is told not to throw, so a
    // script that fails and prints nothing gives a discarded value, and the caller's comparison
    // fails instead of the test ending in an exception.
    nlohmann::json resolvedByPython(const Data& archive) {
        EXPECT_TRUE(writeFileAtomically(folder_ / "ours.plist", archive));
        auto out = run("/usr/bin/python3 " + (folder_ / "resolve.py").string() + " " +
                       (folder_ / "ours.plist").string());
        return nlohmann::json::parse(out, nullptr, false);
    }

    // The name must be one that the writer script dumps. A file that can't be read becomes empty
    // data, which the unarchiver refuses just as it refuses a bad archive.
    Data pythonArchive(const std::string& name) { return readFile(folder_ / name).value_or(Data{}); }

    // Holds the scripts and the archives. GoogleTest builds a new fixture object for each test, so
    // no test sees another's files.
    test::TemporaryDirectory folder_;
};

// Leaves the class list empty. The archiver then writes the class name followed by NSObject, as
// the expected JSON in the layout test shows.
ArchivedObject personalizeServer(std::string identifier, bool liked) {
    return {"PersonalizeServer", {}, {{"identifier", std::move(identifier)}, {"liked", liked}}};
}

}  // namespace

TEST_F(KeyedArchiveTest, PythonReadsOurLayoutAsTheObjectGraph) {
    Error underlying("NSPOSIXErrorDomain", 2);
    Error error("KorvexVPNError", -1002, "Server unreachable");
    error.withUnderlying(underlying);
    // One item for each kind of value, with containers and a nested error among them. The date
    // counts seconds from 1970, and 978307200 is the start of 2001, the archive format's own
    // epoch, so 60 seconds past it must come out as 60.0.
    ArchiveValue root = ArchiveArray{
        ArchiveDictionary{{"username", "alice"}, {"password", "s3cret"}},
        ArchiveDictionary{{"us", ArchiveArray{personalizeServer("nas-1", true),
                                              personalizeServer("nas-2", false)}}},
        error, 42, 2.5, true, Data{0xde, 0xad}, Date{978307200.0 + 60}, nullptr, "enableFirewall"};
    auto archive = KeyedArchiver::archivedData(root);
    ASSERT_TRUE(archive) << archive.error().localizedDescription();

    auto expected = nlohmann::json::parse(R"({
      "archiver": "NSKeyedArchiver", "version": 100000, "first": "$null",
      "root": [
        {"password": "s3cret", "username": "alice"},
        {"us": [{"PersonalizeServer": {"identifier": "nas-1", "liked": true,
                                       "$classes": ["PersonalizeServer", "NSObject"]}},
                {"PersonalizeServer": {"identifier": "nas-2", "liked": false,
                                       "$classes": ["PersonalizeServer", "NSObject"]}}]},
        {"error": ["KorvexVPNError", -1002,
                   {"NSLocalizedDescription": "Server unreachable",
                    "NSUnderlyingError": {"error": ["NSPOSIXErrorDomain", 2, null]}}]},
        42, 2.5, true, {"hex": "dead"}, {"since2001": 60.0}, null, "enableFirewall"]})");
    EXPECT_EQ(resolvedByPython(*archive), expected);

    // The lambda is called on the spot, because the shared set is const and the extra class has to
    // go into a copy.
    auto decoded = KeyedUnarchiver::unarchivedObject(*archive, [] {
        auto allowed = plistClasses;
        allowed.insert("PersonalizeServer");
        return allowed;
    }());
    ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
    const ArchiveArray& items = *decoded->toArray();
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0], root.toArray()->at(0));
    // The second item is taken apart instead of being compared whole: the decoded object carries
    // the class list read from the archive, while the one built above has an empty list.
    const ArchivedObject* entry = items[1].toDictionary()->at("us").toArray()->at(1).toObject();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->className, "PersonalizeServer");
    EXPECT_EQ(*entry->field("identifier"), ArchiveValue("nas-2"));
    EXPECT_EQ(*entry->field("liked"), ArchiveValue(false));
    ASSERT_NE(items[2].toError(), nullptr);
    EXPECT_EQ(*items[2].toError(), error);
    ASSERT_NE(items[2].toError()->underlying, nullptr);
    EXPECT_EQ(*items[2].toError()->underlying, underlying);
    // Items 3 to 9 are the plain values from 42 to "enableFirewall", including the nil at index 8,
    // and must come back unchanged.
    for (std::size_t i = 3; i < items.size(); ++i) EXPECT_EQ(items[i], root.toArray()->at(i)) << i;
}

TEST_F(KeyedArchiveTest, DecodesArchivesPythonWrote) {
    // The archive names its class NSMutableDictionary. Allowing NSDictionary is enough, because
    // that name is in the class list stored with it.
    auto credentials = KeyedUnarchiver::unarchivedObject(pythonArchive("credentials"),
                                                         {"NSDictionary", "NSString"});
    ASSERT_TRUE(credentials) << credentials.error().localizedDescription();
    EXPECT_EQ(*credentials, ArchiveValue(Dictionary{{"username", "alice"}, {"password", "s3cret"}}));

    auto command = KeyedUnarchiver::unarchivedObject(pythonArchive("command"), {"NSArray", "NSString"});
    ASSERT_TRUE(command);
    EXPECT_EQ(command->toValue(), Value(Array{"enableFirewall", "rules"}));

    // Root object 1 maps "us" (object 2) to the array at 3, whose one element is the custom object
    // at 4. That object's identifier refers on to "nas-1" at 5.
    auto liked = KeyedUnarchiver::unarchivedObject(
        pythonArchive("liked"), {"NSDictionary", "NSArray", "NSString", "PersonalizeServer"});
    ASSERT_TRUE(liked) << liked.error().localizedDescription();
    const ArchivedObject* entry = liked->toDictionary()->at("us").toArray()->at(0).toObject();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->classes, (std::vector<std::string>{"PersonalizeServer", "NSObject"}));
    EXPECT_EQ(*entry->field("identifier"), ArchiveValue("nas-1"));
    // The flag is stored inside the object's record and not behind a reference with a class, and
    // it decodes although NSNumber is not allowed here.
    EXPECT_EQ(*entry->field("liked"), ArchiveValue(true));
}

// The allowed set applies to nested objects as well as to the root, so a single class missing from
// it refuses the whole archive.
TEST_F(KeyedArchiveTest, OnlyAllowedClassesDecode) {
    struct Case {
        const char* archive;
        AllowedClasses allowed;
    } refused[] = {
        {"credentials", {"NSArray", "NSString"}},           // a dictionary where an array is allowed
        {"command", {"NSArray"}},                           // its strings are not admitted
        {"liked", {"NSDictionary", "NSArray", "NSString"}},  // the entry class is not admitted
        {"credentials", {"NSMutableDictionary"}},           // the subclass does not admit its base's members
    };
    for (const auto& c : refused) {
        auto result = KeyedUnarchiver::unarchivedObject(pythonArchive(c.archive), c.allowed);
        ASSERT_FALSE(result) << c.archive;
        EXPECT_EQ(result.error().code, KeyedUnarchiver::readCorruptError);
    }
    auto error = KeyedArchiver::archivedData(Error("KorvexVPNError", 1111, "Selected protocol not supported"));
    ASSERT_TRUE(error);
    // The root is an NSError, so allowing the classes of its contents doesn't admit it.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(*error, {"NSDictionary", "NSString"}));
    // The reverse is enough: with NSError allowed, its domain and user info decode without
    // NSString or NSDictionary being listed.
    auto decoded = KeyedUnarchiver::unarchivedObject(*error, {"NSError"});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toError()->localizedDescription(), "Selected protocol not supported");
}

// Each archive is a well-formed property list whose object table is wrong in one way. In "cycle"
// an array holds itself, "bad reference" points at entry 40 of a table of three, and "deep" chains
// 499 arrays, each inside the one before. All must come back as errors, without a crash or endless
// recursion.
TEST_F(KeyedArchiveTest, HostileArchivesAreErrors) {
    for (const char* name : {"cycle", "bad reference", "bad root", "no class", "class not a description",
                             "count mismatch", "key not text", "other archiver", "deep"}) {
        auto result = KeyedUnarchiver::unarchivedObject(pythonArchive(name), plistClasses);
        EXPECT_FALSE(result) << name;
    }
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(Data{}, plistClasses));
    // A valid property list that is a bare array, with none of the keys an archive has at its top.
    auto plain = PropertyList::encode(Value(Array{1, 2}));
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(*plain, plistClasses));
}

// Nothing is asserted about the results, since a changed byte may still leave a readable archive.
// The test passes if no round crashes, hangs or throws.
TEST_F(KeyedArchiveTest, SurvivesRandomDamage) {
    auto allowed = plistClasses;
    allowed.insert("PersonalizeServer");
    std::vector<Data> seeds{pythonArchive("liked"), pythonArchive("credentials"),
                            *KeyedArchiver::archivedData(ArchiveArray{
                                Error("D", 1, "x"), Date{5}, ArchiveDictionary{{"k", ArchiveArray{1, "v"}}}})};
    // A fixed seed makes the generator repeat the same damage on each run, so a failing round can
    // be reproduced.
    std::mt19937 random(1217);
    for (int round = 0; round < 20000; ++round) {
        // Copies the seed, so that damage doesn't add up over rounds. Rounds 0, 1, 2 and 3 use
        // seeds 0, 1, 2 and 0 again.
        Data bytes = seeds[round % seeds.size()];
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // Seeds must not be empty, or this would divide by zero. The small change below shifts
            // the byte by -2 to +2 and wraps around: 0 shifted by -2 is stored as 254.
            std::size_t at = random() % bytes.size();
            // Mostly small changes, so the damaged archive often still parses
            // and the unarchiver itself meets the bad references.
            if (random() % 4)
                bytes[at] = static_cast<std::uint8_t>(bytes[at] + (random() % 5) - 2);
            else
                bytes[at] = static_cast<std::uint8_t>(random());
        }
        (void)KeyedUnarchiver::unarchivedObject(bytes, allowed);
    }
}

TEST(KeyedArchiver, RefusesWhatItCannotRepresent) {
    EXPECT_FALSE(KeyedArchiver::archivedData(ArchivedObject{"", {}, {}}));
    // A field of this name would collide with the key under which the archive stores the object's
    // class.
    EXPECT_FALSE(KeyedArchiver::archivedData(ArchivedObject{"C", {}, {{"$class", 1}}}));
    ArchiveValue deep = ArchiveArray{};
    // Wrapping an empty array maximumDepth + 2 times gives maximumDepth + 3 nested arrays, so the
    // archiver is held to the depth limit that the unarchiver declares.
    for (int i = 0; i < KeyedUnarchiver::maximumDepth + 2; ++i) deep = ArchiveArray{deep};
    EXPECT_FALSE(KeyedArchiver::archivedData(deep));
    auto nil = KeyedArchiver::archivedData(nullptr);
    ASSERT_TRUE(nil);
    // Nil belongs to no class, so it decodes even when nothing is allowed.
    auto decoded = KeyedUnarchiver::unarchivedObject(*nil, {});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isNil());
}
