/*
 * Checks that property lists survive encoding and decoding in the binary and XML forms, that
 * Python's plistlib agrees with both, and that bad input gives errors. One sample value feeds the
 * round trips, the exchange with Python and the random damage. For malformed binary input, small
 * builders write the format by hand: an eight-byte header, the objects, a table of their offsets
 * and a 32-byte trailer that says how to read the rest. Decoding is never told the form; it has to
 * recognise it from the bytes.
 */
#include "foundation/PropertyList.h"

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "foundation/FileUtilities.h"
#include "TemporaryDirectory.h"

using namespace foundation;

namespace {

// Has one value of each supported kind plus the awkward ones: an integer beyond 32 bits, text with
// two-byte and three-byte UTF-8 characters, a byte of 255, and empty containers.
Value sample() {
    return Value(Dictionary{
        {"text", "h\u00e9llo \u2603"},
        {"negative", -1002},
        {"large", 9'000'000'000'000LL},
        {"real", 2.5},
        {"flag", true},
        {"off", false},
        {"bytes", Data{0, 1, 2, 255}},
        {"when", Date{1'700'000'000}},
        {"list", Array{1, "two", Array{}, Dictionary{}}},
        {"nested", Dictionary{{"a", Dictionary{{"b", Array{Value(3.0)}}}}}},
    });
}

Data bytesOf(std::string_view text) { return Data(text.begin(), text.end()); }

// A binary list of `depth` arrays, each holding the next.
Data nestedBinary(std::uint32_t depth) {
    // Each object but the last takes five bytes: 0xA1 for an array of one, then a four-byte
    // big-endian reference to the next. With depth 3 the objects start at 8, 13 and 18, the last
    // is the single byte 0xA0 for an empty array, and the offset table starts at 19.
    std::string s = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(s.size()));
        if (i + 1 < depth) {
            s += static_cast<char>(0xA1);
            for (int k = 3; k >= 0; --k) s += static_cast<char>(((i + 1) >> (8 * k)) & 0xFF);
        } else {
            s += static_cast<char>(0xA0);
        }
    }
    std::uint64_t table = s.size();
    for (auto o : offsets)
        for (int k = 3; k >= 0; --k) s += static_cast<char>((o >> (8 * k)) & 0xFF);
    std::string trailer(32, '\0');
    // Bytes 6 and 7 give the width of an offset and of a reference, four bytes each. Bytes 8 to 15
    // hold the object count, 16 to 23 the top object, left at 0, and 24 to 31 the start of the
    // offset table, all big-endian.
    trailer[6] = 4;
    trailer[7] = 4;
    for (int k = 0; k < 8; ++k) trailer[8 + k] = static_cast<char>((std::uint64_t{depth} >> (56 - 8 * k)) & 0xFF);
    for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>((table >> (56 - 8 * k)) & 0xFF);
    return bytesOf(s + trailer);
}

// Object i is an array of two references to object i+1: a tree of 2^depth
// values from a few hundred bytes.
Data doublingBinary(std::uint32_t depth) {
    // Built only for its trailer: the count and widths are the same, so the last 32 bytes can be
    // reused.
    Data bytes = nestedBinary(depth);
    std::string s(bytes.begin(), bytes.end());
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        if (i + 1 < depth) {
            // 0xA2 is an array of two, so an inner object takes nine bytes. Depth 60 needs 532
            // bytes of objects and 812 in all, yet unfolds to 2^60 - 1 arrays.
            out += static_cast<char>(0xA2);
            for (int twice = 0; twice < 2; ++twice)
                for (int k = 3; k >= 0; --k) out += static_cast<char>(((i + 1) >> (8 * k)) & 0xFF);
        } else {
            out += static_cast<char>(0xA0);
        }
    }
    std::uint64_t table = out.size();
    for (auto o : offsets)
        for (int k = 3; k >= 0; --k) out += static_cast<char>((o >> (8 * k)) & 0xFF);
    std::string trailer(s.end() - 32, s.end());
    // The longer objects move the offset table, so the copied trailer needs its start written
    // anew.
    for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>((table >> (56 - 8 * k)) & 0xFF);
    return bytesOf(out + trailer);
}

