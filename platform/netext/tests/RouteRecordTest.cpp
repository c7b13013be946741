/*
 * Checks that a record of rules and routes survives being written to a file and parsed again, that
 * malformed lines are dropped without losing the good ones, and that writing an empty record
 * removes the file.
 */
#include "netext/RouteRecord.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace netext {
namespace {

// The service reads what a tunnel wrote: what it reads back is what was added, and nothing else.
TEST(RouteRecordTest, ReadsBackWhatWasWrittenAndSkipsWhatIsNoRouteOrRule) {
    RouteRecord record;
    record.rules.push_back({AF_INET, 5300, 254, "10.231.0.1", 32});
    Netlink::Rule tunnel{AF_INET, 5302, 0x4b001234, "", 0, 0x4b001234, true};
    record.rules.push_back(tunnel);
    // Zero is a real value here: the rule ignores matches of prefix length 0, which are default
    // routes. It must come back as 0 and not as unset.
    const Netlink::Rule suppress{.family = AF_INET6, .priority = 5301, .table = 254, .suppressPrefixLength = 0};
    record.rules.push_back(suppress);
    record.routes.push_back({AF_INET, "0.0.0.0", 0, "", 7, Netlink::korvexProtocol, 0x4b001234});
    record.routes.push_back({AF_INET, "10.231.0.1", 32, "10.231.0.5", 3, Netlink::korvexProtocol});

    std::string pattern = (std::filesystem::temp_directory_path() / "route-record-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    auto file = std::filesystem::path(pattern) / "routes-1";
    ASSERT_TRUE(writeRouteRecord(file, record));
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Four bad lines follow the good ones: a rule cut short, a route of unknown family 99, an IPv4
    // prefix of 200 where 32 is the limit, and a word that is neither kind. The counts must stay
    // at 3 rules and 2 routes.
    auto read = RouteRecord::parse(text + "rule 2 5300\nroute 99 10.0.0.0 8 - 1 254\nroute 2 10.0.0.0 200 - 1 254\nnonsense\n");
    ASSERT_EQ(read.rules.size(), 3u);
    ASSERT_EQ(read.routes.size(), 2u);
    // Comparing the texts covers every field the record writes, and the order too; the checks
    // below name the fields whose loss would change what gets deleted.
    EXPECT_EQ(read.text(), record.text());
    EXPECT_TRUE(read.rules[1].invert);
    EXPECT_EQ(read.rules[1].fwmark, 0x4b001234u);
    EXPECT_EQ(read.rules[2].suppressPrefixLength, 0);
    EXPECT_EQ(read.routes[1].gateway, "10.231.0.5");
    for (const auto& route : read.routes) EXPECT_EQ(route.protocol, Netlink::korvexProtocol) << "only ours are deleted";

    ASSERT_TRUE(writeRouteRecord(file, {}));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing left to undo, no record";
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace netext
