/*
 * Implements reflected objects whose slots leave a trace and whose properties announce changes. A
 * call that arrives through reflection ends in a slot, which adds a text to m_calls through
 * record(), and a test reads it back with calls(). The setters with a notify signal work the other
 * way: they store the value and then call the signal method, which passes its own member pointer
 * to orvEmit. In TestObject, m_mutex guards just m_calls and m_lastVariant; TestCounter keeps its
 * count in an atomic instead.
 */
#include "tests/support/testobjects.h"

#include "platform/object/orvreflect.h"

// Tests use the place of an entry in this chain as its index, with methods counted after the four
// of OrvObject: countChanged is 4, the private reset() is 5. A new entry in the middle would shift
// the later ones of its kind. access() and notify() apply to the entry just before them, and
// orvOverload picks one of several functions with the same name. The notify signal is given here
// in three forms: by name, by member pointer and by full signature.
ORV_REFLECT(TestObject)
    .signal<&TestObject::countChanged>("countChanged", {"count"})
    .slot<orvOverload<>(&TestObject::reset)>("reset")
    .access(OrvMetaMethod::Private)
    .signal<&TestObject::protectedSignal>("protectedSignal")
    .access(OrvMetaMethod::Protected)
    .signal<&TestObject::privateSignal>("privateSignal")
    .access(OrvMetaMethod::Private)
    .signal<&TestObject::textEdited>("textEdited", {"text"})
    .slot<orvOverload<int>(&TestObject::reset)>("reset", {"value"})
    .slot<orvOverload<int>(&TestObject::load)>("load", {"id"})
    .slot<orvOverload<>(&TestObject::load)>("load")
    .signal<&TestObject::xChangedChanged>("xChangedChanged", {"x"})
    .slot<orvOverload<int>(&TestObject::resize)>("resize", {"size"})
    .slot<orvOverload<double>(&TestObject::resize)>("resize", {"size"})
    .slot<&TestObject::add>("add", {"a", "b"})
    .slot<&TestObject::echo>("echo", {"value"})
    .slot<&TestObject::touch>("touch")
    .method<&TestObject::setVariant>("setVariant", {"value"})
    .signal<&TestObject::unregisteredSignal>("unregisteredSignal", {"payload"})
    .slot<&TestObject::takeUnregistered>("takeUnregistered", {"payload"})
    .signal<&TestObject::modeChanged>("modeChanged", {"mode"})
    .signal<&TestObject::valuesChanged>("valuesChanged", {"number", "text"})
    .slot<&TestObject::setValues>("setValues", {"number", "text"})
    .slot<&TestObject::setOptionsSlot>("setOptionsSlot", {"options"})
    .property<&TestObject::count, &TestObject::setCount>("count")
    .notify("countChanged")
    .property<&TestObject::text, &TestObject::setText>("text")
    .notify<&TestObject::textEdited>()
    .property<&TestObject::x, &TestObject::setX>("x")
    .notify("xChangedChanged")
    .property<&TestObject::constantValue>("constantValue")
    .constant()
    .writeOnlyProperty<&TestObject::setWriteOnly>("writeOnly")
    .property<&TestObject::plain, &TestObject::setPlain>("plain")
    .property<&TestObject::mode, &TestObject::setMode>("mode")
    .notify("modeChanged(TestObject::Mode)")
    .property<&TestObject::options, &TestObject::setOptions>("options")
    .property<&TestObject::bindableValue, &TestObject::setBindableValue>("bindableValue")
    .bindable<&TestObject::bindableBindableValue>()
    .enumeration<TestObject::Mode>("Mode", {{"Slow", TestObject::Slow}, {"Fast", TestObject::Fast}})
    .enumeration<TestObject::Nothing>("Nothing")
    .flags<TestObject::Options>("Options", {{"OptionA", TestObject::OptionA},
                                            {"OptionB", TestObject::OptionB},
                                            {"OptionC", TestObject::OptionC}});

TestObject::TestObject(OrvObject *parent) : OrvObject(parent) {}

void TestObject::countChanged(int count) { orvEmit(this, &TestObject::countChanged, count); }
void TestObject::protectedSignal() { orvEmit(this, &TestObject::protectedSignal); }
void TestObject::privateSignal() { orvEmit(this, &TestObject::privateSignal); }
void TestObject::textEdited(const OrvString &text) { orvEmit(this, &TestObject::textEdited, text); }
void TestObject::xChangedChanged(int x) { orvEmit(this, &TestObject::xChangedChanged, x); }
void TestObject::unregisteredSignal(TestUnregistered payload)
{
    orvEmit(this, &TestObject::unregisteredSignal, payload);
}
void TestObject::modeChanged(TestObject::Mode mode) { orvEmit(this, &TestObject::modeChanged, mode); }
void TestObject::valuesChanged(int number, const OrvString &text)
{
    orvEmit(this, &TestObject::valuesChanged, number, text);
}

