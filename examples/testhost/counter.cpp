/*
 * Describes Counter to the reflection system and implements its members. A change of the count
 * goes through setCount(), which stores the value and then emits countChanged(); increment() and
 * reset() only work out the value to pass. The other slots leave the count alone and answer from
 * their arguments.
 */
#include "examples/testhost/counter.h"

#include "platform/object/orvreflect.h"

#include <stdexcept>

ORV_REFLECT(Counter)
    .signal<&Counter::countChanged>({"count"})
    .slot<&Counter::increment>()
    .slot<&Counter::reset>()
    .slot<&Counter::add>({"a", "b"})
    .slot<orvOverload<int>(&Counter::resize)>({"size"})
    .slot<orvOverload<double>(&Counter::resize)>({"size"})
    .slot<&Counter::echo>({"value"})
    .slot<&Counter::boom>({"x"})
    .slot<&Counter::summarize>({"numbers"})
    .property<&Counter::count, &Counter::setCount>()
    .notify<&Counter::countChanged>()
    .enumeration<Counter::Mode>({{"Slow", Counter::Slow}, {"Fast", Counter::Fast}});

void Counter::countChanged(int count) { orvEmit(this, &Counter::countChanged, count); }

Counter::Counter(OrvObject *parent) : OrvObject(parent) {}

void Counter::setCount(int count)
{
    // An unchanged value emits nothing, so reset() on a count of 0 is silent.
    if (count == m_count)
        return;
    // Stored before the signal, so a receiver that calls count() reads the new value.
    m_count = count;
    countChanged(m_count);
}

void Counter::increment() { setCount(m_count + 1); }

void Counter::reset() { setCount(0); }

// Wraps around (as JavaScript's "| 0" does) instead of overflowing: a client
// may send any two ints.
int Counter::add(int a, int b) { return int(unsigned(a) + unsigned(b)); }

OrvString Counter::resize(int) { return OrvString("resize(int)"); }

OrvString Counter::resize(double) { return OrvString("resize(double)"); }

OrvVariant Counter::echo(const OrvVariant &value) { return value; }

int Counter::boom(int x)
{
    if (x < 0)
        throw std::runtime_error("negative");
    return x;
}

Summary Counter::summarize(const std::vector<double> &numbers)
{
    Summary summary;
    summary.count = int(numbers.size());
    // Leaves mean unset and extremes empty; front() below needs at least one number.
    if (numbers.empty())
        return summary;
    double sum = 0;
    // Both start from the first number, not 0: for {3, 5} a start at 0 would give a "min" of 0.
    double low = numbers.front();
    double high = numbers.front();
    for (const double n : numbers) {
        sum += n;
        low = n < low ? n : low;
        high = n > high ? n : high;
    }
    summary.mean = sum / double(numbers.size());
    summary.extremes = {{"min", low}, {"max", high}};
    return summary;
}
