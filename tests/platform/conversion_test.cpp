// The conversion table of the metatype system, shown as a table of cases.
#include "platform/json/orvjson.h"
#include "platform/values/orvmetatype.h"
#include "platform/values/orvvariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One row of the table: a source value, the type id to convert it to, and the outcome. Rows that
// refuse leave the expected value as an empty variant.
struct ConversionCase
{
    const char *label;
    OrvVariant from;
    int to;
    bool converts;
    OrvVariant expected; // compared only when the conversion succeeds
};

// Parses a literal for the table. The error is filled in but not examined, so a mistake in a row's
// text shows up as a failed comparison in that row, not as a parse message.
OrvJsonValue json(const char *text)
{
    OrvJsonParseError error;
    return OrvJsonValue::fromJson(text, &error);
}

TEST(ConversionTable, ConvertsOrRefusesAsTheTableSays)
{
    using T = OrvMetaType;
    // The list and the map are shared by several rows as source values. The string "a" and the
    // bool true show that elements are converted by their own type, not as numbers.
    const OrvVariantList list{OrvVariant(1), OrvVariant("a")};
    const OrvVariantMap map{{"k", OrvVariant(true)}};
    // Boundary rows come in pairs around the int range: 2147483647.0 converts, 2147483648.0 does
    // not. Fractions round to the nearest whole, with halves away from zero, so 2.6 gives 3 and
    // -2.5 gives -3. Text is stricter than numbers: "2.5" does not become an int, while the JSON
    // number 7.5 becomes 8. JSON numbers turn into doubles inside lists and maps, hence the
    // expected 1.0. The int minimum is written as a subtraction because its positive digits do not
    // fit an int.
    const ConversionCase cases[] = {
        // numbers to numbers
        {"int to double", 5, T::Double, true, 5.0},
        {"double rounds to int", 2.6, T::Int, true, 3},
        {"double out of int range", 3e10, T::Int, false, {}},
        {"whole double to int", 5.0, T::Int, true, 5},
        {"double at the int maximum", 2147483647.0, T::Int, true, 2147483647},
        {"double just past the int maximum", 2147483648.0, T::Int, false, {}},
        {"double at the int minimum", -2147483648.0, T::Int, true, int(-2147483647 - 1)},
        {"double just below the int minimum", -2147483649.0, T::Int, false, {}},
        {"negative half rounds away from zero", -2.5, T::Int, true, -3},
        {"negative zero to int", -0.0, T::Int, true, 0},
        {"not a number to int", std::nan(""), T::Int, false, {}},
        {"infinity to int", HUGE_VAL, T::Int, false, {}},
        {"bool to int", true, T::Int, true, 1},
        {"bool to double", false, T::Double, true, 0.0},
        {"int to bool", 7, T::Bool, true, true},
        {"negative to unsigned", -1, T::UInt, false, {}},
        {"long long to short in range", 300LL, T::Short, true, OrvVariant::fromValue(short(300))},
        {"char from int", 65, T::Char, true, OrvVariant::fromValue('A')},
        // numbers to text
        {"int to text", 42, T::String, true, OrvString("42")},
        {"double to text", 0.1, T::String, true, OrvString("0.1")},
        {"bool to text", true, T::String, true, OrvString("true")},
        {"int to bytes", -3, T::ByteArray, true, OrvByteArray("-3")},
        // text to numbers
        {"digits to int", OrvString("17"), T::Int, true, 17},
        {"blanks around digits", OrvString(" 17 "), T::Int, true, 17},
        {"non-numeric text to int", OrvString("abc"), T::Int, false, {}},
        {"empty text to int", OrvString(""), T::Int, false, {}},
        {"fraction text to double", OrvString("2.5"), T::Double, true, 2.5},
        {"fraction text to int", OrvString("2.5"), T::Int, false, {}},
        {"text false to bool", OrvString("false"), T::Bool, true, false},
        {"text to bool", OrvString("yes"), T::Bool, true, true},
        {"text to bytes", OrvString("h\xC3\xA9"), T::ByteArray, true, OrvByteArray("h\xC3\xA9")},
        // JSON values to built-ins
        {"json number to int", json("5"), T::Int, true, 5},
        {"json fraction to int rounds", json("7.5"), T::Int, true, 8},
        {"json number to text", json("5"), T::String, true, OrvString("5")},
        {"json string to text", json("\"x\""), T::String, true, OrvString("x")},
        {"json digits to int", json("\"12\""), T::Int, true, 12},
        {"json bool to int", json("true"), T::Int, true, 1},
        {"json array to list", json("[1]"), T::VariantList, true, OrvVariantList{OrvVariant(1.0)}},
        {"json array to json array", json("[1]"), T::JsonArray, true, json("[1]").toArray()},
        {"json object to map", json("{\"a\":1}"), T::VariantMap, true, OrvVariantMap{{"a", OrvVariant(1.0)}}},
        {"json object to json object", json("{\"a\":1}"), T::JsonObject, true, json("{\"a\":1}").toObject()},
        {"json array to text", json("[1]"), T::String, false, {}},
        {"json null to int", json("null"), T::Int, false, {}},
        {"json null to object pointer", json("null"), T::ObjectStar, true, OrvVariant::fromValue<OrvObject *>(nullptr)},
        {"json undefined to int", OrvJsonValue(OrvJsonValue::Undefined), T::Int, false, {}},
        // lists and maps to and from JSON
        {"list to json array", list, T::JsonArray, true, json("[1,\"a\"]").toArray()},
        {"json array to variant list", json("[true]").toArray(), T::VariantList, true,
         OrvVariantList{OrvVariant(true)}},
        {"map to json object", map, T::JsonObject, true, json("{\"k\":true}").toObject()},
        {"json object to variant map", json("{\"k\":\"v\"}").toObject(), T::VariantMap, true,
         OrvVariantMap{{"k", OrvVariant("v")}}},
        {"list to json value", list, T::JsonValue, true, json("[1,\"a\"]")},
        {"int to json value", 3, T::JsonValue, true, json("3")},
        {"list to text", list, T::String, false, {}},
        // nothing converts to a variant itself
        {"int to variant", 3, T::Variant, false, {}},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(c.label);
        // A row whose source value is invalid would test nothing, so the run stops there rather
        // than accept a refusal for the wrong reason.
        ASSERT_TRUE(c.from.isValid());
        // Checked for succeeding rows only, as canConvert() judges the pair of types and not the
        // value. Text to int is convertible in principle, yet the row with "abc" still fails.
        if (c.converts) {
            EXPECT_TRUE(OrvMetaType::canConvert(c.from.metaType(), OrvMetaType(c.to)));
        }
        // convert() changes the variant in place, so each row works on a copy and the table stays
        // constant.
        OrvVariant v = c.from;
        EXPECT_EQ(v.convert(OrvMetaType(c.to)), c.converts);
        // The target type is expected after a refusal too: a failed conversion leaves a variant of
        // the requested type, not one with its old content. Callers must therefore go by the
        // return value.
        EXPECT_EQ(v.typeId(), c.to);
        if (c.converts) {
            EXPECT_EQ(v, c.expected);
        }
    }
}

