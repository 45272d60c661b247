/*
 * Checks the run-time description of OrvObject classes entry by entry: methods, properties,
 * enumerators, constructors and the meta-types behind them. Most tests take a class's
 * staticMetaObject() and compare it with a table of expected rows, so indices are part of what is
 * checked. Indices are absolute: a derived class continues the numbering of its base, which is why
 * adding or moving an entry in OrvObject or TestObject shifts the expected numbers in several
 * tests. Two local classes cover what the shared test classes cannot: a parameter type registered
 * after the table exists, and a table whose first use happens on several threads at once.
 */
#include "platform/json/orvjson.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvreflect.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <map>
#include <span>

#include <string>
#include <thread>
#include <vector>

namespace {

// Registered only by a test below, after its class's table was built.
struct RegisteredLate
{
    int value = 0;
};

// Its three slots each have a parameter type that tests name handling or lookup: a type unknown
// when the table is built, a const reference next to an object pointer, and a bare unsigned.
class LateTypes : public OrvObject
{
    ORV_OBJECT(LateTypes, OrvObject)
public:
    void take(RegisteredLate value) { m_taken = value.value; }
    void fromJson(const OrvJsonObject &object, TestCounter *counter)
    {
        // A non-null counter adds one to the number of entries, so an object with two entries and
        // a counter gives 3, and with a null counter gives 2.
        m_taken = int(object.size()) + (counter ? 1 : 0);
    }
    void unsignedSlot(unsigned value) { m_taken = int(value); }
    int m_taken = 0;
};

} // namespace

namespace {

// Built first by the concurrent test below.
class RaceBuilt : public TestObject
{
    ORV_OBJECT(RaceBuilt, TestObject)
public:
    // The signal's body emits the signal itself, passing its own member pointer so that orvEmit
    // can tell which signal is meant.
    void raceSignal(int round) { orvEmit(this, &RaceBuilt::raceSignal, round); }
};

} // namespace

// This is the only entry RaceBuilt adds to TestObject's 25 methods, so it gets index 25 and brings
// the count to 26.
ORV_REFLECT(RaceBuilt).signal<&RaceBuilt::raceSignal>("raceSignal", {"round"});

// The order of these calls fixes the indices: take is at methodOffset(), fromJson one after it and
// unsignedSlot two after it. The lazy lookup test addresses them by those offsets, so a new slot
// belongs at the end.
ORV_REFLECT(LateTypes)
    .slot<&LateTypes::take>("take", {"value"})
    .slot<&LateTypes::fromJson>("fromJson", {"object", "counter"})
    .slot<&LateTypes::unsignedSlot>("unsignedSlot");

