// Method invocation for clients: choosing the overload, converting the
// arguments, refusing what may not be called, and property writes.
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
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

using Calls = std::vector<std::string>;

// Each test starts with a new channel and three objects registered under the ids "object",
// "counter" and "taker". Requests address objects by these ids, so a test that looks at the result
// reads the C++ object directly: `object` records its calls as text, `taker` keeps a call count
// and the last argument it got.
class InvocationTest : public ::testing::Test
{
protected:
    // Registration happens in the body, when the harness and the three objects have all been
    // constructed.
    InvocationTest()
    {
        harness.channel.registerObject("object", &object);
        harness.channel.registerObject("counter", &counter);
        harness.channel.registerObject("taker", &taker);
    }

    OrvMetaObjectPublisher &publisher() { return harness.publisher(); }
    // `method` and `args` are JSON text. A method index is passed bare, as "13", while a name must
    // bring its own quotes, as R"("resize")"; without them the text would not be a JSON string.
    OrvJsonValue invoke(const char *method, const char *args) { return harness.invoke("object", method, args); }
    // The warning text as the logger prints it, pieces joined by blanks.
    std::string on(const std::string &text) const { return text + " " + printed(&object) + " ."; }
    // The warnings with "{object}" standing for the logger's form of the object.
    std::vector<std::string> named(std::vector<std::string> warnings) const
    {
        // `warnings` is a copy, so the caller's table keeps its placeholders. Just the first
        // placeholder in a warning is replaced, and entries without one pass through unchanged.
        for (std::string &warning : warnings) {
            // The 8 in the replace call is the length of "{object}"; the two must change together.
            if (const auto at = warning.find("{object}"); at != std::string::npos)
                warning.replace(at, 8, printed(&object));
        }
        return warnings;
    }

    // Members are destroyed in reverse order, so the registered objects go first, while the
    // channel still exists, and the log goes last and can still capture what the others print on
    // their way out. Keep this order.
    LogCapture log;
    ChannelHarness harness;
    TestObject object;
    TestCounter counter;
    ObjectTaker taker;
};

// Adds the quotes but escapes nothing, so `text` must hold no quotes or backslashes. The result
// serves both as a JSON method name in a request and as the name's form in a logged warning.
std::string quoted(const char *text) { return std::string("\"") + text + "\""; }

// ---------------------------------------------------------------------------
// Overloads by name

