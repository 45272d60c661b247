/*
 * Drives meta-objects at run time: methods called by index, signature or name, properties read and
 * written as variants, and signals connected by index. TestObject keeps a text log of the calls it
 * receives, and most tests compare that log with the result code, so a refused call has to leave
 * no entry. Table tests build a new object for each row, which starts its log empty. Several tests
 * use bare method and property indices, so these depend on the order in which the test classes
 * declare their members. Untyped argument arrays hold the return slot at index 0 and the
 * parameters from index 1.
 */
#include "platform/property/orvbindable.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using M = OrvMetaMethod;

// Receives emissions past its own (that is, OrvObject's) methods, the way a
// generic signal forwarder does.
class ForwardingReceiver : public OrvObject
{
public:
    // One recorded emission. The numbers are copied out because the argument array belongs to the
    // emission, which is over by the time the test looks.
    struct Delivery
    {
        const OrvObject *sender;
        // Index in the sender's meta-object, not in the receiver's.
        int signalIndex;
        std::vector<int> numbers;
    };

    // The base class goes first: it consumes its own indices and hands back a larger one less its
    // method count. With four OrvObject methods, a signal with index s connected at 4 + s comes
    // back here as s, which is why the result can be looked up in the sender's meta-object. The
    // return of -1 tells the caller that the index was consumed.
    int orv_metacall(OrvMetaObject::Call call, int id, void **arguments) override
    {
        id = OrvObject::orv_metacall(call, id, arguments);
        // A negative id means that OrvObject handled the call itself. Property calls and the like
        // are passed on with the id the base class left.
        if (call != OrvMetaObject::InvokeMetaMethod || id < 0)
            return id;
        Delivery d{sender(), id, {}};
        const OrvMetaMethod signal = sender()->metaObject()->method(id);
        for (int k = 0; k < signal.parameterCount(); ++k) {
            // Parameter k sits at k + 1 because slot 0 is for the return value. The cast is valid
            // for int parameters alone, so others, such as the OrvString of valuesChanged, are
            // skipped.
            if (signal.parameterType(k) == OrvMetaType::Int)
                d.numbers.push_back(*static_cast<int *>(arguments[k + 1]));
        }
        deliveries.push_back(d);
        return -1;
    }
    std::vector<Delivery> deliveries;
};

// One call through the untyped array form: how the arrays are filled, then the code and the log
// expected from it.
struct InvokeCase
{
    const char *label;
    const char *signature;
    bool nullObject;
    // Entries claimed for the array, return slot included, so add(int,int) needs 3.
    int n;                               // -1: parameterCount + 1
    std::vector<const char *> typeNames; // empty: no array
    std::vector<int> typeIds;            // empty: no array; 0: invalid entry
    // Clears slot 1, the first parameter, after the arguments have been set up.
    bool nullArgument1;
    // A mismatch code is ParameterMismatch plus the parameter's position counted from zero: a bad
    // second parameter gives ParameterMismatch + 1.
    int expected;
    // Empty for refused calls, which shows that the method's body did not run.
    std::vector<std::string> calls;
};