namespace {

// Turns the byte array into a std::string, so that comparisons with literals go by content and a
// failed check prints readable text.
std::string str(const OrvByteArray &b) { return b.toStdString(); }

// OrvObject is the root, so its four methods and one property push every derived class's own
// entries to start at method 4 and property 1. A change here moves the numbers in the tests below.
TEST(Reflection, OrvObjectHasItsFixedSurface)
{
    const OrvMetaObject &mo = OrvObject::staticMetaObject();
    EXPECT_STREQ(mo.className(), "OrvObject");
    EXPECT_EQ(mo.superClass(), nullptr);
    // An ASSERT, because the loop below reads fixed indices and its failures would say little once
    // the count is wrong.
    ASSERT_EQ(mo.methodCount(), 4);
    struct Case
    {
        int index;
        const char *signature;
        OrvMetaMethod::MethodType type;
    };
    const Case cases[] = {
        {0, "destroyed(OrvObject*)", OrvMetaMethod::Signal},
        {1, "destroyed()", OrvMetaMethod::Signal},
        {2, "objectNameChanged(OrvString)", OrvMetaMethod::Signal},
        {3, "deleteLater()", OrvMetaMethod::Slot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signature);
        const OrvMetaMethod m = mo.method(c.index);
        ASSERT_TRUE(m.isValid());
        EXPECT_EQ(str(m.methodSignature()), c.signature);
        EXPECT_EQ(m.methodType(), c.type);
        EXPECT_EQ(m.access(), OrvMetaMethod::Public);
        EXPECT_EQ(m.methodIndex(), c.index);
        EXPECT_EQ(mo.indexOfMethod(c.signature), c.index);
        // Compares addresses: a method must lead back to the very meta-object it was taken from,
        // not to an equal copy.
        EXPECT_EQ(m.enclosingMetaObject(), &mo);
    }
    EXPECT_EQ(str(mo.method(2).parameterNames().at(0)), "objectName");
    ASSERT_EQ(mo.propertyCount(), 1);
    const OrvMetaProperty name = mo.property(0);
    EXPECT_STREQ(name.name(), "objectName");
    EXPECT_EQ(name.metaType().id(), int(OrvMetaType::String));
    EXPECT_TRUE(name.isReadable());
    EXPECT_TRUE(name.isWritable());
    // The notify signal is given as a method index; 2 is the row of objectNameChanged(OrvString)
    // in the table above.
    EXPECT_EQ(name.notifySignalIndex(), 2);
    EXPECT_EQ(mo.enumeratorCount(), 0);
}

// TestObject adds 21 methods to the 4 it inherits, which gives indices 4 to 24 and a count of 25.
// Each row is checked in both directions, from index to description and from signature back to
// index.
TEST(Reflection, MethodTableOfTestObject)
{
    const OrvMetaObject &mo = TestObject::staticMetaObject();
    EXPECT_STREQ(mo.className(), "TestObject");
    EXPECT_EQ(mo.superClass(), &OrvObject::staticMetaObject());
    EXPECT_EQ(mo.methodOffset(), 4);
    ASSERT_EQ(mo.methodCount(), 25);
    using M = OrvMetaMethod;
    struct Case
    {
        int index;
        const char *name;
        const char *signature;
        M::MethodType type;
        M::Access access;
        std::vector<std::string> parameterNames;
        int returnType;
    };
    // Rows follow the order of the method table. Overloads have rows of their own and need not be
    // neighbours: reset() is private at 5, while reset(int) is public at 9. Their signatures, not
    // their names, tell them apart.
    const Case cases[] = {
        {4, "countChanged", "countChanged(int)", M::Signal, M::Public, {"count"}, OrvMetaType::Void},
        {5, "reset", "reset()", M::Slot, M::Private, {}, OrvMetaType::Void},
        {6, "protectedSignal", "protectedSignal()", M::Signal, M::Protected, {}, OrvMetaType::Void},
        {7, "privateSignal", "privateSignal()", M::Signal, M::Private, {}, OrvMetaType::Void},
        {8, "textEdited", "textEdited(OrvString)", M::Signal, M::Public, {"text"}, OrvMetaType::Void},
        {9, "reset", "reset(int)", M::Slot, M::Public, {"value"}, OrvMetaType::Void},
        {10, "load", "load(int)", M::Slot, M::Public, {"id"}, OrvMetaType::Void},
        {11, "load", "load()", M::Slot, M::Public, {}, OrvMetaType::Void},
        {12, "xChangedChanged", "xChangedChanged(int)", M::Signal, M::Public, {"x"}, OrvMetaType::Void},
        {13, "resize", "resize(int)", M::Slot, M::Public, {"size"}, OrvMetaType::Void},
        {14, "resize", "resize(double)", M::Slot, M::Public, {"size"}, OrvMetaType::Void},
        {15, "add", "add(int,int)", M::Slot, M::Public, {"a", "b"}, OrvMetaType::Int},
        {16, "echo", "echo(OrvVariant)", M::Slot, M::Public, {"value"}, OrvMetaType::Variant},
        {17, "touch", "touch()", M::Slot, M::Public, {}, OrvMetaType::Void},
        {18, "setVariant", "setVariant(OrvVariant)", M::Method, M::Public, {"value"}, OrvMetaType::Void},
        {19,
         "unregisteredSignal",
         "unregisteredSignal(TestUnregistered)",
         M::Signal,
         M::Public,
         {"payload"},
         OrvMetaType::Void},
        {20,
         "takeUnregistered",
         "takeUnregistered(TestUnregistered)",
         M::Slot,
         M::Public,
         {"payload"},
         OrvMetaType::Void},
        {21, "modeChanged", "modeChanged(TestObject::Mode)", M::Signal, M::Public, {"mode"}, OrvMetaType::Void},
        {22,
         "valuesChanged",
         "valuesChanged(int,OrvString)",
         M::Signal,
         M::Public,
         {"number", "text"},
         OrvMetaType::Void},
        {23, "setValues", "setValues(int,OrvString)", M::Slot, M::Public, {"number", "text"}, OrvMetaType::Void},
        {24,
         "setOptionsSlot",
         "setOptionsSlot(TestObject::Options)",
         M::Slot,
         M::Public,
         {"options"},
         OrvMetaType::Void},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signature);
        const OrvMetaMethod m = mo.method(c.index);
        ASSERT_TRUE(m.isValid());
        EXPECT_EQ(str(m.name()), c.name);
        EXPECT_EQ(str(m.methodSignature()), c.signature);
        EXPECT_EQ(m.methodType(), c.type);
        EXPECT_EQ(m.access(), c.access);
        EXPECT_EQ(m.methodIndex(), c.index);
        EXPECT_EQ(m.parameterCount(), int(c.parameterNames.size()));
        std::vector<std::string> names;
        for (const OrvByteArray &n : m.parameterNames())
            names.push_back(str(n));
        EXPECT_EQ(names, c.parameterNames);
        EXPECT_EQ(m.returnType(), c.returnType);
        // Holds for the void rows too: void counts as a valid return type, so an invalid meta-type
        // cannot be used as the sign of a method that returns nothing.
        EXPECT_TRUE(m.returnMetaType().isValid());
        EXPECT_EQ(m.enclosingMetaObject(), &mo);
        // Every signature leads back to the method, except that a base class
        // never finds a derived member.
        EXPECT_EQ(mo.indexOfMethod(c.signature), c.index);
        EXPECT_EQ(OrvObject::staticMetaObject().indexOfMethod(c.signature), -1);
        // The lookups by kind must reject a signature of another kind. For reset(int)
        // indexOfSignal gives -1 and indexOfSlot gives 9; setVariant(OrvVariant) at 18 is a plain
        // method, so both give -1 although indexOfMethod finds it.
        EXPECT_EQ(mo.indexOfSignal(c.signature), c.type == M::Signal ? c.index : -1);
        EXPECT_EQ(mo.indexOfSlot(c.signature), c.type == M::Slot ? c.index : -1);
    }
}