TEST_F(InvocationTest, CallByNameChoosesTheBestFittingOverload)
{
    // The raw string needs the "_" delimiter because the text itself contains )" after "int",
    // which would end a plain raw string early.
    const std::string ambiguity = R"_(Ambiguous overloads for method "resize". Choosing "resize(int)")_";
    struct Case
    {
        const char *args;
        // The single call that `object` must have recorded, with the argument as it arrived after
        // conversion.
        const char *call;
        bool ambiguous;
    } cases[] = {
        {"[2]", "resize(double):2", false}, // badness 2 against 6
        {"[2.5]", "resize(double):2.5", false},
        {"[true]", "resize(int):1", true}, // 100 for both: the first is taken
        {R"(["3"])", "resize(int):3", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Calls and warnings are compared as whole lists, so what the previous case left must be
        // gone before this one runs.
        object.clearCalls();
        log.clear();
        EXPECT_TRUE(invoke(R"("resize")", c.args).isNull());
        EXPECT_EQ(object.calls(), Calls{c.call});
        EXPECT_EQ(log.warnings(), c.ambiguous ? std::vector<std::string>{ambiguity} : std::vector<std::string>{});
    }
    // Rebuilds the expected text from the warning constants, so the literal used in the loop
    // cannot drift from what the publisher's constants say.
    EXPECT_EQ(std::string(W::ambiguousOverloads) + "\"resize\"" + W::ambiguousChoosing + "\"resize(int)\"", ambiguity);
}

TEST_F(InvocationTest, CallByNameWithoutCandidateAnswersNull)
{
    // `count` is the number of arguments the request gave, which the warning repeats; it is not a
    // number that some overload expects.
    struct Case
    {
        const char *name;
        const char *args;
        int count;
    } cases[] = {
        {"resize", "[]", 0},
        {"resize", "[1,2]", 2},
        {"nosuch", "[]", 0},
        {"reset", "[]", 0},                // the reset without parameters is private
        {"valuesChanged", "[1,\"a\"]", 2}, // a signal is never a candidate
        {"Resize", "[1]", 1},              // names match byte for byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_TRUE(invoke(quoted(c.name).c_str(), c.args).isNull());
        EXPECT_EQ(log.warnings(),
                  std::vector<std::string>{on(std::string(W::noCandidates) + " " + quoted(c.name) + " with "
                                              + std::to_string(c.count) + " arguments on object")});
    }
    // The calls are not cleared between the cases, so this one check covers all of them.
    EXPECT_TRUE(object.calls().empty());
}

// The score of a method is the sum over its arguments, and a lower sum is a better fit. For
// add(int,int), [1,2] gives 6 + 6 = 12, while ["1",2] gives 100 + 6 = 106 because a string in
// place of an int costs 100. Without arguments the sum is 0. These are the numbers behind the
// choices in CallByNameChoosesTheBestFittingOverload.
TEST_F(InvocationTest, OverloadBadnessAddsTheArgumentScores)
{
    const OrvMetaObject *metaObject = object.metaObject();
    struct Case
    {
        // Position in the class's meta object. Adding or reordering methods in TestObject shifts
        // these numbers, here and in the tests that call by index.
        int method;
        const char *args;
        int badness;
    } cases[] = {
        {13, "[2]", 6},        {14, "[2]", 2},  {15, "[1,2]", 12}, {15, R"(["1",2])", 106},
        {23, R"([1,"a"])", 6}, {16, "[{}]", 1}, {17, "[]", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(metaObject->method(c.method).methodSignature().toStdString() + " " + c.args);
        EXPECT_EQ(publisher().methodOverloadBadness(metaObject->method(c.method), jsonValue(c.args).toArray()),
                  c.badness);
    }
}

// ---------------------------------------------------------------------------
// Calls by index and what is refused

TEST_F(InvocationTest, UnknownMethodIndexAnswersNull)
{
    // `index` is what the warning reports. A whole number is reported as given, even when out of
    // range; a fraction, a boolean, null or an array is reported as -1, so [13] does not reach
    // method 13.
    struct Case
    {
        const char *method;
        int index;
    } cases[] = {
        {"-1", -1}, {"25", 25}, {"1000", 1000}, {"7.5", -1}, {"true", -1}, {"null", -1}, {"[13]", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        log.clear();
        EXPECT_TRUE(invoke(c.method, "[1]").isNull());
        EXPECT_EQ(log.warnings(), std::vector<std::string>{on(std::string(W::unknownMethodIndex) + " "
                                                              + std::to_string(c.index) + " on object")});
    }
    EXPECT_TRUE(object.calls().empty());
}

// An index can point at methods that a lookup by name passes over, so the refusal has a warning of
// its own here. The private reset, for example, is "non public" by index 5 but has "no candidates"
// when called by name with no arguments.
TEST_F(InvocationTest, NonPublicMethodsAndSignalsAreNotInvoked)
{
    struct Case
    {
        int index;
        const char *name;
    } cases[] = {
        {5, "reset"}, // private slot
        {6, "protectedSignal"}, {7, "privateSignal"}, {4, "countChanged"}, {22, "valuesChanged"}, {0, "destroyed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_TRUE(invoke(std::to_string(c.index).c_str(), "[]").isNull());
        EXPECT_EQ(log.warnings(),
                  std::vector<std::string>{on(std::string(W::nonPublicMethod) + " " + quoted(c.name) + " on object")});
    }
    EXPECT_TRUE(object.calls().empty());
}

TEST_F(InvocationTest, InvalidMethodIsRefused)
{
    // A default-constructed OrvMetaMethod stands for no method. It is handed straight to the
    // publisher because a request carries an index or a name, not a method.
    EXPECT_TRUE(publisher().invokeMethod(&object, OrvMetaMethod(), OrvJsonArray()).toJsonValue().isNull());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{on(std::string(W::invalidMethod))});
}

// Surplus arguments are dropped only when the method is given by index. By name, the argument
// count takes part in the choice, so three arguments for "add" find no candidate and nothing is
// called.
TEST_F(InvocationTest, ExtraArgumentsAreIgnoredWithWarning)
{
    struct Case
    {
        const char *method;
        const char *args;
        // Null marks the case in which no call takes place; `given`, `taken` and `call` are then
        // unused.
        const char *name;
        int given;
        int taken;
        const char *call;
        const char *result;
    } cases[] = {
        {"17", "[1,2]", "touch", 2, 0, "touch()", "null"},
        {"15", "[1,2,3]", "add", 3, 2, "add(int,int):1,2", "3"},
        {R"("add")", "[1,2,3]", nullptr, 0, 0, nullptr, "null"}, // by name: no candidate takes three
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + c.args);
        object.clearCalls();
        log.clear();
        EXPECT_EQ(compact(invoke(c.method, c.args)), c.result);
        if (!c.name) {
            EXPECT_TRUE(object.calls().empty());
            // The warning for a name without candidate is checked in
            // CallByNameWithoutCandidateAnswersNull.
            continue;
        }
        EXPECT_EQ(object.calls(), Calls{c.call});
        EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                      std::string(W::additionalArguments) + " " + quoted(c.name) + " on object "
                                      + printed(&object) + " : " + std::to_string(c.given)
                                      + " arguments given, but method only takes " + std::to_string(c.taken) + " ."});
    }
}

