// Standard C++ types and described structs through the channel: what a
// client receives from a host method (C++ to JSON) and what a host method
// receives from a client (JSON to C++), nested two levels, failures included.
#include "channel/orvparlon.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/standardtypesobjects.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sends JSON text through a channel to one registered host and checks both directions of the
// conversion. A test passes method and argument text to call, then compares the returned JSON, or
// looks at what the host recorded in received and calls. References to objects get their ids at
// run time, so withObjectsNamed replaces them by class names in results and referenceTo builds
// them for arguments. The captured log is part of the result: successful conversions must leave it
// empty, failed ones must leave the text that inCallOf composes.
class StandardTypesTest : public ::testing::Test
{
protected:
    // The id "types" is the one that call uses and that the hand-written messages of the property
    // and signal test name as their object.
    StandardTypesTest() { harness.channel.registerObject("types", &host); }

    // The method name is put in quotes because invoke takes it as JSON text. The arguments are the
    // text of a JSON array with one element per parameter, so a single list argument needs two
    // pairs of brackets: "[[1,2]]" passes one argument, [1,2].
    OrvJsonValue call(const char *method, const char *args = "[]")
    {
        return harness.invoke("types", (std::string("\"") + method + "\"").c_str(), args);
    }

    // The compact text of a value with each object reference replaced by
    // <Class> of the object it resolves to.
    std::string shown(const OrvJsonValue &value) { return compact(withObjectsNamed(value)); }
    // Rebuilds the value from the leaves up: arrays and plain objects are copied element by
    // element through this same method, and scalars come back as they are. A reference at any
    // depth therefore ends up as a string, so a list with a counter and a null becomes
    // ["<TestCounter>",null].
    OrvJsonValue withObjectsNamed(const OrvJsonValue &value)
    {
        if (value.isArray()) {
            OrvJsonArray out;
            for (const OrvJsonValue &element : value.toArray())
                out.append(withObjectsNamed(element));
            return out;
        }
        if (!value.isObject())
            return value;
        const OrvJsonObject object = value.toObject();
        // The marker has to be tested before the members are copied, or the id, which the expected
        // texts cannot know, would show up in the result. Structs and maps lack the marker and go
        // on to the copy below.
        if (object.value("__OrvObject*__").toBool()) {
            OrvObject *resolved = harness.publisher().unwrapObject(object.value("id").toString());
            return OrvJsonValue(OrvString("<") + OrvString(resolved ? resolved->metaObject()->className() : "none")
                                + OrvString(">"));
        }
        OrvJsonObject out;
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), withObjectsNamed(it.value()));
        return out;
    }
    // A reference to an object the client knows, as the client sends it.
    std::string referenceTo(OrvObject *object)
    {
        // Wrapping the object for the harness transport yields the id under which the publisher
        // knows it. The text sent back keeps just the marker and that id, in compact form and in
        // this order, which the shared pointer test relies on when it compares warning texts.
        const OrvJsonObject reference =
            harness.publisher().wrapResult(OrvVariant(object), &harness.transport, OrvString()).toObject();
        return R"({"__OrvObject*__":true,"id":")" + reference.value("id").toString().toStdString() + R"("})";
    }

    // A conversion warning as a call of `method` (its one-argument form) logs
    // it: the names of the argument, the method and the object in place of
    // the closing " .".
    std::string inCallOf(const char *method, const std::string &warning) const
    {
        // The signature is looked up in the meta object so that the tables need not spell it out.
        // The first method with this name and one parameter wins, so the helper suits names
        // without several one-argument overloads.
        const OrvMetaObject *metaObject = host.metaObject();
        for (int i = 0; i < metaObject->methodCount(); ++i) {
            const OrvMetaMethod candidate = metaObject->method(i);
            if (candidate.name() == method && candidate.parameterCount() == 1) {
                // Cutting two characters removes the closing " .". A text ending in "type
                // std::vector<int> ." becomes "type std::vector<int> in argument 0 of method ...",
                // followed by the signature and the printed host.
                return warning.substr(0, warning.size() - 2) + " in argument 0 of method \""
                       + candidate.methodSignature().toStdString() + "\" on object " + printed(&host);
            }
        }
        // Without a matching method the warning stays as it was, and the caller's comparison then
        // fails on the missing tail.
        return warning;
    }

    // The order of these three members matters. The log is built first and destroyed last, so it
    // covers the set-up and the tear-down of the others. The harness goes before the host, so the
    // channel is gone by the time its registered object is destroyed.
    LogCapture log;
    StandardTypesHost host;
    ChannelHarness harness;
};

