/*
 * Publishes greet and the constant greeting through reflection; "Hello" and "Ann" give "Hello,
 * Ann!".
 */
#include "greeter.h"

#include "platform/object/orvreflect.h"

ORV_REFLECT(Greeter).slot<&Greeter::greet>({"name"}).property<&Greeter::greeting>().constant();

OrvString Greeter::greet(const OrvString &name) const
{
    return OrvString::fromUtf8(m_greeting.toStdString() + ", " + name.toStdString() + "!");
}
