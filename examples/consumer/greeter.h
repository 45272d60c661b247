#pragma once

#include "platform/base/orvstring.h"
#include "platform/object/orvobject.h"

// The published object: one property, one invokable slot.
class Greeter : public OrvObject
{
    ORV_OBJECT(Greeter, OrvObject)
public:
    explicit Greeter(OrvString greeting) : m_greeting(std::move(greeting)) {}

    OrvString greeting() const { return m_greeting; }
    OrvString greet(const OrvString &name) const;

private:
    OrvString m_greeting;
};