// Calls host methods without arguments and compares the compact text of the result. Object
// references have already become quoted class names by then, which is why those rows expect a JSON
// string.
TEST_F(StandardTypesTest, ResultsReachTheClientAsTheirJsonForm)
{
    // The universal character name in the first row stands in an ordinary literal, so the compiler
    // turns it into the letter itself and the result must contain that letter, not an escape. The
    // shape rows expect members in alphabetical order, with an unset center written as null and
    // empty containers kept as {} and [].
    const struct
    {
        const char *method;
        const char *json;
    } cases[] = {
        {"text", "\"h\u00e9llo\""},
        {"textView", "\"view\""},
        {"grid", R"([["a","b"],[]])"},
        {"triple", "[1.5,2,-3]"},
        {"maybeEmpty", "null"},
        {"maybeList", "[1,2]"},
        {"counts", R"({"a":1,"b":2})"},
        {"lists", R"({"k":[7,8]})"},
        {"pairOf", R"([1,"one"])"},
        {"tupleOf", "[true,0.25,null]"},
        {"timeout", "2000"},
        {"shapes",
         R"([{"center":{"x":1,"y":1},"marks":{"corner":{"x":2,"y":2}},"name":"square","points":[{"x":0,"y":0},{"x":0,"y":1}]},)"
         R"({"center":null,"marks":{},"name":"unnamed","points":[]}])"},
        {"counter", "\"<TestCounter>\""},
        {"counters", R"(["<TestCounter>",null])"},
        {"sharedCounter", "\"<SharedCounter>\""},
        {"ownedCounter", "\"<TestCounter>\""},
        {"noCounter", "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(shown(call(c.method)), c.json);
    }
    // Checked once after the loop, so a warning from any of the calls fails the test.
    EXPECT_EQ(log.warnings(), std::vector<std::string>());
    // Handed over by its std::unique_ptr, published without owner.
    ASSERT_NE(host.lastOwned, nullptr);
    // The fatal check before this line ends the test on a null pointer, since the following lines
    // dereference it.
    EXPECT_EQ(host.lastOwned->parent(), nullptr);
    // With no parent to delete it, the counter is deleted here, after its last use and while the
    // channel that published it still exists.
    delete host.lastOwned;
}

// Each type scores as the JSON kind it reads from, its elements' worst
// score when the kind fits: overloads of one name are told apart by it.
TEST_F(StandardTypesTest, ScoresAreThoseOfTheJsonKinds)
{
    // A lower score is a better fit and 10000 means that the value cannot be used. A container
    // takes the highest score among its elements: [1,"s"] as a pair gives 6 for the number read as
    // int and 0 for the string, so 6 in total.
    OrvMetaObjectPublisher &publisher = harness.publisher();
    // Kept in a named string because the table stores its c_str() pointer, which must stay valid
    // until the loop has run.
    const std::string shared = referenceTo(host.m_shared.get());
    // An empty list or object has no element to worsen it and scores 0. A wrong element count,
    // such as two numbers for an array of three, scores 10000. Scoring looks at the JSON kind and
    // not at the number itself, so 2.7 scores as an int just as 2 does. A member the struct does
    // not have, here z, leaves the score alone.
    const struct
    {
        const char *json;
        OrvMetaType type;
        int score;
    } cases[] = {
        {"[1,2]", OrvMetaType::fromType<std::vector<int>>(), 6},
        {"[1,2.7]", OrvMetaType::fromType<std::vector<int>>(), 6},
        {"[]", OrvMetaType::fromType<std::vector<int>>(), 0},
        {"[\"1\"]", OrvMetaType::fromType<std::vector<int>>(), 100},
        {"[{}]", OrvMetaType::fromType<std::vector<int>>(), 10000},
        {"{}", OrvMetaType::fromType<std::vector<int>>(), 10000},
        {"[1,2]", OrvMetaType::fromType<std::vector<double>>(), 2},
        {"[1,2]", OrvMetaType::fromType<std::array<double, 3>>(), 10000},
        {"[[\"a\"],[]]", OrvMetaType::fromType<std::vector<std::vector<std::string>>>(), 0},
        {"\"x\"", OrvMetaType::fromType<std::string>(), 0},
        {"5", OrvMetaType::fromType<std::string>(), 100},
        {"null", OrvMetaType::fromType<std::optional<int>>(), 0},
        {"5", OrvMetaType::fromType<std::optional<int>>(), 6},
        {R"({"a":1,"b":2.5})", OrvMetaType::fromType<std::map<std::string, int>>(), 6},
        {R"([1,"s"])", OrvMetaType::fromType<std::pair<int, std::string>>(), 6},
        {"[1]", OrvMetaType::fromType<std::pair<int, std::string>>(), 10000},
        {"1500", OrvMetaType::fromType<std::chrono::milliseconds>(), 2},
        {R"({"x":1,"z":"ignored"})", OrvMetaType::fromType<Point>(), 6},
        {"{}", OrvMetaType::fromType<Point>(), 0},
        {"[1,2]", OrvMetaType::fromType<Point>(), 10000},
        {R"({"points":[{"x":[]}]})", OrvMetaType::fromType<Shape>(), 10000},
        {shared.c_str(), OrvMetaType::fromType<std::shared_ptr<SharedCounter>>(), 0},
        {"null", OrvMetaType::fromType<std::vector<TestCounter *>>(), 10000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type.name()) + " " + c.json);
        EXPECT_EQ(publisher.conversionScore(jsonValue(c.json), c.type.id()), c.score);
    }

    // The same method name is called with a list of numbers, a list of strings and an object. Each
    // must give a different result, which shows that the scores lead to different overloads.
    EXPECT_EQ(compact(call("pick", "[[1,2]]")), "1");
    EXPECT_EQ(compact(call("pick", R"([["a"]])")), "2");
    EXPECT_EQ(compact(call("pick", R"([{"x":1}])")), "3");
    EXPECT_EQ(log.warnings(), std::vector<std::string>());
}