// The typeId column selects one of three checks: a positive value is a built-in id to match
// exactly, 0 stands for a type that was not registered, and -1 for a user type.
TEST(Reflection, ParameterTypes)
{
    const OrvMetaObject &mo = TestObject::staticMetaObject();
    struct Case
    {
        int method;
        int parameter;
        int typeId; // -1: a user type, checked by name
        const char *typeName;
    };
    const Case cases[] = {
        {4, 0, OrvMetaType::Int, "int"},        {8, 0, OrvMetaType::String, "OrvString"},
        {14, 0, OrvMetaType::Double, "double"}, {16, 0, OrvMetaType::Variant, "OrvVariant"},
        {19, 0, 0, "TestUnregistered"},         {21, 0, -1, "TestObject::Mode"},
        {24, 0, -1, "TestObject::Options"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.method));
        const OrvMetaMethod m = mo.method(c.method);
        const OrvMetaType type = m.parameterMetaType(c.parameter);
        EXPECT_EQ(str(m.parameterTypeName(c.parameter)), c.typeName);
        // An unregistered type still has its name, since the signature needs it, but its id is 0
        // and its meta-type is invalid. Code that reads parameter types must be ready for that
        // combination.
        if (c.typeId == 0) {
            EXPECT_EQ(m.parameterType(c.parameter), 0);
            EXPECT_FALSE(type.isValid());
        } else if (c.typeId > 0) {
            EXPECT_EQ(m.parameterType(c.parameter), c.typeId);
        } else {
            ASSERT_TRUE(type.isValid());
            // A user type's exact id is not fixed here, so only the lower bound is checked and the
            // name does the identifying.
            EXPECT_GE(type.id(), int(OrvMetaType::User));
            EXPECT_STREQ(type.name(), c.typeName);
            // An enumeration or flags type declared in a class carries that class's meta-object,
            // through which its enumerator can be found.
            EXPECT_EQ(type.metaObject(), &mo);
        }
    }
    // Out of range: invalid everything.
    EXPECT_FALSE(mo.method(4).parameterMetaType(1).isValid());
    // The 0 returned here is also what an unregistered type gives, so the id alone does not tell a
    // bad parameter index from an unknown type.
    EXPECT_EQ(mo.method(4).parameterType(-1), 0);
}