// Each missing argument is filled with the default of its type and warned about, but the call
// still goes ahead: add with [4] becomes 4 + 0 = 4 with one warning, and with [] it becomes 0 + 0
// = 0 with two. The cases call by index, since by name a call with too few arguments would not
// find the method.
TEST_F(InvocationTest, MissingArgumentsAreDefaultValuesOfTheDeclaredType)
{
    struct Case
    {
        const char *method;
        const char *args;
        const char *call;
        const char *result;
        // One entry per missing argument, in argument order; `named` puts in the printed object
        // before the comparison.
        std::vector<std::string> warnings;
    } cases[] = {
        {"15",
         "[4]",
         "add(int,int):4,0",
         "4",
         {"Could not convert argument OrvJsonValue(undefined) to target type int"
          " in argument 1 of method \"add(int,int)\" on object {object}"}},
        {"15",
         "[]",
         "add(int,int):0,0",
         "0",
         {"Could not convert argument OrvJsonValue(undefined) to target type int"
          " in argument 0 of method \"add(int,int)\" on object {object}",
          "Could not convert argument OrvJsonValue(undefined) to target type int"
          " in argument 1 of method \"add(int,int)\" on object {object}"}},
        {"23",
         "[7]",
         "setValues(int,OrvString):7,",
         "null",
         {"Could not convert argument OrvJsonValue(undefined) to target type OrvString"
          " in argument 1 of method \"setValues(int,OrvString)\" on object {object}"}},
        // An OrvVariant parameter receives an invalid variant, which is of its type.
        {"18", "[]", "setVariant(OrvVariant):invalid", "null", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + c.args);
        object.clearCalls();
        log.clear();
        EXPECT_EQ(compact(invoke(c.method, c.args)), c.result);
        EXPECT_EQ(object.calls(), Calls{c.call});
        // The list is empty for the OrvVariant case, so that case also proves that no warning is
        // given there.
        EXPECT_EQ(log.warnings(), named(c.warnings));
    }
}

