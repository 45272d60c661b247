// Argument conversion: how well a client's JSON value fits a parameter type,
// the host value it becomes, and the object references resolved on the way.
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace W = OrvParlonWarnings;

namespace {

// Looked up when first used: the test classes register their types at load time.
int optionsType() { return OrvMetaType::fromType<TestObject::Options>().id(); }
int modeType() { return OrvMetaType::fromType<TestObject::Mode>().id(); }
int testObjectPointer() { return OrvMetaType::fromType<TestObject *>().id(); }

// Builds the expected log text by appending a space and the id in quotes to the warning constant,
// so the id x ends in "x" and the empty id ends in a bare pair of quotes.
std::string noWrappedObject(const char *id) { return std::string(W::noWrappedObject) + " \"" + id + "\""; }

// Reads the pointer stored in a variant. A variant of another type records a failure and gives
// nullptr without ending the test, so a null result means a stored null pointer only when no
// failure was reported along with it.
OrvObject *objectIn(const OrvVariant &value)
{
    // An invalid variant may have no type name, and a null char pointer must not be streamed,
    // hence the substitute text.
    EXPECT_EQ(value.typeId(), int(OrvMetaType::ObjectStar)) << (value.typeName() ? value.typeName() : "invalid");
    return value.typeId() == OrvMetaType::ObjectStar ? *static_cast<OrvObject *const *>(value.data()) : nullptr;
}

// Each test gets its own channel with one object published under the id "object". The JSON
// references in the tables depend on that exact id.
class ArgumentConversionTest : public ::testing::Test
{
protected:
    // Members are constructed before this body runs, so both the harness and the object exist when
    // they are joined here.
    ArgumentConversionTest() { harness.channel.registerObject("object", &object); }

    OrvMetaObjectPublisher &publisher() { return harness.publisher(); }

