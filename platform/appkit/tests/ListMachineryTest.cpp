/*
 * Checks how ArrayController orders its content and how ObservableProperty reports changes. The
 * sorting tests pass Place records through keyOf, which gives the controller a comparable key for
 * a record and a sort name, and read back the names in arranged order. The property tests set
 * values from the main thread and from another one, and use runUntilIdle to work off the main
 * queue.
 */
#include "appkit/ArrayController.h"
#include "appkit/ObservableProperty.h"
#include "appkit/testing/QtTestCase.h"
#include "foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace appkit {
namespace {

struct Place {
    std::string name;
    std::optional<std::int64_t> rank;
};

// Gives an empty key for an unknown name or a missing rank; the tests expect a place without a
// rank last in either direction. The rank is tested for presence, not value, so a rank of 0 still
// counts.
SortKey keyOf(const Place& place, std::string_view key) {
    if (key == "name") return QString::fromStdString(place.name);
    if (key == "rank" && place.rank) return *place.rank;
    return {};
}

std::vector<std::string> names(const std::vector<Place>& places) {
    std::vector<std::string> out;
    for (const auto& p : places) out.push_back(p.name);
    return out;
}

TEST(ArrayControllerTest, ArrangesByTheDescriptorsInTurn) {
    const std::vector<Place> content{{"b", 2}, {"a", 10}, {"B", 2}, {"c", std::nullopt}, {"\xC3\xA9", 9}, {"A", 10}};
    struct Row {
        const char* name;
        std::vector<SortDescriptor> descriptors;
        std::vector<std::string> order;
    };
    const std::vector<Row> rows{
        {"none keeps the content order", {}, {"b", "a", "B", "c", "\xC3\xA9", "A"}},
        // Literal, case-sensitive text: capitals first, accented letters after z.
        {"name", {{"name", true}}, {"A", "B", "a", "b", "c", "\xC3\xA9"}},
        {"name descending", {{"name", false}}, {"\xC3\xA9", "c", "b", "a", "B", "A"}},
        // 10 after 2 (numbers, not digits); a place without a rank last, both ways.
        {"rank then name", {{"rank", true}, {"name", true}}, {"B", "b", "\xC3\xA9", "A", "a", "c"}},
        {"rank descending then name", {{"rank", false}, {"name", true}}, {"A", "a", "\xC3\xA9", "B", "b", "c"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new controller for each row, so no order left by the row before can influence the
        // result.
        ArrayController<Place> controller(&keyOf);
        controller.setContent(content);
        controller.setSortDescriptors(row.descriptors);
        EXPECT_EQ(names(controller.arrangedObjects()), row.order);
    }
}

TEST(ArrayControllerTest, RearrangesWhenContentOrOrderChanges) {
    ArrayController<Place> controller(&keyOf);
    controller.setSortDescriptors({{"rank", true}});
    controller.setContent({{"x", 3}, {"y", 1}});
    EXPECT_EQ(names(controller.arrangedObjects()), (std::vector<std::string>{"y", "x"}));
    // The order set earlier must hold for new content without another call. The largest 64-bit
    // rank must also keep its width: cut to 32 bits it would be -1 and come before w's 0.
    controller.setContent({{"x", 3}, {"y", 1}, {"z", std::numeric_limits<std::int64_t>::max()}, {"w", 0}});
    EXPECT_EQ(names(controller.arrangedObjects()), (std::vector<std::string>{"w", "y", "x", "z"}));
    controller.setSortDescriptors({{"rank", false}});
    EXPECT_EQ(names(controller.arrangedObjects()), (std::vector<std::string>{"z", "x", "y", "w"}));
}

class ObservablePropertyTest : public testing::QtTestCase {};

TEST_F(ObservablePropertyTest, ChangesOnTheMainThreadAndTellsOnlyRealChanges) {
    ObservableProperty<int> property(1);
    std::vector<std::pair<int, bool>> heard;
    property.onChange([&](int value) { heard.emplace_back(value, foundation::DispatchQueue::isMainThread()); });
    property.set(1);
    EXPECT_TRUE(heard.empty()) << "the same value is no change";
    property.set(2);
    // The join makes sure the set has been called before the value is read, so the old value means
    // the change is still queued.
    std::thread([&] { property.set(3); }).join();
    EXPECT_EQ(property.get(), 2) << "a set from another thread waits for the main queue";
    runUntilIdle();
    EXPECT_EQ(property.get(), 3);
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{2, true}, {3, true}}));
}

TEST_F(ObservablePropertyTest, ASetThatOutlivesItsPropertyIsDropped) {
    auto property = std::make_unique<ObservableProperty<int>>(0);
    // Leaves a set waiting on the main queue, and the property is destroyed before runUntilIdle
    // gets to it. Reaching the end without touching the freed property is the whole test.
    std::thread([&] { property->set(5); }).join();
    property.reset();
    runUntilIdle();
    SUCCEED();
}

}  // namespace
}  // namespace appkit