// Takes m_mutex itself, so a caller must not hold it.
void TestObject::record(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

std::vector<std::string> TestObject::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void TestObject::clearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

OrvVariant TestObject::lastVariant() const
{
    std::lock_guard lock(m_mutex);
    return m_lastVariant;
}

// The text carries the signature so that a test can tell which overload ran: reset() leaves
// "reset()", while reset(5) leaves "reset(int):5".
void TestObject::reset() { record("reset()"); }
void TestObject::reset(int value) { record("reset(int):" + std::to_string(value)); }
void TestObject::load(int id) { record("load(int):" + std::to_string(id)); }
void TestObject::load() { record("load()"); }
void TestObject::resize(int size) { record("resize(int):" + std::to_string(size)); }
// std::to_string would write 2.5 as "2.500000", hence the conversion through OrvString.
void TestObject::resize(double size) { record("resize(double):" + OrvString::number(size).toStdString()); }

int TestObject::add(int a, int b)
{
    record("add(int,int):" + std::to_string(a) + "," + std::to_string(b));
    // For add(2147483647, 1) the unsigned sum is 2147483648, which becomes -2147483648 as int; the
    // signed addition would be undefined.
    return int(unsigned(a) + unsigned(b)); // wraps around: any client input is defined
}

OrvVariant TestObject::echo(const OrvVariant &value)
{
    record("echo(OrvVariant)");
    return value;
}

void TestObject::touch() { record("touch()"); }

void TestObject::setVariant(const OrvVariant &value)
{
    {
        std::lock_guard lock(m_mutex);
        // Stored before the call is recorded, so a reader that finds the call in calls() gets this
        // value, or a later one, from lastVariant(). The block ends the lock early because
        // record() takes it again.
        m_lastVariant = value;
    }
    // A null type name must be replaced, since appending a null pointer to a std::string is
    // undefined.
    record(std::string("setVariant(OrvVariant):") + (value.typeName() ? value.typeName() : "invalid"));
}

void TestObject::takeUnregistered(TestUnregistered payload)
{
    record("takeUnregistered(TestUnregistered):" + std::to_string(payload.value));
}

void TestObject::setValues(int number, const OrvString &text)
{
    record("setValues(int,OrvString):" + std::to_string(number) + "," + text.toStdString());
}

void TestObject::setOptionsSlot(TestObject::Options options)
{
    // The flags are written as one number: OptionA and OptionC together give 5.
    record("setOptionsSlot(Options):" + std::to_string(options.toInt()));
}

void TestObject::setCount(int count)
{
    // Setting the value it already has emits nothing, so a listener that writes the received count
    // back does not start an endless loop.
    if (m_count == count)
        return;
    // Stored before the signal goes out, so a listener that calls count() from its handler sees
    // the new value.
    m_count = count;
    countChanged(count);
}

void TestObject::setText(const OrvString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    textEdited(text);
}

void TestObject::setX(int x)
{
    if (m_x == x)
        return;
    m_x = x;
    xChangedChanged(x);
}

void TestObject::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    modeChanged(mode);
}

ORV_REFLECT(TestCounter)
    .constructor<OrvObject *>({"parent"})
    .signal<&TestCounter::countChanged>("countChanged", {"count"})
    .slot<&TestCounter::reset>("reset")
    .slot<&TestCounter::increment>("increment")
    .property<&TestCounter::count, &TestCounter::setCount>("count")
    .notify("countChanged");

void TestCounter::setCount(int count)
{
    // exchange() returns the old value in the same atomic step, so if two threads set 5 over 0 at
    // once, just one of them sees a change and emits. reset() on a count of 0 emits nothing for
    // the same reason.
    if (m_count.exchange(count) != count)
        countChanged(count);
}

void TestCounter::countChanged(int count) { orvEmit(this, &TestCounter::countChanged, count); }

// The numbering goes on from TestObject, whose last method is 24 and last property 9, so an
// addition there moves the indexes here. derivedValue has no setter and stays 7; a test emits
// derivedSignal() by calling it.
ORV_REFLECT(TestDerived)
    .signal<&TestDerived::derivedSignal>("derivedSignal")
    .slot<&TestDerived::derivedSlot>("derivedSlot", {"value"})
    .property<&TestDerived::derivedValue>("derivedValue")
    .notify("derivedSignal");

void TestDerived::derivedSignal() { orvEmit<&TestDerived::derivedSignal>(this); }
void TestDerived::derivedSlot(int value) { record("derivedSlot(int):" + std::to_string(value)); }