// Sends JSON arguments and compares the variant the host stored with one built from the expected
// C++ value. The type has to match as well as the content, so a list that arrived as a generic
// variant list would not pass.
TEST_F(StandardTypesTest, ArgumentsReachTheHostAsTheirCppValues)
{
    using namespace std::chrono_literals;
    // The center is left unset on purpose. The echoShape row sends it as null and the echoShapes
    // row omits it, and both must produce this same value.
    Shape square;
    square.name = "sq";
    square.points = {{1, 2}};
    square.marks = {{"m", {3, 4}}};
    Shape defaults; // every member missing
    // Durations travel as milliseconds: 1500 rounds to 2 whole seconds, and 250 becomes 0.25 for a
    // duration counted in fractional seconds. Missing members take their defaults, so {"y":2}
    // gives Point{0, 2}, and the unknown z is dropped. The bytes 0 and 255 are the two ends of
    // their range. In the raw strings the backslash escape reaches the JSON parser unchanged,
    // unlike in an ordinary literal.
    const struct
    {
        const char *method;
        const char *args;
        OrvVariant expected;
    } cases[] = {
        {"echoText", R"(["h\u00e9"])", OrvVariant::fromValue(std::string("h\u00e9"))},
        {"echoInts", "[[1,-2,3]]", OrvVariant::fromValue(std::vector<int>{1, -2, 3})},
        {"echoInts", "[[]]", OrvVariant::fromValue(std::vector<int>{})},
        {"echoGrid", R"([[["a"],[],["b","c"]]])",
         OrvVariant::fromValue(std::vector<std::vector<std::string>>{{"a"}, {}, {"b", "c"}})},
        {"echoBytes", "[[0,255]]", OrvVariant::fromValue(std::vector<unsigned char>{0, 255})},
        {"echoTriple", "[[1,2.5,3]]", OrvVariant::fromValue(std::array<double, 3>{1, 2.5, 3})},
        {"echoMaybe", "[null]", OrvVariant::fromValue(std::optional<int>())},
        {"echoMaybe", "[4]", OrvVariant::fromValue(std::optional<int>(4))},
        {"echoMaybeList", "[[5,6]]", OrvVariant::fromValue(std::optional<std::vector<int>>(std::vector<int>{5, 6}))},
        {"echoCounts", R"([{"x":1,"y":2}])", OrvVariant::fromValue(std::map<std::string, int>{{"x", 1}, {"y", 2}})},
        {"echoLists", R"([{"k":[1],"l":[]}])",
         OrvVariant::fromValue(std::unordered_map<std::string, std::vector<int>>{{"k", {1}}, {"l", {}}})},
        {"echoShorts", R"([{"a":null,"b":-7}])",
         OrvVariant::fromValue(
             OrvMap<OrvString, std::optional<short>>{{OrvString("a"), std::nullopt}, {OrvString("b"), short(-7)}})},
        {"echoPair", R"([[2,"two"]])", OrvVariant::fromValue(std::pair<int, std::string>{2, "two"})},
        {"echoTuple", R"([[false,1.5,"s"]])",
         OrvVariant::fromValue(std::tuple<bool, double, std::optional<std::string>>{false, 1.5, "s"})},
        {"echoMilliseconds", "[1500]", OrvVariant::fromValue(1500ms)},
        {"echoSeconds", "[1500]", OrvVariant::fromValue(2s)},
        {"echoDuration", "[250]", OrvVariant::fromValue(std::chrono::duration<double>(0.25))},
        {"echoPoint", R"([{"x":1,"y":2,"z":3}])", OrvVariant::fromValue(Point{1, 2})},
        {"echoPoint", R"([{"y":2}])", OrvVariant::fromValue(Point{0, 2})},
        {"echoShape", R"([{"name":"sq","points":[{"x":1,"y":2}],"center":null,"marks":{"m":{"x":3,"y":4}}}])",
         OrvVariant::fromValue(square)},
        {"echoShape", "[{}]", OrvVariant::fromValue(defaults)},
        {"echoTree", R"([{"label":"root","children":[{"label":"leaf"},{"children":[{}]}]}])",
         OrvVariant::fromValue(Tree{"root", {Tree{"leaf", {}}, Tree{"", {Tree{}}}}})},
        {"echoShapes", R"([[{},{"name":"sq","points":[{"x":1,"y":2}],"marks":{"m":{"x":3,"y":4}}}]])",
         OrvVariant::fromValue(std::vector<Shape>{defaults, square})},
        {"echoStrings", R"([["a","b"]])", OrvVariant::fromValue(OrvList<OrvString>{OrvString("a"), OrvString("b")})},
        // Nested with the types that converted before.
        {"echoLevels", "[[2,1]]",
         OrvVariant::fromValue(
             std::vector<StandardTypesHost::Level>{StandardTypesHost::Level::High, StandardTypesHost::Level::Low})},
        {"echoVariantMaps", R"([[{"a":[1,"x"]},{}]])",
         OrvVariant::fromValue(std::vector<OrvVariantMap>{
             {{OrvString("a"), OrvVariant(OrvVariantList{OrvVariant(1.0), OrvVariant("x")})}}, {}})},
        {"echoJsonValues", R"([{"j":{"k":[true]},"n":null}])",
         OrvVariant::fromValue(std::map<std::string, OrvJsonValue>{{"j", jsonValue(R"({"k":[true]})")},
                                                                   {"n", OrvJsonValue(OrvJsonValue::Null)}})},
        {"echoMaybeVariant", "[7]", OrvVariant::fromValue(std::optional<OrvVariant>(OrvVariant(7.0)))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.args);
        const int before = host.calls;
        call(c.method, c.args);
        // A fatal check, because after a call that never reached the host, received would still
        // hold the value of the previous row and the comparisons below would be about the wrong
        // call.
        ASSERT_EQ(host.calls, before + 1);
        // Comparing the names first gives a readable failure with both types, where the variant
        // comparison below can only report false. Wrapping one side in std::string makes this a
        // comparison of text, not of pointers.
        EXPECT_EQ(host.received.typeName(), std::string(c.expected.typeName()));
        EXPECT_TRUE(host.received == c.expected);
    }
    EXPECT_EQ(log.warnings(), std::vector<std::string>());
}