// A binary list from its objects' encodings, one-byte references, top object 0.
Data assemble(const std::vector<std::string>& objects) {
    // References inside the given encodings are object positions in the list: `\xD1\x01\x02` is a
    // dictionary of one entry whose key is object 1 and whose value is object 2.
    std::string s = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(s.size()));
        s += object;
    }
    std::uint64_t table = s.size();
    for (auto o : offsets)
        for (int k = 3; k >= 0; --k) s += static_cast<char>((o >> (8 * k)) & 0xFF);
    std::string trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 1;
    // Only the lowest byte of the count is written, so this serves lists of at most 255 objects.
    trailer[15] = static_cast<char>(objects.size());
    for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>((table >> (56 - 8 * k)) & 0xFF);
    return bytesOf(s + trailer);
}

// The script is placed between single quotes for the shell, so it must contain none itself; the
// callers use double quotes in their Python. Only standard output is returned, and it is empty if
// the shell cannot be started.
std::string runPython(const std::string& script) {
    std::string out;
    FILE* pipe = ::popen(("/usr/bin/python3 -c '" + script + "'").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(PropertyList, RoundTripsEveryKindInBothForms) {
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
        auto bytes = PropertyList::encode(sample(), format);
        ASSERT_TRUE(bytes) << bytes.error().localizedDescription();
        auto decoded = PropertyList::decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().localizedDescription();
        EXPECT_EQ(*decoded, sample());
    }
    // The XML form keeps whole seconds only; the binary form keeps fractions.
    Value fractional(Date{1'700'000'000.25});
    // No format is given, so this also shows that the default is the binary form. A quarter second
    // is exact in a double, which allows plain equality.
    EXPECT_EQ(*PropertyList::decode(*PropertyList::encode(fractional)), fractional);
}

TEST(PropertyList, PythonReadsWhatWeWriteAndWeReadWhatItWrites) {
    test::TemporaryDirectory folder;
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
        auto bytes = PropertyList::encode(sample(), format);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(writeFileAtomically(folder / "ours.plist", *bytes));
        auto seen = runPython("import plistlib;v=plistlib.load(open(\"" +
                              (folder / "ours.plist").string() +
                              "\",\"rb\"));print(v[\"negative\"],v[\"large\"],v[\"text\"].encode(),"
                              "v[\"bytes\"].hex(),v[\"when\"].isoformat(),v[\"nested\"][\"a\"][\"b\"])");
        EXPECT_EQ(seen,
                  "-1002 9000000000000 b'h\\xc3\\xa9llo \\xe2\\x98\\x83' 000102ff "
                  "2023-11-14T22:13:20 [3.0]\n");
    }
    // Puts an integer next to a boolean and a date close to the format's own epoch, to check that
    // neither is misread.
    runPython("import plistlib,datetime;plistlib.dump({\"k\":[1,-7,\"x\",b\"\\x00\\x01\",True,"
              "datetime.datetime(2001,1,1,0,0,10)]},open(\"" +
              (folder / "theirs.plist").string() + "\",\"wb\"),fmt=plistlib.FMT_BINARY)");
    auto bytes = readFile(folder / "theirs.plist");
    ASSERT_TRUE(bytes);
    auto decoded = PropertyList::decode(*bytes);
    ASSERT_TRUE(decoded);
    // 978307200 is the number of seconds from 1970 to the start of 2001, where the binary form
    // counts from. The file holds 10, and decoding must add the difference.
    EXPECT_EQ(*decoded, Value(Dictionary{{"k", Array{1, -7, "x", Data{0, 1}, true,
                                                      Date{978307200.0 + 10}}}}));
}

TEST(PropertyList, RefusesWhatItCannotRepresent) {
    // Null has no form in a property list, neither at the top nor inside a container. The string
    // gets its length explicitly because the literal alone would end at the NUL.
    EXPECT_FALSE(PropertyList::encode(Value()));
    EXPECT_FALSE(PropertyList::encode(Value(Array{1, Value()})));
    EXPECT_FALSE(PropertyList::encode(Value(std::string("a\0b", 3))));
    EXPECT_FALSE(PropertyList::encode(Value(Date{1e300})));
    // Wraps an empty array in five more levels than the limit, so the encoder must stop by its own
    // count instead of recursing on.
    Value deep = Array{};
    for (int i = 0; i < PropertyList::maximumDepth + 5; ++i) deep = Value(Array{deep});
    EXPECT_FALSE(PropertyList::encode(deep));
}

TEST(PropertyList, HostileBytesAreErrorsNotCrashes) {
    std::string deepXML = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deepXML += "<array>";
    auto valid = *PropertyList::encode(sample());
    // Cutting a binary list in half removes the trailer, so its last 32 bytes are now unrelated
    // data.
    Data truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    Data cyclic = nestedBinary(3);
    // The header takes 8 bytes and the first array 5, so the second starts at 13 and its reference
    // fills 14 to 17. Setting the low byte, 17, from 2 to 0 makes it point at object 0.
    cyclic[8 + 5 + 4] = 0;  // the second array refers back to the first

    // The name labels a failure. Among the bytes, the overlong string claims a length of 2^63 - 1,
    // which would overflow if simply added to a position, and "\x53" stands apart from "a" because
    // the compiler would otherwise read the letter as another hex digit.
    struct Case {
        const char* name;
        Data bytes;
    } cases[] = {
        {"empty", {}},
        {"magic only", bytesOf("bplist00")},
        {"neither form", bytesOf("{\"json\": true}")},
        {"truncated binary", truncated},
        {"deep binary", nestedBinary(200000)},
        {"deep XML", bytesOf(deepXML)},
        {"cycle", cyclic},
        {"exponential sharing", doublingBinary(60)},
        {"unclosed XML", bytesOf("<?xml version=\"1.0\"?><plist><dict><key>a</key>")},
        {"key with NUL", assemble({"\xD1\x01\x02", std::string("\x53" "a\0b", 4), "\x51x"})},
        {"key not text", assemble({"\xD1\x01\x02", "\x10\x07", "\x51x"})},
        {"string longer than the file", assemble({"\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF" "ab"})},
        {"reference past the objects", assemble({"\xA1\x05"})},
    };
    for (const auto& c : cases) EXPECT_FALSE(PropertyList::decode(c.bytes)) << c.name;
    // Counterparts to the refusals: moderate nesting and a correct hand-built dictionary decode,
    // so the builders themselves produce valid lists.
    EXPECT_TRUE(PropertyList::decode(nestedBinary(100)));
    EXPECT_EQ(PropertyList::decode(assemble({"\xD1\x01\x02", "\x51k", "\x51v"})),
              Value(Dictionary{{"k", "v"}}));
}

// Passes if nothing crashes or hangs. The decoded result is ignored, since some damage leaves a
// readable list.
TEST(PropertyList, SurvivesRandomDamage) {
    // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
    std::mt19937 random(20261217);
    std::vector<Data> seeds = {*PropertyList::encode(sample()),
                               *PropertyList::encode(sample(), PropertyListFormat::XML)};
    for (int round = 0; round < 20000; ++round) {
        Data bytes = seeds[round % 2];
        int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
                case 1: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
                // Truncates only: `at` is below the size, so at least one byte stays and the list
                // never grows.
                default: bytes.resize(at + 1); break;
            }
            // Erasing the last remaining byte leaves nothing to index, and the next edit would
            // take a remainder by zero.
            if (bytes.empty()) break;
        }
        (void)PropertyList::decode(bytes);
    }
}