    // Declared first, so it is constructed before the harness and the object and destroyed after
    // them.
    LogCapture log;
    ChannelHarness harness;
    // Declared after the harness and therefore destroyed before it, while the channel it is
    // registered with still exists.
    TestObject object;
};

// ---------------------------------------------------------------------------
// Scores

TEST_F(ArgumentConversionTest, ScoresOfPlainValues)
{
    // Lower scores are better: 0 is an exact fit and 10000 means that the type cannot take the
    // value. A score of 100 only says that a conversion may be tried. The string "abc" scores 100
    // for int, although converting it fails in FailedConversionWarnsAndKeepsTheJsonReading.
    struct Case
    {
        const char *value;
        int type;
        int score;
    } cases[] = {
        // A number: the wider the arithmetic type, the better the fit.
        {"5", OrvMetaType::Int, 6},
        {"5", OrvMetaType::Double, 2},
        {"5", OrvMetaType::Bool, 9},
        {"5", OrvMetaType::Float, 3},
        {"5", OrvMetaType::LongLong, 4},
        {"5", OrvMetaType::Long, 5},
        {"5", OrvMetaType::Short, 7},
        {"5", OrvMetaType::Char, 8},
        {"5", OrvMetaType::UInt, 6},
        {"5", modeType(), 6},
        {"5", OrvMetaType::Variant, 1},
        {"5", OrvMetaType::JsonValue, 0},
        {"5", OrvMetaType::String, 100},
        {"5", OrvMetaType::JsonArray, 10000},
        {"5", OrvMetaType::JsonObject, 10000},
        // A string.
        {R"("abc")", OrvMetaType::String, 0},
        {R"("abc")", OrvMetaType::Int, 100},
        {R"("abc")", OrvMetaType::JsonArray, 10000},
        {R"("abc")", OrvMetaType::Variant, 1},
        // Containers and the other kinds.
        {"[1]", OrvMetaType::JsonArray, 0},
        {"[1]", OrvMetaType::VariantList, 0},
        {R"({"a":1})", OrvMetaType::JsonObject, 0},
        {R"({"a":1})", OrvMetaType::VariantMap, 0},
        {"true", OrvMetaType::Bool, 0},
        {"true", OrvMetaType::Int, 100},
        // null fits any object pointer, whatever its class.
        {"null", OrvMetaType::ObjectStar, 0},
        {"null", testObjectPointer(), 0},
        // A type without metatype takes nothing.
        {"5", OrvMetaType::UnknownType, 10000},
        {R"("abc")", OrvMetaType::UnknownType, 10000},
    };
    for (const Case &c : cases) {
        // The unknown type has no name, and adding a null char pointer to a std::string is
        // undefined, so the name is tested first.
        SCOPED_TRACE(std::string(c.value) + " for "
                     + (OrvMetaType(c.type).name() ? OrvMetaType(c.type).name() : "no type"));
        EXPECT_EQ(publisher().conversionScore(jsonValue(c.value), c.type), c.score);
    }
    // The log is not cleared between rows, so this one check covers them all: even the rows that
    // score 10000 are rejected silently.
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(ArgumentConversionTest, ScoresOfObjectReferences)
{
    // Scoring a reference already looks up its id, which is why a mere score can log a warning. An
    // object without an "id" member, a string or a number is turned down before any lookup and
    // logs nothing, while {"id":5} does reach the lookup, with the empty id.
    struct Case
    {
        const char *value;
        int type;
        int score;
        std::vector<std::string> warnings;
    } cases[] = {
        {R"({"id":"object"})", OrvMetaType::ObjectStar, 0, {}},
        {R"({"id":"object"})", testObjectPointer(), 0, {}},
        // The marker is not needed at the top level.
        {R"({"__OrvObject*__":true,"id":"object"})", OrvMetaType::ObjectStar, 0, {}},
        {R"({"id":"x"})", OrvMetaType::ObjectStar, 10000, {noWrappedObject("x")}},
        {R"({"id":""})", OrvMetaType::ObjectStar, 10000, {noWrappedObject("")}},
        // A non-string id reads as the empty id.
        {R"({"id":5})", OrvMetaType::ObjectStar, 10000, {noWrappedObject("")}},
        {R"({})", OrvMetaType::ObjectStar, 10000, {}},
        {R"({"name":"object"})", testObjectPointer(), 10000, {}},
        {R"("object")", OrvMetaType::ObjectStar, 10000, {}},
        {"5", OrvMetaType::ObjectStar, 10000, {}},
    };
    for (const Case &c : cases) {
        // Every type in this table has a name, so it is used unchecked. A row with the unknown
        // type would need the guard that ScoresOfPlainValues has.
        SCOPED_TRACE(std::string(c.value) + " for " + OrvMetaType(c.type).name());
        // Warnings are compared per row, so those of the previous row must go first.
        log.clear();
        EXPECT_EQ(publisher().conversionScore(jsonValue(c.value), c.type), c.score);
        EXPECT_EQ(log.warnings(), c.warnings);
    }
}

// ---------------------------------------------------------------------------
// Conversion

TEST_F(ArgumentConversionTest, ConvertsToTheDeclaredType)
{
    // None of these rows may log a warning. The string "7" shows that a number is read out of text
    // for an int parameter, and the enumeration row shows that the result keeps the enumeration
    // type instead of decaying to int.
    struct Case
    {
        const char *value;
        int type;
        const char *expected; // the converted value as JSON
    } cases[] = {
        {"5", OrvMetaType::Int, "5"},
        {R"("7")", OrvMetaType::Int, "7"},
        {"5", OrvMetaType::String, R"("5")"},
        {"true", OrvMetaType::Bool, "true"},
        {"[1,\"a\"]", OrvMetaType::JsonArray, "[1,\"a\"]"},
        {R"({"a":[1]})", OrvMetaType::JsonObject, R"({"a":[1]})"},
        {R"({"a":[1]})", OrvMetaType::VariantMap, R"({"a":[1]})"},
        {"1", modeType(), "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " for " + OrvMetaType(c.type).name());
        const OrvVariant value = publisher().toVariant(jsonValue(c.value), c.type);
        // The JSON text alone would not prove a conversion: an unconverted double 5 also prints as
        // 5, and a map prints like a JSON object. The type id tells them apart.
        EXPECT_EQ(value.typeId(), c.type);
        EXPECT_EQ(compact(OrvJsonValue::fromVariant(value)), c.expected);
    }
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(ArgumentConversionTest, VariantParameterTakesTheValueAsItIs)
{
    // The variant handed to the method holds the plain value directly, not a variant within a
    // variant, so its type id is that of the content. Numbers arrive as double even when they are
    // whole, such as 5.
    struct Case
    {
        const char *value;
        int type; // of the value the parameter receives
    } cases[] = {
        {"5", OrvMetaType::Double},
        {R"("abc")", OrvMetaType::String},
        {"[1]", OrvMetaType::VariantList},
        {R"({"a":1})", OrvMetaType::VariantMap},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(publisher().toVariant(jsonValue(c.value), OrvMetaType::Variant).typeId(), c.type);
    }
    // A missing argument stays invalid, without a word.
    EXPECT_FALSE(publisher().toVariant(OrvJsonValue(OrvJsonValue::Undefined), OrvMetaType::Variant).isValid());
    // Covers the table rows as well as the missing argument above.
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(ArgumentConversionTest, FailedConversionWarnsAndKeepsTheJsonReading)
{
    // A failed conversion does not give an invalid variant. The value keeps the type it has when
    // JSON is read without a target, so 5 for a JSON array stays a double. The unknown type has an
    // empty name, which leaves two spaces before the full stop in its warning.
    struct Case
    {
        const char *value;
        int type;
        int keptType; // the plain JSON-to-variant reading
        const char *warning;
    } cases[] = {
        {R"("abc")", OrvMetaType::Int, OrvMetaType::String,
         R"(Could not convert argument OrvJsonValue(string, "abc") to target type int .)"},
        {"[1]", OrvMetaType::Int, OrvMetaType::VariantList,
         "Could not convert argument OrvJsonValue(array, [1]) to target type int ."},
        {"null", OrvMetaType::String, OrvMetaType::Nullptr,
         "Could not convert argument OrvJsonValue(null) to target type OrvString ."},
        {"5", OrvMetaType::JsonArray, OrvMetaType::Double,
         "Could not convert argument OrvJsonValue(number, 5) to target type OrvJsonArray ."},
        {"5", OrvMetaType::UnknownType, OrvMetaType::Double,
         "Could not convert argument OrvJsonValue(number, 5) to target type  ."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        log.clear();
        EXPECT_EQ(publisher().toVariant(jsonValue(c.value), c.type).typeId(), c.keptType);
        // Comparing the whole list also proves that one failure logs one warning.
        EXPECT_EQ(log.warnings(), std::vector<std::string>{c.warning});
    }
    // The pieces of the texts are the module's own.
    EXPECT_EQ(std::string(W::couldNotConvert) + " " + W::toTargetType, "Could not convert argument to target type");
}

TEST_F(ArgumentConversionTest, ObjectReferencesBecomeObjectPointers)
{
    // A reference to a registered object, with or without the marker.
    for (const char *json : {R"({"id":"object"})", R"({"__OrvObject*__":true,"id":"object","data":{}})"}) {
        SCOPED_TRACE(json);
        EXPECT_EQ(objectIn(publisher().toVariant(jsonValue(json), OrvMetaType::ObjectStar)), &object);
    }
    // The pointer is handed on as OrvObject*; the class is not compared here.
    EXPECT_EQ(objectIn(publisher().toVariant(jsonValue(R"({"id":"object"})"), testObjectPointer())), &object);
    // Must come before the failure rows, whose loop clears the log.
    EXPECT_TRUE(log.warnings().empty());

    // Two warnings are expected per row, in this order: first the failed lookup, then the failed
    // conversion. Neither null nor 5 has an id, so the lookup runs with the empty one. Note that
    // null scores 0 for this same type in ScoresOfPlainValues, yet converting it logs both
    // warnings.
    struct Case
    {
        const char *value;
        std::vector<std::string> warnings;
    } failures[] = {
        {"null", {noWrappedObject(""), "Cannot not convert non-object argument OrvJsonValue(null) to OrvObject*."}},
        {R"({"id":"x"})",
         {noWrappedObject("x"),
          R"(Cannot not convert non-object argument OrvJsonValue(object, {"id":"x"}) to OrvObject*.)"}},
        {"5", {noWrappedObject(""), "Cannot not convert non-object argument OrvJsonValue(number, 5) to OrvObject*."}},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.value);
        log.clear();
        const OrvVariant value = publisher().toVariant(jsonValue(c.value), testObjectPointer());
        // objectIn checks the type too, so the failure has to give a null OrvObject pointer and
        // not an invalid variant.
        EXPECT_EQ(objectIn(value), nullptr);
        EXPECT_EQ(log.warnings(), c.warnings);
    }
}

TEST_F(ArgumentConversionTest, FlagsTakeTheWholeNumberOrZero)
{
    // An id of 0 would mean that the flags type is not registered, and the rows below would then
    // test the unknown type instead.
    ASSERT_NE(optionsType(), 0);
    struct Case
    {
        const char *value;
        // Anything but a whole number becomes 0. The string "3" is not parsed, unlike "7" for an
        // int parameter, and 2.5 is not cut down to 2.
        int flags;
    } cases[] = {
        {"3", 3}, {"7", 7}, {"0", 0}, {R"("x")", 0}, {R"("3")", 0}, {"2.5", 0}, {"null", 0}, {"[3]", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const OrvVariant value = publisher().toVariant(jsonValue(c.value), optionsType());
        // Stops the test here, since the next line reads the value as Options and makes sense only
        // for that type.
        ASSERT_EQ(value.typeId(), optionsType());
        EXPECT_EQ(value.value<TestObject::Options>().toInt(), c.flags);
    }
    // Rejected values are silent as well, so the log does not distinguish "x" from a 0 that the
    // client really sent.
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(ArgumentConversionTest, OnlyFlagsOfADeclaringClassAreFlagsTypes)
{
    // Being an enumeration or naming a class is not enough to count as flags: modeType() and the
    // pointer to TestObject must both be refused. The last rows show that ids without a type are
    // answered with false.
    struct Case
    {
        const char *why;
        int type;
        bool isFlags;
    } cases[] = {
        {"flags declared in TestObject", optionsType(), true},
        {"an enumeration", modeType(), false},
        {"int", OrvMetaType::Int, false},
        {"OrvString", OrvMetaType::String, false},
        {"OrvObject*", OrvMetaType::ObjectStar, false},
        {"a pointer to a reflected class names its class", testObjectPointer(), false},
        {"no type", OrvMetaType::UnknownType, false},
        {"an id no type has", 987654, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isFlagsTypeId(c.type), c.isFlags);
    }
}

// ---------------------------------------------------------------------------
// References inside lists and maps

TEST_F(ArgumentConversionTest, MarkedReferencesInsideContainersAreResolved)
{
    // Inside a container the marker is required, in contrast to a reference at the top level,
    // because a map that merely has an "id" member may be ordinary data. A map that stays a map is
    // still searched, so its "inner" member is replaced while its own marker and empty id remain.
    struct Case
    {
        const char *value;
        int type;
        const char *expected; // with resolved objects printed as "<object>" or "<null>"
    } cases[] = {
        {R"([{"__OrvObject*__":true,"id":"object"}, 1])", OrvMetaType::VariantList, R"(["<object>",1])"},
        {R"([[{"__OrvObject*__":true,"id":"object"}]])", OrvMetaType::VariantList, R"([["<object>"]])"},
        {R"({"a":{"__OrvObject*__":true,"id":"object","data":{"x":1}}})", OrvMetaType::VariantMap,
         R"({"a":"<object>"})"},
        {R"({"list":[{"m":{"__OrvObject*__":true,"id":"object"}}]})", OrvMetaType::VariantMap,
         R"({"list":[{"m":"<object>"}]})"},
        // A variant parameter is looked into as well.
        {R"([{"__OrvObject*__":true,"id":"object"}])", OrvMetaType::Variant, R"(["<object>"])"},
        // Without a true marker or with an empty id a map stays a map, its members resolved.
        {R"([{"__OrvObject*__":true,"id":"","inner":{"__OrvObject*__":true,"id":"object"}}])", OrvMetaType::VariantList,
         R"([{"__OrvObject*__":true,"id":"","inner":"<object>"}])"},
        {R"([{"__OrvObject*__":false,"id":"object"}])", OrvMetaType::VariantList,
         R"([{"__OrvObject*__":false,"id":"object"}])"},
        {R"([{"id":"object"}])", OrvMetaType::VariantList, R"([{"id":"object"}])"},
        // The container types of JSON are not looked into.
        {R"([{"__OrvObject*__":true,"id":"object"}])", OrvMetaType::JsonArray,
         R"([{"__OrvObject*__":true,"id":"object"}])"},
    };
    // Turns a converted value back into JSON that can be compared, with pointers replaced by fixed
    // text. A lambda cannot name itself, so it receives itself as an argument, and the return type
    // is spelled out because the body calls itself and returns several types.
    const auto render = [&](const auto &self, const OrvVariant &value) -> OrvJsonValue {
        if (value.typeId() == OrvMetaType::ObjectStar)
            return OrvJsonValue(objectIn(value) == &object ? "<object>" : objectIn(value) ? "<other>" : "<null>");
        // Only variant lists and maps are descended into. A JsonArray result falls through to
        // fromVariant at the end, which leaves its marker visible for the last row.
        if (value.typeId() == OrvMetaType::VariantList) {
            OrvJsonArray array;
            for (const OrvVariant &element : *static_cast<const OrvVariantList *>(value.data()))
                array.append(self(self, element));
            return array;
        }
        if (value.typeId() == OrvMetaType::VariantMap) {
            OrvJsonObject map;
            for (const auto &[key, element] : *static_cast<const OrvVariantMap *>(value.data()))
                map.insert(key, self(self, element));
            return map;
        }
        return OrvJsonValue::fromVariant(value);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const OrvVariant value = publisher().toVariant(jsonValue(c.value), c.type);
        // Both sides are written by compact, so the spacing of the expected text does not matter.
        EXPECT_EQ(compact(render(render, value)), compact(jsonValue(c.expected)));
    }
    // This includes the row with the empty id: had that id been looked up, a warning about it
    // would be here.
    EXPECT_TRUE(log.warnings().empty());

    // An unknown id inside a list gives a null object in place of the map.
    const OrvVariant unknown = publisher().toVariant(jsonValue(R"([{"__OrvObject*__":true,"id":"nope"}])"),
                                                     OrvMetaType::VariantList);
    EXPECT_EQ(compact(render(render, unknown)), R"(["<null>"])");
    // Just the lookup warns. The same unknown id as a top-level argument also logs the conversion
    // warning.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{noWrappedObject("nope")});
}

TEST_F(ArgumentConversionTest, WrappedObjectWinsOverRegisteredObjectOfTheSameId)
{
    // Two objects of one class are made to share an id: this one gets it by being wrapped, the
    // other by being registered under the id that wrapping produced.
    TestCounter wrapped;
    const OrvJsonValue reference = publisher().wrapResult(OrvVariant::fromValue(&wrapped), &harness.transport, {});
    const OrvString id = reference.toObject().value("id").toString();
    // With an empty id there would be no clash to test.
    ASSERT_FALSE(id.isEmpty());
    TestCounter registered;
    harness.channel.registerObject(id, &registered);
    // Confirms that the registration took effect, so that the lookups below really have two
    // candidates.
    ASSERT_EQ(publisher().registeredObjects().at(id), &registered);

    EXPECT_EQ(publisher().unwrapObject(id), &wrapped);
    const OrvJsonValue byId(OrvJsonObject{{"id", id}});
    EXPECT_EQ(objectIn(publisher().toVariant(byId, OrvMetaType::ObjectStar)), &wrapped);
    // Both candidates have this class, so the score shows that the reference fits but not which
    // object was found; the two checks before it do that.
    EXPECT_EQ(publisher().conversionScore(byId, OrvMetaType::fromType<TestCounter *>().id()), 0);
}

TEST_F(ArgumentConversionTest, UnwrapObjectFindsPublishedObjectsOnly)
{
    EXPECT_EQ(publisher().unwrapObject("object"), &object);
    // Checked before the failing lookups, so that the warnings below belong to them alone.
    EXPECT_TRUE(log.warnings().empty());
    EXPECT_EQ(publisher().unwrapObject("missing"), nullptr);
    EXPECT_EQ(publisher().unwrapObject(""), nullptr);
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{noWrappedObject("missing"), noWrappedObject("")}));
}

} // namespace
