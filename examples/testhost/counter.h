// Counter: the test host's object "counter".
//
// A small reflected class with one of each thing a client must handle: a
// property with a notify signal, plain slots, a slot with a result,
// overloads told apart by their parameter type, a slot taking any value, a
// slot that throws, standard types and a described struct, and an
// enumeration.
//
// Thread safety: none; lives on the host's main thread.
#pragma once

#include "platform/object/orvobject.h"
#include "platform/values/orvvariant.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// What summarize() makes of a list of numbers.
struct Summary
{
    int count = 0;
    std::optional<double> mean;             // none for no numbers
    std::map<std::string, double> extremes; // "min" and "max", when there are numbers
};
ORV_DESCRIBE(Summary).field<&Summary::count>().field<&Summary::mean>().field<&Summary::extremes>();

class Counter : public OrvObject
{
    ORV_OBJECT(Counter, OrvObject)

public:
    enum Mode { Slow, Fast };

    explicit Counter(OrvObject *parent = nullptr);

    int count() const { return m_count; }
    void setCount(int count);
    // Signal.
    void countChanged(int count);

    // Slots.
    void increment();
    void reset();
    int add(int a, int b);
    // Each returns its own signature, so a client can tell which one ran.
    OrvString resize(int size);
    OrvString resize(double size);
    OrvVariant echo(const OrvVariant &value);
    // Throws std::runtime_error("negative") for a negative x, else returns x:
    // the host catches it and answers the call as failed.
    int boom(int x);
    Summary summarize(const std::vector<double> &numbers);

private:
    int m_count = 0;
};