// Names and metatypes are separate, optional checks: rows give both, one of them or neither. Entry
// 0 describes the return value, so a wrong entry there gives its own code instead of a parameter
// mismatch.
TEST(Invocation, ResultCodesOfTheArrayForm)
{
    // In the rows for the unregistered type, id 0 says nothing about the parameter, so its name
    // decides: the right name lets the call through, a null name is refused as parameter 0.
    const InvokeCase cases[] = {
        {"exact types",
         "add(int,int)",
         false,
         -1,
         {"int", "int", "int"},
         {OrvMetaType::Int, OrvMetaType::Int, OrvMetaType::Int},
         false,
         M::InvokeSucceeded,
         {"add(int,int):2,3"}},
        {"names only",
         "add(int,int)",
         false,
         -1,
         {"int", "int", "int"},
         {},
         false,
         M::InvokeSucceeded,
         {"add(int,int):2,3"}},
        {"metatypes only",
         "add(int,int)",
         false,
         -1,
         {},
         {OrvMetaType::Int, OrvMetaType::Int, OrvMetaType::Int},
         false,
         M::InvokeSucceeded,
         {"add(int,int):2,3"}},
        {"unchecked", "add(int,int)", false, -1, {}, {}, false, M::InvokeSucceeded, {"add(int,int):2,3"}},
        {"second parameter mismatches",
         "add(int,int)",
         false,
         -1,
         {"int", "int", "double"},
         {OrvMetaType::Int, OrvMetaType::Int, OrvMetaType::Double},
         false,
         M::ParameterMismatch + 1,
         {}},
        {"first parameter named wrongly",
         "add(int,int)",
         false,
         -1,
         {"int", "long", "int"},
         {},
         false,
         M::ParameterMismatch + 0,
         {}},
        {"null argument", "add(int,int)", false, -1, {"int", "int", "int"}, {}, true, M::ParameterMismatch + 0, {}},
        {"return type mismatch",
         "add(int,int)",
         false,
         -1,
         {"double", "int", "int"},
         {OrvMetaType::Double, OrvMetaType::Int, OrvMetaType::Int},
         false,
         M::InvokeReturnTypeMismatch,
         {}},
        {"too few entries", "add(int,int)", false, 2, {}, {}, false, M::InvokeWrongArgumentCount, {}},
        {"null object", "add(int,int)", true, -1, {}, {}, false, M::InvokeNullObject, {}},
        {"unregistered parameter, null name",
         "takeUnregistered(TestUnregistered)",
         false,
         -1,
         {"void", nullptr},
         {OrvMetaType::Void, 0},
         false,
         M::ParameterMismatch + 0,
         {}},
        {"unregistered parameter, its name",
         "takeUnregistered(TestUnregistered)",
         false,
         -1,
         {"void", "TestUnregistered"},
         {OrvMetaType::Void, 0},
         false,
         M::InvokeSucceeded,
         {"takeUnregistered(TestUnregistered):0"}},
        {"private slot", "reset()", false, -1, {"void"}, {OrvMetaType::Void}, false, M::InvokeSucceeded, {"reset()"}},
    };
    for (const InvokeCase &c : cases) {
        SCOPED_TRACE(c.label);
        TestObject object;
        const OrvMetaObject *mo = object.metaObject();
        const OrvMetaMethod method = mo->method(mo->indexOfMethod(c.signature));
        // Stops here if a signature in the table finds no method; the codes checked below would
        // then say nothing about the row.
        ASSERT_TRUE(method.isValid());
        int result = 0;
        int a = 2, b = 3;
        TestUnregistered payload;
        // Room for the return slot and two parameters, the most that a method in the table takes.
        void *arguments[3] = {nullptr, nullptr, nullptr};
        // Methods in the table that return nothing keep a null slot 0.
        if (method.returnType() == OrvMetaType::Int)
            arguments[0] = &result;
        if (method.parameterCount() == 2) {
            arguments[1] = &a;
            arguments[2] = &b;
        } else if (method.parameterCount() == 1) {
            // The one-parameter method in the table takes a TestUnregistered, and the array
            // carries bare pointers, so the payload has to be of exactly that type.
            arguments[1] = &payload;
        }
        if (c.nullArgument1)
            arguments[1] = nullptr;
        std::vector<OrvMetaType> types;
        // A zero id becomes a default-constructed, invalid metatype, which is different from
        // passing no metatype array at all.
        for (int id : c.typeIds)
            types.push_back(id ? OrvMetaType(id) : OrvMetaType());
        // The row with 2 entries falls one short of the 3 that add(int,int) needs and expects
        // InvokeWrongArgumentCount.
        const int n = c.n >= 0 ? c.n : method.parameterCount() + 1;
        // Null is passed outright for a missing array, since data() of an empty vector need not be
        // null.
        const int code = method.invoke(c.nullObject ? nullptr : &object, Orv::AutoConnection, n, arguments,
                                       c.typeNames.empty() ? nullptr : c.typeNames.data(),
                                       types.empty() ? nullptr : types.data());
        EXPECT_EQ(code, c.expected);
        EXPECT_EQ(object.calls(), c.calls);
        // The inputs are 2 and 3, so the return slot must have gone from 0 to 5.
        if (code == M::InvokeSucceeded && method.returnType() == OrvMetaType::Int) {
            EXPECT_EQ(result, 5);
        }
    }
}