// References nested in lists and maps have to be resolved during the conversion of the container.
// Each expected variant holds the very pointer that referenceTo wrapped, so equality means
// identity of the object, not a copy.
TEST_F(StandardTypesTest, ObjectsInsideArgumentsResolveToTheirObjects)
{
    const std::string counter = referenceTo(host.m_counter);
    // A null inside a list of object pointers is a valid element and arrives as nullptr, although
    // null in place of the whole list scores as unusable.
    call("echoCounters", ("[[" + counter + ",null]]").c_str());
    EXPECT_TRUE(host.received == OrvVariant::fromValue(std::vector<TestCounter *>{host.m_counter, nullptr}));

    // Inside the variant maps of a vector, a marked reference is the object, as in a variant map.
    call("echoVariantMaps", ("[[{\"c\":" + counter + "}]]").c_str());
    EXPECT_TRUE(host.received
                == OrvVariant::fromValue(std::vector<OrvVariantMap>{{{OrvString("c"), OrvVariant(host.m_counter)}}}))
        << host.received.toJsonValue().toString().toStdString();

    // A shared pointer comes back from an object a shared pointer owns.
    const std::string shared = referenceTo(host.m_shared.get());
    // The client sends the same kind of reference as for a plain pointer. Equality with m_shared
    // shows that the argument points to the object the host already shares.
    call("echoShared", ("[" + shared + "]").c_str());
    EXPECT_TRUE(host.received == OrvVariant::fromValue(host.m_shared));
    EXPECT_EQ(log.warnings(), std::vector<std::string>());
}

