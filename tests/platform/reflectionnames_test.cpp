// Names published from member pointers: plain, const, noexcept, overloaded,
// inherited, virtual and template members, renames, and braced lists that
// always mean parameter names. Also built and run with clang (see
// tests/compilecheck), whose spelling of member pointers differs from g++'s;
// so this file needs nothing but orvcore and GoogleTest.
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvreflect.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace names {

// Provides one slot to inherit and one to override. Names publishes both again under its own
// entries, so the name must come out right although the pointer may belong to the base class.
class NamesBase : public OrvObject
{
    ORV_OBJECT(NamesBase, OrvObject)
public:
    void baseSlot() {}
    virtual void virtualSlot() {}
};

// Each member stands for one form of member pointer whose name has to be extracted: plain, const,
// noexcept, overloaded, template, overriding or inherited.
class Names : public NamesBase
{
    ORV_OBJECT(Names, NamesBase)
public:
    enum Mode { Slow, Fast };
    enum class Level { Low, High };

    void plain() {}
    // Has no identifier that could be published; a compile-time check below makes sure that none
    // is reported.
    void operator()() {}
    int add(int a, int b) const { return a + b; }
    void quiet() noexcept {}
    OrvString resize(int) { return OrvString("resize(int)"); }
    OrvString resize(double) { return OrvString("resize(double)"); }
    template<typename T>
    T twice(T value)
    {
        return value + value;
    }
    void virtualSlot() override {}
    void countChanged(int count) { orvEmit(this, &Names::countChanged, count); }
    void textChanged(const OrvString &text)
    {
        // The name is shared by two signals, so a bare &Names::textChanged would be ambiguous;
        // orvOverload picks one by its parameter type.
        orvEmit(this, orvOverload<const OrvString &>(&Names::textChanged), text);
    }
    void textChanged(int length) { orvEmit(this, orvOverload<int>(&Names::textChanged), length); }
    int count() const { return m_count; }
    void setCount(int count) { m_count = count; }

private:
    int m_count = 0;
};

} // namespace names

using names::Names;
using names::NamesBase;

ORV_REFLECT(names::NamesBase).slot<&NamesBase::baseSlot>().slot<&NamesBase::virtualSlot>();

// The order here is the order of the method table, and the cases in the first test follow it row
// by row. A leading string is a published name, while a braced list on its own gives parameter
// names. The same member may be published twice, as plain is, and notify applies to the property
// just before it. The enumeration Speed likewise publishes Mode again, with a single key.
ORV_REFLECT(names::Names)
    .slot<&Names::plain>()
    .method<&Names::add>({"a", "b"})
    .slot<&Names::quiet>()
    .slot<orvOverload<int>(&Names::resize)>({"size"})
    .slot<orvOverload<double>(&Names::resize)>({"size"})
    .slot<&Names::twice<int>>({"value"})
    .slot<&Names::twice<double>>("twiceReal", {"value"})
    .slot<&Names::baseSlot>()
    .slot<&Names::virtualSlot>()
    .slot<&Names::plain>("renamed")
    .signal<&Names::countChanged>({"count"})
    .signal<orvOverload<OrvString>(&Names::textChanged)>({"text"})
    .signal<orvOverload<int>(&Names::textChanged)>({"length"})
    .property<&Names::count, &Names::setCount>()
    .notify<&Names::countChanged>()
    .property<&Names::count>("countAgain")
    .notify<&Names::countChanged>()
    .enumeration<Names::Mode>({{"Slow", Names::Slow}, {"Fast", Names::Fast}})
    .enumeration<Names::Level>({{"Low", Names::Level::Low}, {"High", Names::Level::High}})
    .enumeration<Names::Mode>("Speed", {{"Slow", Names::Slow}});

