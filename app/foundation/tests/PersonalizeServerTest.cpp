/*
 * Checks the archive form of the server marks in both directions: maps survive a round trip, and
 * data of another shape is refused as a whole.
 */
#include <gtest/gtest.h>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PersonalizeServer.h"

using namespace korvex;

TEST(PersonalizeServer, MapRoundTripsThroughTheKeyedArchive) {
    // DE has an empty list on purpose: a code without marks must come back as an empty list and
    // not vanish.
    PersonalizeServerMap map{{"US", {{"us-1", true}, {"us-2", false}}}, {"DE", {}}};
    auto archived = archivePersonalizeServers(map);
    ASSERT_TRUE(archived);
    EXPECT_EQ(unarchivePersonalizeServers(*archived), map);

    auto empty = archivePersonalizeServers({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(unarchivePersonalizeServers(*empty), PersonalizeServerMap{});
}

// Each case breaks one expectation, from the root down to a single entry, and must yield no map at
// all, not a partial one.
TEST(PersonalizeServer, OnlyTheExpectedShapeIsAccepted) {
    auto archive = [](foundation::ArchiveValue root) { return *foundation::KeyedArchiver::archivedData(root); };
    // Carries the expected class name but lacks the identifier, so the missing field is the only
    // reason to refuse it.
    foundation::ArchivedObject noIdentifier{"PersonalizeServer", {}, {{"liked", foundation::ArchiveValue(true)}}};
    foundation::ArchivedObject stranger{"Stranger", {}, {{"identifier", foundation::ArchiveValue("x")}}};
    const std::vector<std::pair<const char*, foundation::Data>> cases{
        {"entry without identifier",
         archive(foundation::ArchiveDictionary{{"US", foundation::ArchiveArray{noIdentifier}}})},
        {"class off the allow-list", archive(foundation::ArchiveDictionary{{"US", foundation::ArchiveArray{stranger}}})},
        {"root is a list", archive(foundation::ArchiveArray{})},
        {"list holds a text", archive(foundation::ArchiveDictionary{{"US", foundation::ArchiveArray{"us-1"}}})},
        {"not an archive", foundation::Data{1, 2, 3}},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(unarchivePersonalizeServers(bytes)) << name;
}