TEST(ConversionTable, CanConvertForTypePairs)
{
    using T = OrvMetaType;
    struct Pair
    {
        int from;
        int to;
        bool can;
    };
    // These answers depend on types alone. Variant, Void and the unknown type refuse the
    // conversions listed here, and the unknown type does so as source and as target.
    const Pair pairs[] = {
        {T::Int, T::String, true},
        {T::String, T::Int, true},
        {T::Bool, T::Double, true},
        {T::Bool, T::Int, true},
        {T::JsonValue, T::Int, true},
        {T::VariantList, T::JsonArray, true},
        {T::JsonArray, T::VariantList, true},
        {T::VariantMap, T::JsonObject, true},
        {T::JsonObject, T::VariantMap, true},
        {T::VariantList, T::String, false},
        {T::String, T::JsonArray, false},
        {T::Int, T::Variant, false},
        {T::Void, T::Int, false},
        {T::UnknownType, T::Int, false},
        {T::Int, T::UnknownType, false},
    };
    for (const Pair &p : pairs) {
        // The trace shows numeric type ids, since the rows have no labels of their own.
        SCOPED_TRACE(std::to_string(p.from) + " -> " + std::to_string(p.to));
        EXPECT_EQ(OrvMetaType::canConvert(OrvMetaType(p.from), OrvMetaType(p.to)), p.can);
    }
}

// The values start at 1, so the zero of a default-made value cannot pass for either colour.
enum class Colour { Red = 1, Green = 2 };

TEST(ConversionTable, RegisteredEnumerationsGoThroughInt)
{
    // The type is registered under its own name before any variant holds it, and the returned type
    // is used as a conversion target further down.
    const OrvMetaType colour = orvRegisterMetaType<Colour>("ConversionTest::Colour");
    ASSERT_TRUE(colour.isValid());
    EXPECT_TRUE(colour.flags() & OrvMetaType::IsEnumeration);
    OrvVariant v = OrvVariant::fromValue(Colour::Green);
    EXPECT_EQ(v.toInt(), 2);
    EXPECT_EQ(v.toString(), OrvString("2"));
    // Green goes through its int value: 2, then 2.0. The variant is converted in place, so from
    // here on it holds a double and no longer a Colour.
    EXPECT_TRUE(v.convert(OrvMetaType(int(OrvMetaType::Double))));
    EXPECT_EQ(v.toDouble(), 2.0);
    OrvVariant back = OrvVariant(1);
    // The opposite direction: the int 1 becomes Red, which value<Colour>() can then read as the
    // enumeration itself.
    EXPECT_TRUE(back.convert(colour));
    EXPECT_EQ(back.value<Colour>(), Colour::Red);
}

} // namespace

#include "tests/support/testobjects.h"

namespace {

TEST(ConversionTable, FlagsTypesGoThroughInt)
{
    const OrvMetaType flags = OrvMetaType::fromType<TestObject::Options>();
    ASSERT_TRUE(flags.isValid());
    // A flags type does not carry the enumeration mark, so its conversions cannot depend on that
    // mark; the checks below show that they work all the same.
    EXPECT_FALSE(flags.flags() & OrvMetaType::IsEnumeration);
    EXPECT_TRUE(OrvMetaType::canConvert(OrvMetaType(int(OrvMetaType::Double)), flags));
    OrvVariant v(3.0);
    // The double 3.0 becomes the flags value 3, which then reads back as the int 3 and the text
    // "3".
    ASSERT_TRUE(v.convert(flags));
    EXPECT_EQ(v.toInt(), 3);
    EXPECT_EQ(v.toString(), OrvString("3"));
}

} // namespace
