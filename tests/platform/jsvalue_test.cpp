/*
 * Checks how script values of type OrvJSValue are built, read and turned into and out of
 * OrvVariant. Two small builders supply the same nested array and object to nearly all tests, so a
 * change to either shifts expected texts, lengths and variants in several places. The tests are
 * mostly tables of rows run by one loop, with SCOPED_TRACE naming the row that fails. They start
 * with type and variant round trips, go on to independence of copies and script-style readings,
 * and end with the conversions registered in the metatype system. There, one table asks which type
 * pairs can convert at all and a second asks which individual values really do.
 */
#include "platform/json/orvjson.h"
#include "platform/values/orvjsvalue.h"
#include "platform/values/orvvariant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds [1, "two", null]. Other tests depend on this exact content: length 3, the text "1,two,",
// and the "script list" row that spells out the same three elements by hand.
OrvJSValue sampleArray()
{
    OrvJSValue array = OrvJSValue::newArray();
    array.append(1);
    array.append(OrvString("two"));
    array.append(OrvJSValue(OrvJSValue::NullValue));
    return array;
}

// Builds {flag: true, list: [1, "two", null]}, so converting it has to descend into an array
// inside an object.
OrvJSValue sampleObject()
{
    OrvJSValue object = OrvJSValue::newObject();
    object.setProperty(OrvString("flag"), true);
    object.setProperty(OrvString("list"), sampleArray());
    return object;
}

TEST(JSValue, KindsAndVariants)
{
    struct Case
    {
        const char *what;
        OrvJSValue value;
        OrvJSValue::Type type;
        int variantTypeId; // 0: invalid variant
    };
    const Case cases[] = {
        {"undefined", OrvJSValue(), OrvJSValue::Undefined, 0},
        {"null", OrvJSValue(OrvJSValue::NullValue), OrvJSValue::Null, OrvMetaType::Nullptr},
        {"bool", OrvJSValue(true), OrvJSValue::Bool, OrvMetaType::Bool},
        {"int becomes number", OrvJSValue(3), OrvJSValue::Number, OrvMetaType::Double},
        {"number", OrvJSValue(2.5), OrvJSValue::Number, OrvMetaType::Double},
        {"string", OrvJSValue("text"), OrvJSValue::String, OrvMetaType::String},
        {"array", sampleArray(), OrvJSValue::Array, OrvMetaType::VariantList},
        {"object", sampleObject(), OrvJSValue::Object, OrvMetaType::VariantMap},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.type(), c.type);
        // A row passes here only if the kind and the variant type agree: 3 is expected as a Double
        // variant because script values have a single number kind.
        const OrvVariant v = c.value.toVariant();
        EXPECT_EQ(v.typeId(), c.variantTypeId);
        // Back from the variant gives the same script value.
        EXPECT_EQ(OrvJSValue::fromVariant(v), c.value);
        // A variant holding the script value itself gives a copy.
        EXPECT_EQ(OrvJSValue::fromVariant(OrvVariant::fromValue(c.value)), c.value);
        // Only the matching predicate holds.
        const bool predicates[] = {c.value.isUndefined(), c.value.isNull(),  c.value.isBool(),  c.value.isNumber(),
                                   c.value.isString(),    c.value.isArray(), c.value.isObject()};
        // The predicates stand in the order of the Type enumerators, so the index is compared with
        // the enumerator's number. For a bool value, t == 2 must be the one true entry. A new or
        // reordered enumerator needs the same change in this array.
        for (int t = 0; t < 7; ++t)
            EXPECT_EQ(predicates[t], t == int(c.type)) << t;
    }
}

TEST(JSValue, NestedVariantContents)
{
    // The conversion has to reach the inner values too: the nested array must arrive as a variant
    // list, not as a variant that still wraps a script value.
    const OrvVariantMap map = sampleObject().toVariant().toMap();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.at(OrvString("flag")).toBool());
    const OrvVariantList list = map.at(OrvString("list")).toList();
    ASSERT_EQ(list.size(), 3u);
    // The element was appended as the int 1 and comes back as the double 1.0.
    EXPECT_EQ(list[0].typeId(), int(OrvMetaType::Double));
    EXPECT_EQ(list[0].toDouble(), 1.0);
    EXPECT_EQ(list[1].toString(), OrvString("two"));
    EXPECT_EQ(list[2].typeId(), int(OrvMetaType::Nullptr));
}