TEST_F(StandardTypesTest, ASharedPointerComesOnlyFromAnObjectASharedPointerOwns)
{
    // Lives on the stack, so no shared pointer owns it although its class is the right one.
    // Handing out a new shared pointer to it would end in a second destruction, hence the refusal.
    SharedCounter unowned;
    // The strings are built at run time because they contain ids. Each object is wrapped twice,
    // once for the reference and once for the warning, and the comparison holds because both calls
    // give the same id.
    const struct
    {
        std::string reference;
        std::string warning;
    } cases[] = {
        {referenceTo(&unowned), "Could not convert argument OrvJsonValue(object, " + referenceTo(&unowned)
                                    + ") to target type std::shared_ptr<SharedCounter> ."},
        {referenceTo(host.m_counter), "Could not convert argument OrvJsonValue(object, " + referenceTo(host.m_counter)
                                          + ") to target type std::shared_ptr<SharedCounter> ."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reference);
        // Clearing per row lets the comparison below demand exactly one warning, the one of this
        // call.
        log.clear();
        EXPECT_TRUE(call("echoShared", ("[" + c.reference + "]").c_str()).isNull());
        // The fixture is new for each test, so zero means that neither refused call has reached
        // the host.
        EXPECT_EQ(host.calls, 0);
        EXPECT_EQ(log.warnings(), std::vector<std::string>{inCallOf("echoShared", c.warning)});
    }
}

