#include "examples/testhost/counter.h"

#include "platform/object/orvreflect.h"

ORV_REFLECT(Counter)
    .signal<&Counter::countChanged>("countChanged", {"count"})
    .slot<&Counter::increment>("increment")
    .slot<&Counter::reset>("reset")
    .slot<&Counter::add>("add", {"a", "b"})
    .slot<orvOverload<int>(&Counter::resize)>("resize", {"size"})
    .slot<orvOverload<double>(&Counter::resize)>("resize", {"size"})
    .slot<&Counter::echo>("echo", {"value"})
    .property<&Counter::count, &Counter::setCount>("count").notify("countChanged")
    .enumeration<Counter::Mode>("Mode", {{"Slow", Counter::Slow}, {"Fast", Counter::Fast}});

void Counter::countChanged(int count)
{
    orvEmit(this, &Counter::countChanged, count);
}

Counter::Counter(OrvObject *parent) : OrvObject(parent) {}

void Counter::setCount(int count)
{
    if (count == m_count)
        return;
    m_count = count;
    countChanged(m_count);
}

void Counter::increment()
{
    setCount(m_count + 1);
}

void Counter::reset()
{
    setCount(0);
}

// Wraps around (as JavaScript's "| 0" does) instead of overflowing: a client
// may send any two ints.
int Counter::add(int a, int b)
{
    return int(unsigned(a) + unsigned(b));
}

OrvString Counter::resize(int)
{
    return OrvString("resize(int)");
}

OrvString Counter::resize(double)
{
    return OrvString("resize(double)");
}

OrvVariant Counter::echo(const OrvVariant &value)
{
    return value;
}
