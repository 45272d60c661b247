// Reflected classes for tests, with layouts that tests rely on by index.
//
// TestObject (derives from OrvObject, whose methods are 0..3 and property 0):
//   methods
//     4  signal countChanged(int count)                 notify of count
//     5  private slot reset()
//     6  protected signal protectedSignal()
//     7  private signal privateSignal()
//     8  signal textEdited(OrvString text)               notify of text
//     9  slot reset(int value)
//    10  slot load(int id)
//    11  slot load()
//    12  signal xChangedChanged(int x)                   notify of x
//    13  slot resize(int size)
//    14  slot resize(double size)
//    15  slot int add(int a, int b)
//    16  slot OrvVariant echo(OrvVariant value)
//    17  slot touch()
//    18  method setVariant(OrvVariant value)             a plain invokable
//    19  signal unregisteredSignal(TestUnregistered payload)
//    20  slot takeUnregistered(TestUnregistered payload)
//    21  signal modeChanged(TestObject::Mode mode)        notify of mode
//    22  signal valuesChanged(int number, OrvString text)
//    23  slot setValues(int number, OrvString text)
//    24  slot setOptionsSlot(TestObject::Options options)
//   properties
//     1  count (int, notify countChanged)       2  text (OrvString, notify textEdited)
//     3  x (int, notify xChangedChanged)        4  constantValue (int, constant, read-only)
//     5  writeOnly (int, write-only)            6  plain (int, writable, no notify)
//     7  mode (Mode, notify modeChanged)        8  options (Options, no notify)
//     9  bindableValue (int, bindable, no notify)
//   enumerators
//     0  Mode {Slow = 0, Fast = 1}              1  Nothing (no keys)
//     2  Options, flags of Option {OptionA = 1, OptionB = 2, OptionC = 4}
//
// TestCounter (OrvObject): signal countChanged(int count) at 4, slot reset()
// at 5, slot increment() at 6; property count (1, notify countChanged); no
// enumerators; constructor 0 TestCounter(OrvObject* parent).
//
// TestDerived (TestObject): signal derivedSignal() at 25, slot derivedSlot(int)
// at 26; property derivedValue (10, notify derivedSignal).
//
// Every slot records its call in `calls` ("reset()", "resize(int):2", ...).
//
// Thread safety: like any OrvObject; `calls` is guarded for use from the
// object's thread and readers in other threads.
#pragma once

#include "platform/property/orvbindable.h"
#include "platform/base/orvflags.h"
#include "platform/object/orvobject.h"
#include "platform/property/orvproperty.h"
#include "platform/values/orvvariant.h"

#include <mutex>
#include <string>
#include <vector>

// A type deliberately never registered with the metatype system.
struct TestUnregistered
{
    int value = 0;
};

class TestObject : public OrvObject
{
    ORV_OBJECT(TestObject, OrvObject)
public:
    enum Mode { Slow = 0, Fast = 1 };
    enum class Nothing {};
    enum Option { OptionA = 1, OptionB = 2, OptionC = 4 };
    using Options = OrvFlags<Option>;

    explicit TestObject(OrvObject *parent = nullptr);

    // signals
    void countChanged(int count);
    void textEdited(const OrvString &text);
    void xChangedChanged(int x);
    void unregisteredSignal(TestUnregistered payload);
    void modeChanged(TestObject::Mode mode);
    void valuesChanged(int number, const OrvString &text);

    // slots and methods
    void reset(int value);
    void load(int id);
    void load();
    void resize(int size);
    void resize(double size);
    int add(int a, int b);
    OrvVariant echo(const OrvVariant &value);
    void touch();
    void setVariant(const OrvVariant &value);
    void takeUnregistered(TestUnregistered payload);
    void setValues(int number, const OrvString &text);
    void setOptionsSlot(TestObject::Options options);

    // properties
    int count() const { return m_count; }
    void setCount(int count);
    OrvString text() const { return m_text; }
    void setText(const OrvString &text);
    int x() const { return m_x; }
    void setX(int x);
    int constantValue() const { return 42; }
    void setWriteOnly(int value) { m_writeOnly = value; }
    int writeOnlyValue() const { return m_writeOnly; }
    int plain() const { return m_plain; }
    void setPlain(int value) { m_plain = value; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    Options options() const { return m_options; }
    void setOptions(Options options) { m_options = options; }
    int bindableValue() const { return m_bindableValue.value(); }
    void setBindableValue(int value) { m_bindableValue.setValue(value); }
    OrvBindable<int> bindableBindableValue() { return &m_bindableValue; }

    // Emits the access-restricted signals, for tests.
    void emitProtectedSignal() { protectedSignal(); }
    void emitPrivateSignal() { privateSignal(); }
    void callPrivateReset() { reset(); }

    std::vector<std::string> calls() const;
    void clearCalls();
    OrvVariant lastVariant() const;

protected:
    void protectedSignal();
    void record(std::string call);

private:
    void privateSignal();
    void reset();

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    OrvVariant m_lastVariant;
    int m_count = 0;
    OrvString m_text;
    int m_x = 0;
    int m_writeOnly = 0;
    int m_plain = 0;
    Mode m_mode = Slow;
    Options m_options;
    OrvProperty<int> m_bindableValue;
};

ORV_DECLARE_OPERATORS_FOR_FLAGS(TestObject::Options)

class TestCounter : public OrvObject
{
    ORV_OBJECT(TestCounter, OrvObject)
public:
    explicit TestCounter(OrvObject *parent = nullptr) : OrvObject(parent) {}

    int count() const { return m_count.load(); }
    void setCount(int count);
    void countChanged(int count);
    void reset() { setCount(0); }
    void increment() { setCount(count() + 1); }

private:
    std::atomic<int> m_count{0};
};

class TestDerived : public TestObject
{
    ORV_OBJECT(TestDerived, TestObject)
public:
    explicit TestDerived(OrvObject *parent = nullptr) : TestObject(parent) {}

    void derivedSignal();
    void derivedSlot(int value);
    int derivedValue() const { return m_derivedValue; }

private:
    int m_derivedValue = 7;
};