// Covers the ways a value travels other than as a plain result or argument: in the description of
// an object, in a property write, as a signal argument and as the result of later.
TEST_F(StandardTypesTest, PropertiesSignalsAndFuturesCarryThemToo)
{
    const std::string squareJson = R"({"center":{"x":1,"y":1},"marks":{"corner":{"x":2,"y":2}},"name":"square",)"
                                   R"("points":[{"x":0,"y":0},{"x":0,"y":1}]})";
    // The answer to this message describes the published objects by id. In a property row, element
    // 0 is the property index and element 3 its current value, and the loop below relies on these
    // positions.
    harness.transport.deliver(R"({"type":3,"id":0})");
    const OrvJsonValue description = harness.transport.lastResponse().value("data").toObject().value("types");
    const int shapeIndex = host.metaObject()->indexOfProperty("shape");
    // Records that the row was found, since a loop that matches nothing would otherwise pass
    // without comparing anything.
    bool found = false;
    for (const OrvJsonValue &property : description.toObject().value("properties").toArray()) {
        if (property.toArray().at(0).toInt(-1) == shapeIndex) {
            EXPECT_EQ(compact(property.toArray().at(3)), squareJson);
            found = true;
        }
    }
    EXPECT_TRUE(found);

    // The written value replaces the whole property. Members left out take their defaults and do
    // not keep the old ones, so the point {"x":3} becomes {3, 0} and the center of the square is
    // gone.
    const std::string write = R"({"type":9,"object":"types","property":)" + std::to_string(shapeIndex)
                              + R"(,"value":{"name":"line","points":[{"x":3}]}})";
    harness.transport.deliver(write.c_str());
    Shape line;
    line.name = "line";
    line.points = {{3, 0}};
    EXPECT_TRUE(host.shape() == line);

    // The lookup needs the full signature with its parameter type. The fatal check keeps an
    // unknown signal's negative index out of the subscription message.
    const int signalIndex = host.metaObject()->indexOfSignal("labelsChanged(std::vector<std::string>)");
    ASSERT_GE(signalIndex, 0);
    harness.transport.deliver((R"({"type":7,"object":"types","signal":)" + std::to_string(signalIndex) + "}").c_str());
    // Drops what earlier steps sent, so that the count below covers the emission alone.
    harness.transport.clear();
    host.labelsChanged({"x", "y"});
    const std::vector<OrvJsonObject> signalMessages = harness.transport.messagesOfType(1);
    ASSERT_EQ(signalMessages.size(), 1u);
    // args is the list of signal arguments, so a single argument that is itself a list appears
    // with two pairs of brackets.
    EXPECT_EQ(compact(signalMessages.front().value("args")), R"([["x","y"]])");

    // The response has to bring the value itself, here a struct inside a map, converted like a
    // direct result.
    EXPECT_EQ(compact(call("later")), R"({"p":{"x":5,"y":6}})");
    EXPECT_EQ(log.warnings(), std::vector<std::string>());
}