// The counterpart of missing arguments: a value that is there but does not convert is never
// replaced by a default, as the method would then run with something the client did not send. This
// holds for calls by index and by name, and for null as well as for a wrong type.
TEST_F(InvocationTest, PresentArgumentThatCannotBeConvertedRefusesTheCall)
{
    struct Case
    {
        const char *method;
        const char *args;
        std::vector<std::string> warnings;
    } cases[] = {
        {"15",
         R"(["abc",1])",
         {R"(Could not convert argument OrvJsonValue(string, "abc") to target type int)"
          R"w( in argument 0 of method "add(int,int)" on object {object})w"}},
        {"15",
         "[1,[2]]",
         {"Could not convert argument OrvJsonValue(array, [2]) to target type int"
          R"w( in argument 1 of method "add(int,int)" on object {object})w"}},
        {"23",
         "[1,null]",
         {"Could not convert argument OrvJsonValue(null) to target type OrvString"
          R"w( in argument 1 of method "setValues(int,OrvString)" on object {object})w"}},
        {R"("add")",
         R"([1,{"a":1}])",
         {R"(Could not convert argument OrvJsonValue(object, {"a":1}) to target type int)"
          R"w( in argument 1 of method "add(int,int)" on object {object})w"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + c.args);
        log.clear();
        EXPECT_TRUE(invoke(c.method, c.args).isNull());
        EXPECT_EQ(log.warnings(), named(c.warnings));
    }
    // No case clears the calls, so a call made by any of them would show up here.
    EXPECT_TRUE(object.calls().empty());
}

TEST_F(InvocationTest, ObjectParameterReceivesOnlyObjectsOfItsClass)
{
    struct Case
    {
        const char *args;
        bool called;
        // The pointer expected in `lastCounter`. It is null both for a refused call and for a call
        // that received null, so it says nothing without `called`.
        TestCounter *received;
        std::vector<std::string> warnings;
    } cases[] = {
        {R"([{"id":"counter"}])", true, &counter, {}},
        {R"([{"__OrvObject*__":true,"id":"counter"}])", true, &counter, {}},
        // A registered object of another class: refused rather than handed over as a TestCounter*.
        {R"([{"id":"object"}])", false, nullptr, {}},
        // An object that is not published arrives as a null pointer, which is of the declared type.
        {R"([{"id":"gone"}])",
         true,
         nullptr,
         {R"(No wrapped object "gone")", R"(No wrapped object "gone")",
          R"(Cannot not convert non-object argument OrvJsonValue(object, {"id":"gone"}) to OrvObject*.)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Reset before each case, because a refused call leaves the fields untouched and the
        // values of the case before would be taken for its result.
        taker.calls = 0;
        taker.lastCounter = nullptr;
        log.clear();
        EXPECT_TRUE(harness.invoke("taker", R"("takeCounter")", c.args).isNull());
        // This count tells the last two cases apart: the object of another class gives 0 calls,
        // the unpublished one gives 1 call with a null pointer.
        EXPECT_EQ(taker.calls, c.called ? 1 : 0);
        EXPECT_EQ(taker.lastCounter, c.received);
        EXPECT_EQ(log.warnings(), c.warnings);
    }
}

TEST_F(InvocationTest, NullObjectArgumentIsANullPointerOfTheDeclaredClass)
{
    // Starts from a pointer that is not null, so that the null found afterwards must have been
    // written by the call.
    taker.lastCounter = &counter;
    EXPECT_TRUE(harness.invoke("taker", R"("takeCounter")", "[null]").isNull());
    EXPECT_EQ(taker.calls, 1);
    EXPECT_EQ(taker.lastCounter, nullptr);
}

// A reference given as the argument itself stands for an object, and a map parameter refuses it
// instead of receiving its "id" entry as data. Inside a map, the same reference is accepted and
// becomes an object pointer held by that entry.
TEST_F(InvocationTest, MapParameterNeverReceivesAnObject)
{
    EXPECT_TRUE(harness.invoke("taker", R"("takeMap")", R"([{"__OrvObject*__":true,"id":"counter"}])").isNull());
    EXPECT_EQ(taker.calls, 0);

    EXPECT_TRUE(
        harness.invoke("taker", R"("takeMap")", R"([{"a":1,"b":{"__OrvObject*__":true,"id":"counter"}}])").isNull());
    // Stops the test when the call did not happen, since the checks below read the map it should
    // have stored.
    ASSERT_EQ(taker.calls, 1);
    ASSERT_EQ(taker.lastMap.size(), 2u);
    EXPECT_EQ(taker.lastMap["a"].toInt(), 1);
    EXPECT_EQ(taker.lastMap["b"].value<OrvObject *>(), &counter);
}

TEST_F(InvocationTest, ParameterOfUnregisteredTypeCannotBeCalled)
{
    // The same method by index and by name. The name still finds it as a candidate, so both ways
    // end in the same refusal.
    for (const char *method : {"20", R"("takeUnregistered")"}) {
        SCOPED_TRACE(method);
        log.clear();
        EXPECT_TRUE(invoke(method, "[1]").isNull());
        // Two warnings, unlike a failed conversion to a known type, which gives one: the first
        // concerns the argument, the second the parameter whose type cannot be converted to at
        // all.
        EXPECT_EQ(log.warnings(),
                  (std::vector<std::string>{
                      "Could not convert argument OrvJsonValue(number, 1) to target type TestUnregistered"
                      " in argument 0 of method \"takeUnregistered(TestUnregistered)\" on object "
                          + printed(&object),
                      "Cannot convert formal parameter 0 from TestUnregistered in call to "
                      "\"TestObject::takeUnregistered(TestUnregistered)\""}));
    }
    EXPECT_TRUE(object.calls().empty());
}

// Conversions that succeed must also be silent, so each case expects no warning. Fractions are
// rounded, not cut off: 2.6 arrives as 3. That case uses index 13 because by name resize(double)
// would win. Options take a number as their value, but the string "5" arrives as 0, without a
// warning.
TEST_F(InvocationTest, ArgumentsArriveConvertedToTheDeclaredTypes)
{
    struct Case
    {
        const char *method;
        const char *args;
        const char *call;
    } cases[] = {
        {R"("add")", R"(["2",3.0])", "add(int,int):2,3"},
        {"13", "[2.6]", "resize(int):3"},
        {R"("setValues")", R"(["4",5])", "setValues(int,OrvString):4,5"},
        {R"("setValues")", R"([1,true])", "setValues(int,OrvString):1,true"},
        {R"("setOptionsSlot")", "[5]", "setOptionsSlot(Options):5"},
        {R"("setOptionsSlot")", R"(["5"])", "setOptionsSlot(Options):0"},
        {R"("reset")", "[9]", "reset(int):9"}, // the public overload; the private one is no candidate
        {R"("load")", "[]", "load()"},
        {R"("load")", "[4]", "load(int):4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + c.args);
        object.clearCalls();
        log.clear();
        invoke(c.method, c.args);
        EXPECT_EQ(object.calls(), Calls{c.call});
        EXPECT_TRUE(log.warnings().empty());
    }
}

// The sums show whether an argument was lost or passed twice: 1 to 15 add up to 120, and 16 more
// make 136.
TEST_F(InvocationTest, ManyArgumentsAreAllPassed)
{
    // Fifteen arguments fill the in-place arrays; sixteen make them allocate.
    EXPECT_EQ(compact(harness.invoke("taker", R"("sum15")", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]")), "120");
    EXPECT_EQ(compact(harness.invoke("taker", R"("sum16")", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]")), "136");
    // The seventeenth argument is dropped, so the sum stays 136 and does not become 153.
    EXPECT_EQ(compact(harness.invoke("taker", "7", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]")), "136");
    EXPECT_EQ(taker.calls, 3);
}

TEST_F(InvocationTest, ObjectOfAnotherThreadIsCalledThere)
{
    OrvThread worker;
    worker.start();
    // Created on the heap because it ends through deleteLater in its own thread, not with this
    // scope.
    TestObject *remote = new TestObject;
    remote->moveToThread(&worker);
    // Turns null when the object is destroyed, which is how the end of the test learns that the
    // deletion has happened.
    OrvPointer<TestObject> watch(remote);
    harness.channel.registerObject("remote", remote);

    // The call is queued to the object's thread; its answer cannot wait for it.
    EXPECT_TRUE(harness.invoke("remote", R"("touch")", "[]").isNull());
    // The call runs at some later time on the worker, so the test has to poll for the record of
    // it.
    EXPECT_TRUE(orvProcessEventsUntil([&] { return remote->calls() == Calls{"touch()"}; }));
    // A return value cannot come back from a queued call: null, without a word.
    EXPECT_TRUE(harness.invoke("remote", R"("add")", "[1,2]").isNull());
    EXPECT_TRUE(log.warnings().empty());
    // Nor is it made later: a queued touch() behind it is the next call.
    harness.invoke("remote", R"("touch")", "[]");
    // Had add been queued, it would stand before this touch, and the second recorded call would be
    // "add(int,int):1,2". Waiting for two entries and then comparing both therefore proves that it
    // was dropped.
    EXPECT_TRUE(orvProcessEventsUntil([&] { return remote->calls().size() == 2; }));
    EXPECT_EQ(remote->calls(), (Calls{"touch()", "touch()"}));

    // The deletion is carried out by the worker's event loop. The loop must still run for that, so
    // the test waits for the pointer to clear before it calls quit.
    remote->deleteLater();
    EXPECT_TRUE(orvProcessEventsUntil([&] { return watch.isNull(); }));
    worker.quit();
    // The thread has to be finished before `worker` goes out of scope.
    worker.wait();
}

// ---------------------------------------------------------------------------
// Results

TEST_F(InvocationTest, ReturnValuesKeepTheirTypes)
{
    // Asks the publisher directly, since a JSON answer has only one kind of number and could not
    // show that the result is an int.
    const OrvVariant sum = publisher().invokeMethod(&object, OrvByteArray("add"), jsonValue("[2,3]").toArray());
    EXPECT_EQ(sum.typeId(), int(OrvMetaType::Int));
    EXPECT_EQ(sum.toInt(), 5);

    // A void method gives an empty variant.
    EXPECT_FALSE(publisher().invokeMethod(&object, 17, OrvJsonArray()).isValid());

    // An OrvVariant result is the method's variant itself, not a variant in a variant.
    struct Case
    {
        const char *args;
        // The type after the trip through JSON: the number 7 comes back as a double even though it
        // was written without a fraction.
        int type;
    } cases[] = {
        {R"(["abc"])", OrvMetaType::String}, {"[[1,2]]", OrvMetaType::VariantList}, {"[7]", OrvMetaType::Double}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const OrvVariant echoed = publisher().invokeMethod(&object, OrvByteArray("echo"), jsonValue(c.args).toArray());
        EXPECT_EQ(echoed.typeId(), c.type);
    }
}

// Null in an answer is not a sign of failure by itself: a void method, an echoed null and a call
// to an unknown index all give the same data.
TEST_F(InvocationTest, ResponsesCarryTheConvertedResult)
{
    struct Case
    {
        const char *method;
        const char *args;
        const char *data;
    } cases[] = {
        {R"("add")", "[2,3]", "5"},
        {R"("touch")", "[]", "null"},
        {R"("echo")", R"([{"a":[1,"b"]}])", R"({"a":[1,"b"]})"},
        {R"("echo")", R"(["abc"])", R"("abc")"},
        {R"("echo")", "[null]", "null"},
        {"999", "[]", "null"}, // a failed call
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + c.args);
        EXPECT_EQ(compact(invoke(c.method, c.args)), c.data);
    }
}

TEST_F(InvocationTest, VariantParameterReceivesTheConvertedValue)
{
    struct Case
    {
        const char *args;
        const char *call;
    } cases[] = {
        {"[5]", "setVariant(OrvVariant):double"},
        {R"(["s"])", "setVariant(OrvVariant):OrvString"},
        {"[[1]]", "setVariant(OrvVariant):OrvVariantList"},
        {R"([{"__OrvObject*__":true,"id":"counter"}])", "setVariant(OrvVariant):OrvObject*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        object.clearCalls();
        // The method records the type of the variant it receives, not its value, so the cases show
        // which type each kind of JSON value becomes.
        invoke(R"("setVariant")", c.args);
        EXPECT_EQ(object.calls(), Calls{c.call});
    }
    // Reads what the last case of the loop left behind, so the object reference must stay last in
    // the table.
    EXPECT_EQ(object.lastVariant().value<OrvObject *>(), &counter);
}

// ---------------------------------------------------------------------------
// deleteLater

TEST_F(InvocationTest, DeleteLaterSparesRegisteredObjects)
{
    // `object` is a member of the fixture and not on the heap, so a deletion that got through
    // would hit memory the fixture still owns. The pointer would show it by turning null.
    OrvPointer<TestObject> alive(&object);
    // Both forms reach deleteLater, by name and by index 3, and must be treated alike.
    for (const char *method : {R"("deleteLater")", "3"}) {
        SCOPED_TRACE(method);
        log.clear();
        EXPECT_TRUE(invoke(method, "[]").isNull());
        EXPECT_EQ(log.warnings(),
                  std::vector<std::string>{std::string(W::notDeletingNonWrapped) + " " + printed(&object)});
    }
    // A deletion is deferred to the event loop. Without this step the object would still be alive
    // here even if the deletion had been queued, and the check below would prove nothing.
    OrvThread::currentThread()->processEvents();
    EXPECT_TRUE(alive);
}

TEST_F(InvocationTest, DeleteLaterDeletesAWrappedObjectLater)
{
    for (const char *method : {R"("deleteLater")", "3"}) {
        SCOPED_TRACE(method);
        // Each pass needs an object of its own, because the call under test destroys it. Nothing
        // else in the test deletes it.
        TestCounter *wrapped = new TestCounter;
        OrvPointer<TestCounter> watch(wrapped);
        // Wrapping the pointer as a result for this client publishes the object without
        // registering it, which is what makes it deletable. The returned reference holds the id by
        // which the client can address it.
        const OrvJsonValue reference = publisher().wrapResult(OrvVariant::fromValue(wrapped), &harness.transport,
                                                              OrvString());
        const std::string id = reference.toObject().value("id").toString().toStdString();
        log.clear();
        EXPECT_TRUE(harness.invoke(id.c_str(), method, "[]").isNull());
        EXPECT_TRUE(watch); // not at once
        // The deletion waits for the event loop, so the pointer is still set right after the call
        // and clears only once events are processed.
        EXPECT_TRUE(orvProcessEventsUntil([&] { return watch.isNull(); }));
        EXPECT_TRUE(log.warnings().empty());
    }
}

// ---------------------------------------------------------------------------
// setProperty

TEST_F(InvocationTest, SetPropertyOnUnknownOrWriteOnlyPropertyWarns)
{
    // A negative index, one past the properties used in these tests, and a write-only property all
    // get the same warning: to a client the write-only one is as unknown as the others.
    for (int index : {-1, 10, 5}) {
        SCOPED_TRACE(index);
        log.clear();
        const std::string message = R"({"type":9,"object":"object","property":)" + std::to_string(index)
                                    + R"(,"value":1})";
        harness.transport.deliver(message.c_str());
        EXPECT_EQ(log.warnings(), std::vector<std::string>{std::string(W::unknownProperty) + " " + std::to_string(index)
                                                           + " of object " + printed(&object)});
    }
    // The messages carried the value 1, so 0 shows that the write-only property was not written.
    EXPECT_EQ(object.writeOnlyValue(), 0);
    // Neither a property index that is no whole number.
    log.clear();
    // Index 6 exists, but as a string it is not accepted as a number and is reported as -1.
    harness.transport.deliver(R"({"type":9,"object":"object","property":"6","value":1})");
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{std::string(W::unknownProperty) + " -1 of object " + printed(&object)});
    // Setting a property is never answered, so the client gets no message even when the write
    // fails.
    EXPECT_EQ(harness.transport.messageCount(), 0u);
}

TEST_F(InvocationTest, SetPropertyConvertsTheValue)
{
    struct Case
    {
        int property;
        const char *value;
        // Read back from the object after the write, so it shows the property's own type: the
        // number 5 written to property 2 comes back as the string "5". The three writes to
        // property 6 give 12, 13 and 6, each different from the one before, so none can pass on an
        // old value.
        const char *after; // the property's value as JSON
    } cases[] = {
        {6, "12", "12"}, {6, R"("13")", "13"}, {6, "6.0", "6"},
        {1, "3", "3"},   {2, "5", R"("5")"},   {7, "1", "1"},
        {8, "5", "5"},   {9, "8", "8"},        {0, R"("renamed")", R"("renamed")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.property) + " = " + c.value);
        publisher().setProperty(&object, c.property, jsonValue(c.value));
        const OrvMetaProperty property = object.metaObject()->property(c.property);
        // Turns the value read into JSON, so that properties of different types can be compared as
        // text.
        EXPECT_EQ(compact(publisher().wrapResult(property.read(&object), nullptr, OrvString())), c.after);
    }
    EXPECT_TRUE(log.warnings().empty());
    EXPECT_EQ(harness.transport.messageCount(), 0u);
}

TEST_F(InvocationTest, RefusedWriteIsWarnedAboutAndChangesNothing)
{
    // A start value other than 0, so that a failed conversion written as a default int would be
    // noticed at the end.
    object.setPlain(4);
    struct Case
    {
        int property;
        const char *value;
        // The last entry must be the "Could not write" warning and stop before the object, which
        // the loop appends. A failed conversion gives two warnings; a read-only property gives
        // only this one, as its value was never the problem.
        std::vector<std::string> warnings;
    } cases[] = {
        {6,
         R"("abc")",
         {R"(Could not convert argument OrvJsonValue(string, "abc") to target type int for property plain of object )"
          "{object}",
          R"(Could not write value OrvJsonValue(string, "abc") to property plain of object )"}},
        {6,
         "null",
         {"Could not convert argument OrvJsonValue(null) to target type int for property plain of object {object}",
          "Could not write value OrvJsonValue(null) to property plain of object "}},
        // A read-only property is known but cannot be written.
        {4, "1", {"Could not write value OrvJsonValue(number, 1) to property constantValue of object "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        log.clear();
        // `value` goes into the message as it stands, so it must be valid JSON, with quotes around
        // a string.
        const std::string message = R"({"type":9,"object":"object","property":)" + std::to_string(c.property)
                                    + R"(,"value":)" + c.value + "}";
        harness.transport.deliver(message.c_str());
        std::vector<std::string> expected = named(c.warnings);
        expected.back() += printed(&object);
        EXPECT_EQ(log.warnings(), expected);
    }
    EXPECT_EQ(object.plain(), 4);
    EXPECT_EQ(harness.transport.messageCount(), 0u);
    // Ties the literal used in the table to the publisher's constant.
    EXPECT_EQ(std::string(W::couldNotWrite), "Could not write value");
}

} // namespace