// Shows that the method table keeps names while type ids are looked up when asked for. The order
// matters: the method is fetched and its signature read before the type is registered, then the
// same method is asked again.
TEST(Reflection, SignaturesUseRegisteredNamesAndTypesAreFoundLazily)
{
    LateTypes object;
    const OrvMetaObject &mo = *object.metaObject();
    const OrvMetaMethod fromJson = mo.method(mo.methodOffset() + 1);
    // The const reference of the first parameter is dropped from the signature, while the pointer
    // of the second stays, because a pointer is a different type and not just another way to pass
    // the value.
    EXPECT_EQ(str(fromJson.methodSignature()), "fromJson(OrvJsonObject,TestCounter*)");
    EXPECT_EQ(fromJson.parameterType(0), int(OrvMetaType::JsonObject));
    const OrvMetaType counterPointer = fromJson.parameterMetaType(1);
    ASSERT_TRUE(counterPointer.isValid());
    EXPECT_STREQ(counterPointer.name(), "TestCounter*");
    EXPECT_TRUE(counterPointer.flags() & OrvMetaType::PointerToOrvObject);
    EXPECT_EQ(counterPointer.metaObject(), &TestCounter::staticMetaObject());
    EXPECT_EQ(str(mo.method(mo.methodOffset() + 2).methodSignature()), "unsignedSlot(unsigned int)");
    // The lookup accepts the short spelling as well: unsigned is normalized to unsigned int before
    // it is compared with the stored signature.
    EXPECT_EQ(mo.indexOfMethod("unsignedSlot(unsigned)"), mo.methodOffset() + 2);

    // The table is built now; the type is registered only afterwards.
    const OrvMetaMethod take = mo.method(mo.methodOffset());
    EXPECT_EQ(str(take.methodSignature()), "take(RegisteredLate)");
    // (The registry keeps types for the process: a repeated run finds it registered.)
    if (!OrvMetaType::fromType<RegisteredLate>().isValid()) {
        EXPECT_EQ(take.parameterType(0), 0);
    }
    const OrvMetaType late = orvRegisterMetaType<RegisteredLate>("RegisteredLate");
    // Asks the method object obtained before the registration. It must now report the new id, so
    // an earlier failed lookup must not be kept as the final answer.
    EXPECT_EQ(take.parameterType(0), late.id());
    EXPECT_EQ(str(take.parameterTypeName(0)), "RegisteredLate");
}