TEST(JSValue, FromOtherVariants)
{
    struct Case
    {
        const char *what;
        OrvVariant variant;
        OrvJSValue expected;
    };
    // These sources do not survive a round trip as the same variant type. Integers widen to the
    // number kind, bytes become a string, and JSON and script lists are unpacked into plain script
    // arrays and objects.
    const Case cases[] = {
        {"unsigned", OrvVariant(7u), OrvJSValue(7)},
        {"long long", OrvVariant(-3LL), OrvJSValue(-3)},
        {"byte array", OrvVariant(OrvByteArray("raw")), OrvJSValue("raw")},
        {"JSON null", OrvVariant(OrvJsonValue(nullptr)), OrvJSValue(OrvJSValue::NullValue)},
        {"JSON number", OrvVariant(OrvJsonValue(4.5)), OrvJSValue(4.5)},
        {"JSON array", OrvVariant(OrvJsonValue::fromVariant(sampleArray().toVariant())), sampleArray()},
        {"JSON object", OrvVariant(OrvJsonValue::fromVariant(sampleObject().toVariant()).toObject()), sampleObject()},
        {"script list",
         OrvVariant::fromValue(OrvJSValueList{OrvJSValue(1), OrvJSValue("two"), OrvJSValue(OrvJSValue::NullValue)}),
         sampleArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OrvJSValue::fromVariant(c.variant), c.expected);
    }
}

TEST(JSValue, CopiesAreIndependent)
{
    OrvJSValue original = sampleObject();
    // Writes to the copy must stay invisible in the original, both when a property is replaced and
    // when one is added.
    OrvJSValue copy = original;
    copy.setProperty(OrvString("flag"), false);
    copy.setProperty(OrvString("extra"), 1);
    EXPECT_TRUE(original.property(OrvString("flag")).toBool());
    EXPECT_FALSE(original.hasProperty(OrvString("extra")));
    // The list is compared in order, and the order is alphabetical rather than by insertion:
    // "extra" was added last and is expected first.
    EXPECT_EQ(copy.propertyNames(), (OrvList<OrvString>{OrvString("extra"), OrvString("flag"), OrvString("list")}));

    OrvJSValue array = sampleArray();
    OrvJSValue arrayCopy = array;
    // Writing past the end grows the array: index 5 in an array of length 3 gives length 6, and
    // the skipped index 4 reads as undefined. The source array keeps its length of 3.
    arrayCopy.setProperty(5, OrvJSValue(9));
    EXPECT_EQ(array.length(), 3);
    EXPECT_EQ(arrayCopy.length(), 6);
    EXPECT_TRUE(arrayCopy.property(4).isUndefined());
    // An index far beyond the end also reads as undefined instead of failing.
    EXPECT_TRUE(arrayCopy.property(100).isUndefined());
    // Deleting a name the array does not have reports false.
    EXPECT_TRUE(arrayCopy.deleteProperty(OrvString("x")) == false);
}

TEST(JSValue, ScriptReadings)
{
    struct Case
    {
        const char *what;
        OrvJSValue value;
        bool truthy;
        double number; // NaN: not a number
        const char *text;
    };
    // NaN marks the rows whose number reading must be NaN. As NaN compares unequal to itself, the
    // loop tests those rows with isnan and the rest with EXPECT_EQ.
    const double nan = std::nan("");
    // The readings follow script rules, with some traps: undefined reads as NaN but null as 0, and
    // " 42 " reads as 42 while its text keeps the blanks. A null element joins as empty text,
    // which leaves the trailing comma in "1,two,".
    const Case cases[] = {
        {"undefined", OrvJSValue(), false, nan, "undefined"},
        {"null", OrvJSValue(OrvJSValue::NullValue), false, 0, "null"},
        {"true", OrvJSValue(true), true, 1, "true"},
        {"zero", OrvJSValue(0), false, 0, "0"},
        {"fraction", OrvJSValue(-1.5), true, -1.5, "-1.5"},
        {"whole", OrvJSValue(12.0), true, 12, "12"},
        {"empty string", OrvJSValue(""), false, 0, ""},
        {"numeric string", OrvJSValue(" 42 "), true, 42, " 42 "},
        {"word", OrvJSValue("abc"), true, nan, "abc"},
        {"array", sampleArray(), true, nan, "1,two,"},
        {"object", sampleObject(), true, nan, "[object Object]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.toBool(), c.truthy);
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(c.value.toNumber()));
        } else {
            EXPECT_EQ(c.value.toNumber(), c.number);
        }
        EXPECT_EQ(c.value.toString(), OrvString(c.text));
    }
}