namespace {

using OrvPrivate::MemberName;
using OrvPrivate::TypeName;

// Compares characters, since comparing two char pointers would compare addresses, and is constexpr
// so that static_assert can use it.
constexpr bool same(const char *a, std::string_view b) { return std::string_view(a) == b; }

// The same names, at compile time: a compiler that spells member pointers
// differently fails here first.
static_assert(same(MemberName<&Names::plain>::value, "plain"));
static_assert(same(MemberName<&Names::add>::value, "add"));
static_assert(same(MemberName<&Names::quiet>::value, "quiet"));
static_assert(same(MemberName<orvOverload<double>(&Names::resize)>::value, "resize"));
// The template arguments are not part of the name, so without a rename each instance would be
// published as twice.
static_assert(same(MemberName<&Names::twice<int>>::value, "twice"));
static_assert(same(MemberName<&Names::baseSlot>::value, "baseSlot"));
static_assert(same(MemberName<&Names::virtualSlot>::value, "virtualSlot"));
static_assert(same(TypeName<Names::Mode>::value, "Mode"));
static_assert(same(TypeName<Names::Level>::value, "Level"));
// A member without a usable name is reported through found, so this can be checked without reading
// a value.
static_assert(!MemberName<&Names::operator()>::found, "an operator has no name to publish");

// Data members, as a described struct names its fields.
struct Described
{
    int width = 0;
    // The underscore and the digit check that the extracted name does not stop at the first
    // character that is not a letter.
    double ratio_2 = 0;
};
static_assert(same(MemberName<&Described::width>::value, "width"));
static_assert(same(MemberName<&Described::ratio_2>::value, "ratio_2"));

std::string str(const OrvByteArray &b) { return b.toStdString(); }

TEST(ReflectionNames, MembersArePublishedUnderTheNamesOfTheirPointers)
{
    struct Case
    {
        const char *what;
        const char *signature;
        std::vector<std::string> parameterNames;
        OrvMetaMethod::MethodType type;
    };
    const Case cases[] = {
        {"plain", "plain()", {}, OrvMetaMethod::Slot},
        {"const, with parameter names", "add(int,int)", {"a", "b"}, OrvMetaMethod::Method},
        {"noexcept", "quiet()", {}, OrvMetaMethod::Slot},
        {"overload picked by orvOverload", "resize(int)", {"size"}, OrvMetaMethod::Slot},
        {"the other overload", "resize(double)", {"size"}, OrvMetaMethod::Slot},
        {"template instance", "twice(int)", {"value"}, OrvMetaMethod::Slot},
        {"template instance, renamed", "twiceReal(double)", {"value"}, OrvMetaMethod::Slot},
        {"inherited", "baseSlot()", {}, OrvMetaMethod::Slot},
        {"virtual override", "virtualSlot()", {}, OrvMetaMethod::Slot},
        {"renamed", "renamed()", {}, OrvMetaMethod::Slot},
        {"one-element list: a parameter name", "countChanged(int)", {"count"}, OrvMetaMethod::Signal},
        {"overloaded signal, value type", "textChanged(OrvString)", {"text"}, OrvMetaMethod::Signal},
        {"overloaded signal, int", "textChanged(int)", {"length"}, OrvMetaMethod::Signal},
    };
    const OrvMetaObject &mo = Names::staticMetaObject();
    // Counts only the entries Names adds itself; the ASSERT keeps the loop from reading rows that
    // have no method.
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const OrvMetaMethod method = mo.method(mo.methodOffset() + i);
        EXPECT_EQ(str(method.methodSignature()), c.signature);
        EXPECT_EQ(method.methodType(), c.type);
        std::vector<std::string> parameterNames;
        for (const OrvByteArray &name : method.parameterNames())
            parameterNames.push_back(str(name));
        EXPECT_EQ(parameterNames, c.parameterNames);
    }

    // The base class's own entries, under their names too.
    const OrvMetaObject &base = NamesBase::staticMetaObject();
    // Publishing the two slots again in Names must leave the entries of NamesBase as they were.
    EXPECT_EQ(str(base.method(base.methodOffset()).methodSignature()), "baseSlot()");
    EXPECT_EQ(str(base.method(base.methodOffset() + 1).methodSignature()), "virtualSlot()");
}

TEST(ReflectionNames, PropertiesAndEnumerationsTakeTheNamesOfGetterAndType)
{
    const OrvMetaObject &mo = Names::staticMetaObject();
    // The first property has no explicit name and takes that of its getter, count; the second uses
    // the same getter under a given name.
    ASSERT_EQ(mo.propertyCount() - mo.propertyOffset(), 2);
    const OrvMetaProperty count = mo.property(mo.propertyOffset());
    EXPECT_STREQ(count.name(), "count");
    EXPECT_TRUE(count.isWritable());
    EXPECT_EQ(str(count.notifySignal().methodSignature()), "countChanged(int)");
    const OrvMetaProperty again = mo.property(mo.propertyOffset() + 1);
    EXPECT_STREQ(again.name(), "countAgain");
    // Two properties may share one notify signal; both then refer to the same method index.
    EXPECT_EQ(again.notifySignalIndex(), count.notifySignalIndex());

    ASSERT_EQ(mo.enumeratorCount() - mo.enumeratorOffset(), 3);
    const char *const expected[] = {"Mode", "Level", "Speed"};
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(mo.enumerator(mo.enumeratorOffset() + i).name(), expected[i]);
    // Offset 1 is Level, declared as enum class, which is what makes it scoped.
    EXPECT_TRUE(mo.enumerator(mo.enumeratorOffset() + 1).isScoped());
}

TEST(ReflectionNames, OverloadsArePickedByTheirValueTypes)
{
    // The value type finds the overload taking a const reference; a scalar
    // finds the one taking it by value; both agree with the exact spelling.
    EXPECT_TRUE(orvOverload<OrvString>(&Names::textChanged) == orvOverload<const OrvString &>(&Names::textChanged));
    EXPECT_TRUE(orvOverload<int>(&Names::textChanged) == static_cast<void (Names::*)(int)>(&Names::textChanged));

    Names names;
    std::vector<std::string> received;
    // Each overload gets its own receiver. One that answered to the wrong signal would show up as
    // an extra or missing entry in received.
    OrvObject::connect(&names, orvOverload<OrvString>(&Names::textChanged),
                       [&](const OrvString &text) { received.push_back(text.toStdString()); });
    OrvObject::connect(&names, orvOverload<int>(&Names::textChanged),
                       [&](int length) { received.push_back(std::to_string(length)); });
    // Emits from outside through the member pointer, while the next line calls the signal, which
    // emits itself. Both ways must reach the receivers before they return, as received is compared
    // right after, in order.
    orvEmit(&names, orvOverload<OrvString>(&Names::textChanged), OrvString("abc"));
    names.textChanged(7);
    EXPECT_EQ(received, (std::vector<std::string>{"abc", "7"}));
}

} // namespace