// A refused argument has three visible effects, checked together: the result is null, the host's
// call count stays the same and the first warning names the value, the target type and the place.
TEST_F(StandardTypesTest, AValueThatDoesNotFitFailsTheCallWithTheConversionWarning)
{
    // The texts keep their closing " ." because inCallOf cuts it off. Several rows fail on range,
    // not on kind: 3000000000 is above the largest int, 2147483647, 256 and -1 lie outside a byte,
    // 40000 is above 32767 for a short and 1e39 exceeds a float. 1e400 is too large for a double
    // as well and is printed as null. The warning shows the whole argument even when the misfit is
    // deep inside it.
    const struct
    {
        const char *method;
        const char *args;
        const char *warning;
    } cases[] = {
        {"echoInts", R"([[1,"x"]])",
         R"(Could not convert argument OrvJsonValue(array, [1,"x"]) to target type std::vector<int> .)"},
        {"echoInts", "[[1,3000000000]]",
         "Could not convert argument OrvJsonValue(array, [1,3000000000]) to target type std::vector<int> ."},
        {"echoInts", "[{}]", "Could not convert argument OrvJsonValue(object, {}) to target type std::vector<int> ."},
        {"echoBytes", "[[256]]",
         "Could not convert argument OrvJsonValue(array, [256]) to target type std::vector<unsigned char> ."},
        {"echoBytes", "[[-1]]",
         "Could not convert argument OrvJsonValue(array, [-1]) to target type std::vector<unsigned char> ."},
        {"echoDoubles", "[[1,1e400]]",
         "Could not convert argument OrvJsonValue(array, [1,null]) to target type std::vector<double> ."},
        {"echoDouble", "[1e400]", "Could not convert argument OrvJsonValue(number, null) to target type double ."},
        {"echoDouble", "[-1e400]", "Could not convert argument OrvJsonValue(number, null) to target type double ."},
        {"echoLevels", "[[1,3]]",
         "Could not convert argument OrvJsonValue(array, [1,3]) to target type std::vector<StandardTypesHost::Level> ."},
        {"echoFloat", "[1e39]", "Could not convert argument OrvJsonValue(number, 1e+39) to target type float ."},
        {"echoTriple", "[[1,2]]",
         "Could not convert argument OrvJsonValue(array, [1,2]) to target type std::array<double, 3> ."},
        {"echoTriple", "[[1,2,3,4]]",
         "Could not convert argument OrvJsonValue(array, [1,2,3,4]) to target type std::array<double, 3> ."},
        {"echoGrid", R"([[["a"],"b"]])",
         R"(Could not convert argument OrvJsonValue(array, [["a"],"b"]) to target type std::vector<std::vector<std::string>> .)"},
        {"echoMaybe", R"(["x"])",
         R"(Could not convert argument OrvJsonValue(string, "x") to target type std::optional<int> .)"},
        {"echoCounts", R"([{"a":"x"}])",
         R"(Could not convert argument OrvJsonValue(object, {"a":"x"}) to target type std::map<std::string, int> .)"},
        {"echoCounts", "[[1]]",
         "Could not convert argument OrvJsonValue(array, [1]) to target type std::map<std::string, int> ."},
        {"echoShorts", R"([{"a":40000}])",
         R"(Could not convert argument OrvJsonValue(object, {"a":40000}) to target type std::map<OrvString, std::optional<short>> .)"},
        {"echoPair", "[[1]]",
         "Could not convert argument OrvJsonValue(array, [1]) to target type std::pair<int, std::string> ."},
        {"echoTuple", R"([[true,1,"s",4]])",
         R"(Could not convert argument OrvJsonValue(array, [true,1,"s",4]) to target type std::tuple<bool, double, std::optional<std::string>> .)"},
        {"echoText", "[[1]]", "Could not convert argument OrvJsonValue(array, [1]) to target type std::string ."},
        {"echoMilliseconds", "[1e300]",
         "Could not convert argument OrvJsonValue(number, 1e+300) to target type std::chrono::milliseconds ."},
        {"echoMilliseconds", R"(["soon"])",
         R"(Could not convert argument OrvJsonValue(string, "soon") to target type std::chrono::milliseconds .)"},
        {"echoPoint", R"([{"x":"a"}])",
         R"(Could not convert argument OrvJsonValue(object, {"x":"a"}) to target type Point .)"},
        {"echoPoint", "[[1,2]]", "Could not convert argument OrvJsonValue(array, [1,2]) to target type Point ."},
        {"echoShape", R"([{"points":[1]}])",
         R"(Could not convert argument OrvJsonValue(object, {"points":[1]}) to target type Shape .)"},
        {"echoTree", R"([{"children":[{"children":[{"label":5}]},{"children":"none"}]}])",
         R"(Could not convert argument OrvJsonValue(object, {"children":[{"children":[{"label":5}]},{"children":"none"}]}) to target type Tree .)"},
        {"echoShapes", R"([[{"center":{"x":[]}}]])",
         R"(Could not convert argument OrvJsonValue(array, [{"center":{"x":[]}}]) to target type std::vector<Shape> .)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.args);
        log.clear();
        const int before = host.calls;
        EXPECT_TRUE(call(c.method, c.args).isNull());
        // An unchanged count also rules out that the method ran with a default value in place of
        // the argument.
        EXPECT_EQ(host.calls, before) << "a method never receives a value of another type";
        // Fatal, because front() on an empty list is undefined. Later warnings of the same call,
        // if there are some, are not compared.
        ASSERT_FALSE(log.warnings().empty());
        EXPECT_EQ(log.warnings().front(), inCallOf(c.method, c.warning));
    }
}

} // namespace