// One object serves all the calls, so the log at the end also checks their order.
TEST(Invocation, ReturnValuesVoidIntAndVariant)
{
    TestObject object;
    const OrvMetaObject *mo = object.metaObject();

    // A method returning OrvVariant writes into the OrvVariant given as slot 0.
    const OrvMetaMethod echo = mo->method(mo->indexOfMethod("echo(OrvVariant)"));
    // Starts invalid. After the call it holds the string itself, not a variant wrapped in another
    // variant.
    OrvVariant returned;
    OrvVariant argument(OrvString("hello"));
    void *arguments[] = {&returned, &argument};
    const char *names[] = {"OrvVariant", "OrvVariant"};
    EXPECT_EQ(echo.invoke(&object, Orv::AutoConnection, 2, arguments, names, nullptr), 0);
    EXPECT_EQ(returned.typeId(), int(OrvMetaType::String));
    EXPECT_EQ(returned.toString(), OrvString("hello"));

    // A void method with no return slot.
    const OrvMetaMethod touch = mo->method(mo->indexOfMethod("touch()"));
    // The return slot counts even when it is null, so a method without parameters is called with
    // one entry.
    void *none[] = {nullptr};
    EXPECT_EQ(touch.invoke(&object, Orv::DirectConnection, 1, none, nullptr, nullptr), 0);

    // The convenience form.
    int code = -1;
    // Method 15 is add(int,int), as the log shows. The code starts at -1, so reading 0 proves that
    // the call wrote it.
    OrvVariant sum = mo->method(15).invoke(&object, {OrvVariant(20), OrvVariant(22)}, Orv::AutoConnection, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(sum.typeId(), int(OrvMetaType::Int));
    EXPECT_EQ(sum.toInt(), 42);
    // A void method gives an invalid variant although it ran; success has to be read from the
    // code, not from the returned value.
    EXPECT_FALSE(touch.invoke(&object, {}, Orv::AutoConnection, &code).isValid());
    EXPECT_EQ(code, 0);
    const OrvVariant echoed = echo.invoke(&object, {OrvVariant(7)});
    EXPECT_EQ(echoed.typeId(), int(OrvMetaType::Int));
    EXPECT_EQ(object.calls(), (std::vector<std::string>{"echo(OrvVariant)", "touch()", "add(int,int):20,22", "touch()",
                                                        "echo(OrvVariant)"}));
}

// The variant form is more lenient than the array form: it converts arguments and fills in missing
// ones, but still refuses surplus ones.
TEST(Invocation, ConvenienceFormConvertsArguments)
{
    struct Case
    {
        const char *label;
        // Index into TestObject's methods; the expected log names the one meant. Index 17 is
        // touch(), which takes no parameters.
        int method;
        OrvVariantList arguments;
        int expected;
        std::vector<std::string> calls;
    };
    // The text 2.5 reaches resize(double) as 2.5, and a missing argument reaches resize(int) as 0.
    // A list cannot become an int, so the call is refused at parameter 0. A variant parameter
    // receives the value unchanged, and the log then names the type inside it.
    const Case cases[] = {
        {"text to double", 14, {OrvVariant("2.5")}, 0, {"resize(double):2.5"}},
        {"double to int", 13, {OrvVariant(2.0)}, 0, {"resize(int):2"}},
        {"missing argument is default", 13, {}, 0, {"resize(int):0"}},
        {"unconvertible", 13, {OrvVariant(OrvVariantList{})}, M::ParameterMismatch + 0, {}},
        {"too many", 17, {OrvVariant(1)}, M::InvokeWrongArgumentCount, {}},
        {"variant parameter takes the value itself",
         18,
         {OrvVariant(OrvString("x"))},
         0,
         {"setVariant(OrvVariant):OrvString"}},
        {"unregistered parameter", 20, {OrvVariant(1)}, M::ParameterMismatch + 0, {}},
        {"flags from int", 24, {OrvVariant(3)}, 0, {"setOptionsSlot(Options):3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TestObject object;
        int code = -1;
        object.metaObject()->method(c.method).invoke(&object, c.arguments, Orv::AutoConnection, &code);
        EXPECT_EQ(code, c.expected);
        EXPECT_EQ(object.calls(), c.calls);
    }
    TestObject object;
    bool ok = false;
    // The method can be given by bare name, as here, or by full signature, as with load() below.
    EXPECT_EQ(
        OrvMetaObject::invokeMethod(&object, "add", {OrvVariant(1), OrvVariant(2)}, Orv::AutoConnection, &ok).toInt(),
        3);
    EXPECT_TRUE(ok);
    OrvMetaObject::invokeMethod(&object, "load()", {}, Orv::AutoConnection, &ok);
    EXPECT_TRUE(ok);
    // The flag is still true from the call before, so a false afterwards must come from this
    // failed lookup.
    OrvMetaObject::invokeMethod(&object, "nothing", {}, Orv::AutoConnection, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(object.calls(), (std::vector<std::string>{"add(int,int):1,2", "load()"}));
}

// A method handle knows its class, and index 17 means touch() in TestObject alone, so a
// TestCounter is refused. A default-constructed handle has no class to compare and fails with a
// different code.
TEST(Invocation, MethodOfAnotherClassIsRefused)
{
    TestCounter counter;
    const OrvMetaMethod touch = TestObject::staticMetaObject().method(17);
    void *none[] = {nullptr};
    EXPECT_EQ(touch.invoke(&counter, Orv::AutoConnection, 1, none, nullptr, nullptr), M::InvokeWrongClass);
    EXPECT_EQ(OrvMetaMethod().invoke(&counter, Orv::AutoConnection, 1, none, nullptr, nullptr), M::InvokeFailed);
}

// A refused write must leave the property as it was: count still reads 0 after the text "twelve",
// and constantValue still reads 42.
TEST(Invocation, PropertyWritesConvertOrRefuse)
{
    struct Case
    {
        const char *property;
        OrvVariant value;
        // What write() returns. It can be true for a property that cannot be read back, as with
        // writeOnly.
        bool written;
        OrvVariant readBack; // invalid: not readable
    };
    const Case cases[] = {
        {"count", OrvVariant(7), true, OrvVariant(7)},
        {"count", OrvVariant("12"), true, OrvVariant(12)},
        {"count", OrvVariant(2.0), true, OrvVariant(2)},
        {"count", OrvVariant("twelve"), false, OrvVariant(0)},
        {"count", OrvVariant(OrvVariantList{}), false, OrvVariant(0)},
        {"count", OrvVariant(), false, OrvVariant(0)},
        {"text", OrvVariant(5), true, OrvVariant(OrvString("5"))},
        {"constantValue", OrvVariant(1), false, OrvVariant(42)},
        {"writeOnly", OrvVariant(9), true, OrvVariant()},
        {"mode", OrvVariant(1), true, OrvVariant::fromValue(TestObject::Fast)},
        {"options", OrvVariant(6), true, OrvVariant::fromValue(TestObject::Options::fromInt(6))},
        {"objectName", OrvVariant(OrvString("counter")), true, OrvVariant(OrvString("counter"))},
    };
    for (const Case &c : cases) {
        // typeName() is null for the invalid variant, and a std::string must not be built from a
        // null pointer.
        SCOPED_TRACE(std::string(c.property) + " <- " + (c.value.typeName() ? c.value.typeName() : "invalid"));
        TestObject object;
        const OrvMetaProperty p = object.metaObject()->property(object.metaObject()->indexOfProperty(c.property));
        ASSERT_TRUE(p.isValid());
        EXPECT_EQ(p.write(&object, c.value), c.written);
        const OrvVariant read = p.read(&object);
        EXPECT_EQ(read.isValid(), c.readBack.isValid());
        if (c.readBack.isValid()) {
            // The value read has the property's own type, not the type that was written: the text
            // "12" comes back as the int 12.
            EXPECT_EQ(read.metaType(), p.metaType());
            EXPECT_EQ(read, c.readBack);
        }
    }
    TestObject object;
    // Property 5 is writeOnly, so the object's own accessor has to confirm the value that the
    // property cannot show.
    EXPECT_TRUE(object.metaObject()->property(5).write(&object, OrvVariant(9)));
    EXPECT_EQ(object.writeOnlyValue(), 9);
    EXPECT_FALSE(OrvMetaProperty().write(&object, OrvVariant(1)));
    EXPECT_FALSE(object.metaObject()->property(1).write(nullptr, OrvVariant(1)));
}

// The second write of 3 changes nothing and must not emit, so three writes give the two values 3
// and 4.
TEST(Invocation, PropertyWriteEmitsTheNotifySignal)
{
    TestObject object;
    std::vector<int> seen;
    OrvObject::connect(&object, &TestObject::countChanged, &object, [&](int count) { seen.push_back(count); });
    const OrvMetaProperty count = object.metaObject()->property(1);
    count.write(&object, OrvVariant(3));
    count.write(&object, OrvVariant(3));
    count.write(&object, OrvVariant(4));
    EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

// The handle is taken before the value changes and must still show 11 afterwards, so it refers to
// the live property and not to a snapshot. Property 1 is not bindable and gives an invalid handle.
TEST(Invocation, BindablePropertyHandle)
{
    TestObject object;
    const OrvMetaProperty p = object.metaObject()->property(9);
    ASSERT_TRUE(p.isBindable());
    const OrvUntypedBindable handle = p.bindable(&object);
    ASSERT_TRUE(handle.isValid());
    object.setBindableValue(11);
    EXPECT_EQ(handle.value().toInt(), 11);
    EXPECT_FALSE(object.metaObject()->property(1).bindable(&object).isValid());
}

// A negative result means the index was consumed; otherwise the result is what remains after each
// level has taken off its own count.
TEST(Invocation, MetacallConsumesEachLevelsIndices)
{
    TestDerived object;
    // Index 26 belongs to TestDerived: every level passes it on, the last consumes it.
    int value = 5;
    void *arguments[] = {nullptr, &value};
    EXPECT_LT(object.orv_metacall(OrvMetaObject::InvokeMetaMethod, 26, arguments), 0);
    // OrvObject alone consumes 0..3 and hands back the index less its count.
    void *none[] = {nullptr};
    // The qualified call stops at one class: OrvObject takes 4 off, 17 - 4 = 13. TestObject's
    // levels cover 25 methods, so 27 leaves 2, and TestDerived's cover 27, so 30 leaves 3.
    EXPECT_EQ(object.OrvObject::orv_metacall(OrvMetaObject::InvokeMetaMethod, 17, none), 13);
    EXPECT_EQ(object.TestObject::orv_metacall(OrvMetaObject::InvokeMetaMethod, 27, none), 2);
    EXPECT_EQ(object.orv_metacall(OrvMetaObject::InvokeMetaMethod, 30, none), 3);
    // The three calls with leftover indices ran nothing.
    EXPECT_EQ(object.calls(), (std::vector<std::string>{"derivedSlot(int):5"}));
    int read = 0;
    void *slot[] = {&read};
    // Properties are counted apart from methods. There are 11 up to TestDerived, so 10 is its last
    // one and 12 leaves 1.
    EXPECT_LT(object.orv_metacall(OrvMetaObject::ReadProperty, 10, slot), 0);
    EXPECT_EQ(read, 7);
    EXPECT_EQ(object.orv_metacall(OrvMetaObject::ReadProperty, 12, slot), 1);
}

TEST(Invocation, ForwardingReceiverGetsEmissionsPastItsMethods)
{
    TestObject sender;
    ForwardingReceiver receiver;
    // Connecting at this offset plus the signal's index puts the target past the receiver's own
    // methods, so OrvObject hands the index back and the override sees it.
    const int memberOffset = OrvObject::staticMetaObject().methodCount();
    // The receiver has no meta-object of its own, so the offset counts OrvObject's methods and no
    // more.
    EXPECT_EQ(receiver.metaObject(), &OrvObject::staticMetaObject());
    const int countChanged = sender.metaObject()->indexOfSignal("countChanged(int)");
    const int valuesChanged = sender.metaObject()->indexOfSignal("valuesChanged(int,OrvString)");
    OrvMetaObject::Connection c1 = OrvMetaObject::connect(&sender, countChanged, &receiver,
                                                          memberOffset + countChanged);
    OrvMetaObject::Connection c2 = OrvMetaObject::connect(&sender, valuesChanged, &receiver,
                                                          memberOffset + valuesChanged);
    ASSERT_TRUE(c1);
    ASSERT_TRUE(c2);
    sender.setCount(5);
    sender.valuesChanged(8, "eight");
    // Both emissions have arrived without an event loop having run, so these connections deliver
    // directly.
    ASSERT_EQ(receiver.deliveries.size(), 2u);
    EXPECT_EQ(receiver.deliveries[0].sender, &sender);
    EXPECT_EQ(receiver.deliveries[0].signalIndex, countChanged);
    EXPECT_EQ(receiver.deliveries[0].numbers, std::vector<int>{5});
    EXPECT_EQ(receiver.deliveries[1].signalIndex, valuesChanged);
    // The second signal also carries a string, which the receiver does not record.
    EXPECT_EQ(receiver.deliveries[1].numbers, std::vector<int>{8});
    // Not a signal, or no such method: refused without a handle.
    EXPECT_FALSE(OrvMetaObject::connect(&sender, 17, &receiver, memberOffset + 17));
    EXPECT_FALSE(OrvMetaObject::connect(&sender, -1, &receiver, memberOffset));
    EXPECT_FALSE(OrvMetaObject::connect(&sender, 99, &receiver, memberOffset + 99));
    EXPECT_FALSE(OrvMetaObject::connect(nullptr, countChanged, &receiver, memberOffset + countChanged));
}

} // namespace
