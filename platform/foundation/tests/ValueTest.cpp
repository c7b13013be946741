/*
 * Pins how foundation's Value and Error behave through their public interface: which accessors
 * answer for which kind, how nested dictionaries compare, and which text an error shows.
 */
#include "foundation/Error.h"
#include "foundation/Value.h"

#include <gtest/gtest.h>

using namespace foundation;

TEST(Value, ExactKindAccessorsTellAbsentFromWrongKind) {
    Value text("42");
    EXPECT_EQ(text.type(), Value::Type::Text);
    // Text that looks like a number is not parsed: "42" gives neither an integer nor a bool.
    EXPECT_FALSE(text.toInteger());
    EXPECT_FALSE(text.toBool());
    ASSERT_NE(text.toText(), nullptr);
    EXPECT_EQ(*text.toText(), "42");

    Value integer(7);
    EXPECT_EQ(integer.toInteger(), 7);
    EXPECT_EQ(integer.toReal(), 7.0);  // integers widen, reals never narrow
    EXPECT_FALSE(Value(7.5).toInteger());
    EXPECT_FALSE(Value(true).toInteger());
    EXPECT_TRUE(Value().isNull());
}

TEST(Value, NestedDictionariesCompareByContent) {
    Dictionary inner{{"b", Value(Data{1, 2, 3})}, {"a", Value(Array{1, "x", Date{5}})}};
    Value a(Dictionary{{"inner", inner}});
    Value b(Dictionary{{"inner", inner}});
    EXPECT_EQ(a, b);
    ASSERT_NE(a.find("inner"), nullptr);
    EXPECT_EQ(a.find("missing"), nullptr);
    // A lookup on a value that is no dictionary gives null, as a missing key does.
    EXPECT_EQ(Value(3).find("inner"), nullptr);
    (*b.toDictionary())["inner"] = Value(1);
    // Both were built from the same inner dictionary, so this also shows that the change through b
    // did not reach a.
    EXPECT_NE(a, b);
}

TEST(Error, DescriptionFallsBackToGenericSentence) {
    EXPECT_EQ(Error("Network", -1000, "No network").localizedDescription(), "No network");
    EXPECT_EQ(Error("Connection", -1001).localizedDescription(),
              "The operation couldn\u2019t be completed. (Connection error -1001.)");
    Error outer("KorvexVPNError", 5);
    outer.withUnderlying(Error("inner", 1));
    ASSERT_TRUE(outer.underlying);
    EXPECT_EQ(outer.underlying->domain, "inner");
}