// Normalization gives every spelling of a signature one form, so that lookups can compare text. It
// removes needless spaces, drops const references and writes unsigned in full.
TEST(Reflection, NormalizedSignatures)
{
    struct Case
    {
        const char *given;
        const char *normalized;
    };
    // The const in "const char *" stays because it belongs to what is pointed at, whereas in
    // "const OrvString &" and "OrvString const &" it goes together with the reference. The OrvMap
    // row has a comma inside angle brackets, which must not be taken for the end of a parameter.
    // Text without parentheses passes through unchanged.
    const Case cases[] = {
        {"resize(int)", "resize(int)"},
        {"  resize ( int )  ", "resize(int)"},
        {"load(const OrvString &, int)", "load(OrvString,int)"},
        {"messageReceived(const OrvJsonObject&, OrvParlonAbstractTransport *)",
         "messageReceived(OrvJsonObject,OrvParlonAbstractTransport*)"},
        {"f(OrvString const &)", "f(OrvString)"},
        {"f(const char *)", "f(const char*)"},
        {"f(unsigned  int,unsigned)", "f(unsigned int,unsigned int)"},
        {"f(OrvMap<OrvString, OrvVariant>, int)", "f(OrvMap<OrvString,OrvVariant>,int)"},
        {"f()", "f()"},
        {"noParentheses", "noParentheses"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(str(OrvMetaObject::normalizedSignature(c.given)), c.normalized);
    }
    EXPECT_EQ(str(OrvMetaObject::normalizedType("const OrvJsonObject &")), "OrvJsonObject");
    // The caller need not normalize first: this spelling is brought to setValues(int,OrvString)
    // and found at 23.
    EXPECT_EQ(TestObject::staticMetaObject().indexOfMethod("setValues(int, const OrvString &)"), 23);
}

// Index 0 is the inherited objectName, so TestObject's nine properties take 1 to 9 and the count
// is 10. The notify column holds the absolute index of a signal in the method table, or -1 for
// none.
TEST(Reflection, PropertyTable)
{
    const OrvMetaObject &mo = TestObject::staticMetaObject();
    EXPECT_EQ(mo.propertyOffset(), 1);
    ASSERT_EQ(mo.propertyCount(), 10);
    struct Case
    {
        int index;
        const char *name;
        const char *typeName;
        bool readable, writable, constant, bindable;
        int notify;
    };
    const Case cases[] = {
        {1, "count", "int", true, true, false, false, 4},
        {2, "text", "OrvString", true, true, false, false, 8},
        {3, "x", "int", true, true, false, false, 12},
        {4, "constantValue", "int", true, false, true, false, -1},
        {5, "writeOnly", "int", false, true, false, false, -1},
        {6, "plain", "int", true, true, false, false, -1},
        {7, "mode", "TestObject::Mode", true, true, false, false, 21},
        {8, "options", "TestObject::Options", true, true, false, false, -1},
        {9, "bindableValue", "int", true, true, false, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OrvMetaProperty p = mo.property(c.index);
        ASSERT_TRUE(p.isValid());
        EXPECT_STREQ(p.name(), c.name);
        EXPECT_STREQ(p.typeName(), c.typeName);
        EXPECT_EQ(p.propertyIndex(), c.index);
        EXPECT_EQ(p.isReadable(), c.readable);
        EXPECT_EQ(p.isWritable(), c.writable);
        EXPECT_EQ(p.isConstant(), c.constant);
        EXPECT_EQ(p.isBindable(), c.bindable);
        EXPECT_TRUE(p.isDesignable());
        EXPECT_TRUE(p.isScriptable());
        EXPECT_TRUE(p.isStored());
        EXPECT_EQ(p.hasNotifySignal(), c.notify >= 0);
        EXPECT_EQ(p.notifySignalIndex(), c.notify);
        // Without a notify signal, notifySignal() still returns a method object, one whose index
        // is -1, so this line works for every row.
        EXPECT_EQ(p.notifySignal().methodIndex(), c.notify);
        EXPECT_EQ(mo.indexOfProperty(c.name), c.index);
    }
    EXPECT_TRUE(mo.property(7).isEnumType());
    EXPECT_TRUE(mo.property(8).isFlagType());
    EXPECT_FALSE(mo.property(1).isEnumType());
    EXPECT_EQ(mo.indexOfProperty("objectName"), 0);
    EXPECT_EQ(mo.indexOfProperty("missing"), -1);
    // 10 is one past the last property. An index out of range gives an invalid property that can
    // still be asked questions and answers false.
    EXPECT_FALSE(mo.property(10).isValid());
    EXPECT_FALSE(mo.property(-1).isValid());
    EXPECT_FALSE(mo.property(-1).isReadable());
}

TEST(Reflection, Enumerators)
{
    const OrvMetaObject &mo = TestObject::staticMetaObject();
    // OrvObject has no enumerators, so TestObject's own start at 0.
    EXPECT_EQ(mo.enumeratorOffset(), 0);
    ASSERT_EQ(mo.enumeratorCount(), 3);

    const OrvMetaEnum mode = mo.enumerator(0);
    EXPECT_STREQ(mode.name(), "Mode");
    EXPECT_STREQ(mode.enumName(), "Mode");
    EXPECT_STREQ(mode.scope(), "TestObject");
    EXPECT_FALSE(mode.isFlag());
    EXPECT_FALSE(mode.isScoped());
    ASSERT_EQ(mode.keyCount(), 2);
    EXPECT_STREQ(mode.key(0), "Slow");
    EXPECT_EQ(mode.value(0), 0);
    EXPECT_STREQ(mode.key(1), "Fast");
    EXPECT_EQ(mode.value(1), 1);
    bool ok = false;
    EXPECT_EQ(mode.keyToValue("Fast", &ok), 1);
    EXPECT_TRUE(ok);
    // A key may be written with its scope in front; "TestObject::Fast" gives the same value as
    // "Fast".
    EXPECT_EQ(mode.keyToValue("TestObject::Fast", &ok), 1);
    // The -1 for an unknown key could also be a real enumerator value, so a caller has to read ok
    // to be sure.
    EXPECT_EQ(mode.keyToValue("Medium", &ok), -1);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(mode.valueToKey(0), "Slow");
    // A value that no key has gives a null pointer, not an empty string, and so does a key index
    // past the end.
    EXPECT_EQ(mode.valueToKey(7), nullptr);
    EXPECT_EQ(mode.key(2), nullptr);

    // An enumeration without keys still takes a place in the table, which is why Options comes at
    // index 2.
    const OrvMetaEnum nothing = mo.enumerator(1);
    EXPECT_STREQ(nothing.name(), "Nothing");
    EXPECT_EQ(nothing.keyCount(), 0);
    EXPECT_TRUE(nothing.isScoped());

    const OrvMetaEnum options = mo.enumerator(2);
    // For flags there are two names: name() is the flags type and enumName() the enumeration whose
    // values are combined. Lookup goes by the first only, so "Option" is not found below.
    EXPECT_STREQ(options.name(), "Options");
    EXPECT_STREQ(options.enumName(), "Option");
    EXPECT_TRUE(options.isFlag());
    EXPECT_EQ(options.keyCount(), 3);
    // The results fit OptionA as 1, OptionB as 2 and OptionC as 4: A and C give 1 | 4 = 5, and 3
    // splits back into A and B.
    EXPECT_EQ(options.keysToValue("OptionA|OptionC", &ok), 5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(str(options.valueToKeys(3)), "OptionA|OptionB");

    EXPECT_EQ(mo.indexOfEnumerator("Mode"), 0);
    EXPECT_EQ(mo.indexOfEnumerator("Options"), 2);
    EXPECT_EQ(mo.indexOfEnumerator("Option"), -1);
    EXPECT_EQ(TestCounter::staticMetaObject().enumeratorCount(), 0);
    EXPECT_EQ(TestCounter::staticMetaObject().indexOfEnumerator("Mode"), -1);
    EXPECT_FALSE(mo.enumerator(3).isValid());
}

TEST(Reflection, EnumerationAndFlagsMetaTypes)
{
    const OrvMetaType mode = OrvMetaType::fromType<TestObject::Mode>();
    ASSERT_TRUE(mode.isValid());
    EXPECT_STREQ(mode.name(), "TestObject::Mode");
    EXPECT_TRUE(mode.flags() & OrvMetaType::IsEnumeration);
    EXPECT_EQ(mode.metaObject(), &TestObject::staticMetaObject());

    // A flags type: has the class's meta-object, is neither enumeration nor
    // pointer nor gadget, and its last name part names an enumerator there.
    const OrvMetaType options = OrvMetaType::fromType<TestObject::Options>();
    ASSERT_TRUE(options.isValid());
    EXPECT_STREQ(options.name(), "TestObject::Options");
    EXPECT_EQ(options.flags() & (OrvMetaType::IsEnumeration | OrvMetaType::PointerToOrvObject | OrvMetaType::IsGadget),
              0u);
    ASSERT_EQ(options.metaObject(), &TestObject::staticMetaObject());
    EXPECT_GE(options.metaObject()->indexOfEnumerator("Options"), 0);

    const TestObject::Options both = TestObject::OptionA | TestObject::OptionC;
    OrvVariant v = OrvVariant::fromValue(both);
    EXPECT_EQ(v.toInt(), 5);
    OrvVariant fromInt(6);
    // convert() changes the variant in place, and its result has to be checked before the value is
    // read. Here 6 becomes the flags value with the same bits.
    ASSERT_TRUE(fromInt.convert(options));
    EXPECT_EQ(fromInt.value<TestObject::Options>().toInt(), 6);
    OrvVariant modeFromInt(1);
    ASSERT_TRUE(modeFromInt.convert(mode));
    EXPECT_EQ(modeFromInt.value<TestObject::Mode>(), TestObject::Fast);
}

// A variant holding an object pointer may be converted to a pointer to a more derived class only
// if the object really is of that class.
TEST(Reflection, ObjectPointerMetaTypesConvertCheckedAgainstTheClass)
{
    const OrvMetaType counterType = OrvMetaType::fromType<TestCounter *>();
    ASSERT_TRUE(counterType.isValid());
    EXPECT_EQ(counterType, OrvMetaType::fromName("TestCounter*"));
    TestCounter counter;
    TestObject other;

    // The cast hides the class from the variant, which sees just an OrvObject pointer. The
    // conversion therefore has to ask the object itself, through its meta-object.
    OrvVariant asObject = OrvVariant::fromValue(static_cast<OrvObject *>(&counter));
    ASSERT_TRUE(asObject.convert(counterType));
    EXPECT_EQ(asObject.value<TestCounter *>(), &counter);

    // Same stored pointer type as above, but the object is a TestObject, so the conversion reports
    // failure.
    OrvVariant wrongClass = OrvVariant::fromValue(static_cast<OrvObject *>(&other));
    EXPECT_FALSE(wrongClass.convert(counterType));

    OrvVariant typed = OrvVariant::fromValue(&counter);
    // Going from a derived class to its base needs no convert() call first; value() gives the base
    // pointer directly.
    EXPECT_EQ(typed.value<OrvObject *>(), &counter);
    EXPECT_EQ(OrvMetaType::fromType<OrvObject *>().id(), int(OrvMetaType::ObjectStar));
    EXPECT_EQ(orvobject_cast<TestCounter *>(static_cast<OrvObject *>(&counter)), &counter);
    EXPECT_EQ(orvobject_cast<TestCounter *>(static_cast<OrvObject *>(&other)), nullptr);
}

// TestDerived adds two methods after the 25 it inherits, at 25 and 26, and one property at 10.
// Looking up a signature goes on into the base classes, so destroyed() is still found at 1.
TEST(Reflection, InheritanceOffsetsAndLookups)
{
    const OrvMetaObject &mo = TestDerived::staticMetaObject();
    EXPECT_EQ(mo.superClass(), &TestObject::staticMetaObject());
    EXPECT_EQ(mo.methodOffset(), 25);
    EXPECT_EQ(mo.methodCount(), 27);
    EXPECT_EQ(str(mo.method(25).methodSignature()), "derivedSignal()");
    EXPECT_EQ(str(mo.method(26).methodSignature()), "derivedSlot(int)");
    // Inherited members keep their indices and their declaring class.
    EXPECT_EQ(str(mo.method(9).methodSignature()), "reset(int)");
    EXPECT_EQ(mo.method(9).enclosingMetaObject(), &TestObject::staticMetaObject());
    EXPECT_EQ(mo.method(0).enclosingMetaObject(), &OrvObject::staticMetaObject());
    EXPECT_EQ(mo.indexOfMethod("destroyed()"), 1);
    EXPECT_EQ(mo.propertyCount(), 11);
    // The notify index is absolute as well: 25 is derivedSignal(), the first method that
    // TestDerived adds.
    EXPECT_EQ(mo.property(10).notifySignalIndex(), 25);
    EXPECT_EQ(mo.enumeratorCount(), 3);
    EXPECT_TRUE(mo.inherits(&OrvObject::staticMetaObject()));
    EXPECT_FALSE(TestObject::staticMetaObject().inherits(&mo));

    TestDerived object;
    EXPECT_EQ(object.metaObject(), &mo);
    EXPECT_TRUE(object.inherits("TestObject"));
    EXPECT_TRUE(object.inherits("OrvObject"));
    EXPECT_FALSE(object.inherits("TestCounter"));
    EXPECT_FALSE(mo.method(27).isValid());
    EXPECT_FALSE(mo.method(-1).isValid());
    // An invalid method reports -1 as its index, which lets callers pass on a failed lookup
    // without a separate check.
    EXPECT_EQ(mo.method(-1).methodIndex(), -1);
}

// The remembered methods of each name are exactly what a scan of the
// method table finds, in index order, inherited ones included.
TEST(Reflection, MethodsByNameMatchAScanOfTheTable)
{
    for (const OrvMetaObject *mo : {&OrvObject::staticMetaObject(), &TestObject::staticMetaObject(),
                                    &TestDerived::staticMetaObject(), &TestCounter::staticMetaObject()}) {
        SCOPED_TRACE(mo->className());
        std::map<std::string, std::vector<int>> scanned;
        // Walks from 0 and not from methodOffset(), so inherited methods are collected as well,
        // and in rising index order.
        for (int i = 0; i < mo->methodCount(); ++i)
            scanned[str(mo->method(i).name())].push_back(i);
        for (const auto &[name, indices] : scanned) {
            const std::span<const int> found = mo->indicesOfMethodsNamed(name);
            // The span is only a view of the remembered indices; it is copied into a vector
            // because spans have no equality operator.
            EXPECT_EQ(std::vector<int>(found.begin(), found.end()), indices) << name;
        }
        EXPECT_TRUE(mo->indicesOfMethodsNamed("noSuchMethod").empty());
        EXPECT_TRUE(mo->indicesOfMethodsNamed("").empty());
        EXPECT_TRUE(mo->indicesOfMethodsNamed("reset(int)").empty()) << "a signature is no name";
    }
    const std::span<const int> resets = TestDerived::staticMetaObject().indicesOfMethodsNamed("reset");
    // The two are reset() at 5 and reset(int) at 9. The ASSERT keeps resets[1] below from reading
    // past the end.
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(str(TestDerived::staticMetaObject().method(resets[1]).methodSignature()), "reset(int)");
}

TEST(Reflection, Constructors)
{
    const OrvMetaObject &mo = TestCounter::staticMetaObject();
    ASSERT_EQ(mo.constructorCount(), 1);
    const OrvMetaMethod c = mo.constructor(0);
    EXPECT_EQ(c.methodType(), OrvMetaMethod::Constructor);
    EXPECT_EQ(str(c.methodSignature()), "TestCounter(OrvObject*)");
    EXPECT_EQ(str(c.parameterNames().at(0)), "parent");
    EXPECT_EQ(mo.indexOfConstructor("TestCounter(OrvObject*)"), 0);
    EXPECT_FALSE(mo.constructor(1).isValid());
    // The only constructor takes a parent, and an empty argument list does not match it, so the
    // result is null instead of an object without a parent.
    EXPECT_EQ(mo.newInstance({}), nullptr);
    OrvObject parent;
    OrvObject *made = mo.newInstance({OrvVariant::fromValue(&parent)});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->metaObject(), &mo);
    EXPECT_EQ(made->parent(), &parent);
    EXPECT_EQ(TestObject::staticMetaObject().constructorCount(), 0);
}

// RaceBuilt is used by no other test here, so its first use falls to these threads. A use added to
// an earlier test would leave nothing to race for.
TEST(Reflection, TablesAreBuiltOnceUnderConcurrentFirstUse)
{
    // Several threads race to build (and read) a table nobody used before.
    std::vector<std::thread> threads;
    // Both vectors get their full size before any thread starts. Each thread then writes only its
    // own element and nothing is reallocated, so no lock is needed.
    std::vector<int> counts(8, 0);
    std::vector<std::string> signatures(8);
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&counts, &signatures, i] {
            const OrvMetaObject &mo = RaceBuilt::staticMetaObject();
            counts[size_t(i)] = mo.methodCount();
            signatures[size_t(i)] = mo.method(25).methodSignature().toStdString();
        });
    }
    // All threads must have finished before their results are read; the checks are made afterwards
    // on the main thread.
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(counts[size_t(i)], 26);
        EXPECT_EQ(signatures[size_t(i)], "raceSignal(int)");
    }
    RaceBuilt object;
    EXPECT_EQ(object.metaObject()->indexOfSignal("raceSignal(int)"), 25);
}

} // namespace