TEST(JSValueMetaType, RegisteredWithConversionsFromTheScriptTypeOnly)
{
    const OrvMetaType js = OrvMetaType::fromName("OrvJSValue");
    ASSERT_TRUE(js.isValid());
    // Looking the type up by name and by C++ type must give the same metatype.
    EXPECT_EQ(js, OrvMetaType::fromType<OrvJSValue>());
    const OrvMetaType jsList = OrvMetaType::fromName("OrvJSValueList");
    ASSERT_TRUE(jsList.isValid());

    struct Case
    {
        const char *what;
        OrvMetaType from, to;
        bool converts;
    };
    auto builtin = [](OrvMetaType::Type id) { return OrvMetaType(int(id)); };
    const Case cases[] = {
        {"script value to text", js, builtin(OrvMetaType::String), true},
        {"script value to variant list", js, builtin(OrvMetaType::VariantList), true},
        {"script value to variant map", js, builtin(OrvMetaType::VariantMap), true},
        {"script value to JSON", js, builtin(OrvMetaType::JsonValue), true},
        {"script list to script value", jsList, js, true},
        // Plain values must not take the script path of result wrapping.
        {"text to script value", builtin(OrvMetaType::String), js, false},
        {"number to script value", builtin(OrvMetaType::Double), js, false},
        {"variant list to script value", builtin(OrvMetaType::VariantList), js, false},
        {"variant map to script value", builtin(OrvMetaType::VariantMap), js, false},
    };
    // This asks about pairs of types, not values, so true means that a conversion exists, not that
    // it works for a given value.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OrvMetaType::canConvert(c.from, c.to), c.converts);
    }

    struct ValueCase
    {
        const char *what;
        OrvJSValue value;
        int targetId;
        bool succeeds;
        OrvVariant expected;
    };
    // The value decides here. Script value to text is a known conversion, yet it fails for an
    // array. 3.5 to int fails instead of being rounded, while 3 gives 3.
    const ValueCase values[] = {
        {"number to int", OrvJSValue(3), OrvMetaType::Int, true, OrvVariant(3)},
        {"fraction to int fails", OrvJSValue(3.5), OrvMetaType::Int, false, OrvVariant()},
        {"number to double", OrvJSValue(3.5), OrvMetaType::Double, true, OrvVariant(3.5)},
        {"string to text", OrvJSValue("a"), OrvMetaType::String, true, OrvVariant(OrvString("a"))},
        {"array to text fails", sampleArray(), OrvMetaType::String, false, OrvVariant()},
        {"object to list fails", sampleObject(), OrvMetaType::VariantList, false, OrvVariant()},
        {"array to list", sampleArray(), OrvMetaType::VariantList, true, sampleArray().toVariant()},
        {"value to bool", OrvJSValue("x"), OrvMetaType::Bool, true, OrvVariant(true)},
    };
    for (const ValueCase &c : values) {
        SCOPED_TRACE(c.what);
        // convert() changes the variant in place, so each row gets a fresh one. The expected field
        // is not read for failing rows, which is why those hold an empty variant.
        OrvVariant v = OrvVariant::fromValue(c.value);
        EXPECT_EQ(v.convert(OrvMetaType(c.targetId)), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(v, c.expected);
        }
    }
}

} // namespace
