/*
 * Provides failures at the points where reflected calls can throw: copying a value, converting it,
 * running a slot, and reading or writing a property. Constructing a ThrowingObject registers the
 * throwing converters, so they are in place before its members are used. Some members succeed
 * under other input or flags, which lets a test check that normal calls still work beside the
 * failing ones.
 */
#include "tests/support/throwingobjects.h"

#include "channel/orvparlon.h"
#include "platform/future/orvfutureinterface.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"

#include <stdexcept>

ORV_DECLARE_METATYPE(Explosive, "Explosive")
ORV_DECLARE_METATYPE(FakeFuture, "FakeFuture")

std::atomic<bool> Explosive::armed{false};

Explosive::Explosive(const Explosive &other) : value(other.value)
{
    // Copies succeed until a test sets armed. The flag is static, so it affects every Explosive in
    // the process and has to be reset afterwards.
    if (armed)
        throw std::runtime_error("explosive copy");
}

Explosive &Explosive::operator=(const Explosive &other)
{
    // Throws before the assignment, so the target keeps its old value.
    if (armed)
        throw std::runtime_error("explosive copy");
    value = other.value;
    return *this;
}

void registerThrowingTypes()
{
    // Runs once per process, however many objects are constructed.
    static const bool registered = [] {
        orvRegisterFutureMetaType<Explosive>();
        // Both converters throw whatever the value and regardless of armed, so conversion fails in
        // either direction: from a double to Explosive, and from Explosive to JSON.
        OrvMetaType::registerConverter<double, Explosive>(
            [](const double &) -> Explosive { throw std::runtime_error("explosive"); });
        OrvMetaType::registerConverter<Explosive, OrvJsonValue>(
            [](const Explosive &) -> OrvJsonValue { throw std::runtime_error("explosive"); });
        const OrvMetaType fake = OrvMetaType::fromType<FakeFuture>();
        OrvPrivate::registerFutureConversionToVoid(
            fake.id(), [](const void *, void *) -> bool { throw std::runtime_error("fake"); });
        return true;
    }();
    (void)registered;
}

// The notify signal is given by name, so the string has to match the one under which
// fragileChanged is published above.
ORV_REFLECT(ThrowingObject)
    .signal<&ThrowingObject::fragileChanged>("fragileChanged", {"fragile"})
    .signal<&ThrowingObject::sent>("sent", {"object"})
    .signal<&ThrowingObject::exploded>("exploded", {"value"})
    .slot<&ThrowingObject::add>("add", {"a", "b"})
    .slot<&ThrowingObject::boom>("boom", {"x"})
    .slot<&ThrowingObject::boomOdd>("boomOdd")
    .slot<&ThrowingObject::boomLater>("boomLater")
    .slot<orvOverload<int>(&ThrowingObject::pick)>("pick", {"x"})
    .slot<orvOverload<const OrvString &>(&ThrowingObject::pick)>("pick", {"x"})
    .slot<&ThrowingObject::takeExplosive>("takeExplosive", {"value"})
    .slot<&ThrowingObject::makeExplosive>("makeExplosive")
    .slot<&ThrowingObject::explosiveLater>("explosiveLater")
    .slot<&ThrowingObject::fragileChild>("fragileChild")
    .slot<&ThrowingObject::fakeFuture>("fakeFuture")
    .slot<&ThrowingObject::destroyChannelThenThrow>("destroyChannelThenThrow")
    .property<&ThrowingObject::fragile, &ThrowingObject::setFragile>("fragile")
    .notify("fragileChanged")
    .property<&ThrowingObject::steady>("steady")
    .constant();

ThrowingObject::ThrowingObject(OrvObject *parent) : OrvObject(parent) { registerThrowingTypes(); }

void ThrowingObject::fragileChanged(int fragile) { orvEmit(this, &ThrowingObject::fragileChanged, fragile); }
void ThrowingObject::sent(ThrowingObject *object) { orvEmit(this, &ThrowingObject::sent, object); }
void ThrowingObject::exploded(const Explosive &value) { orvEmit(this, &ThrowingObject::exploded, value); }

int ThrowingObject::boom(int x)
{
    // Only negative input fails: boom(-1) throws, while boom(0) returns 0.
    if (x < 0)
        throw std::runtime_error("negative");
    return x;
}

// Throws an int, which a handler for std::exception does not catch; only catch (...) or a handler
// for int does.
int ThrowingObject::boomOdd() { throw 42; }

// Throws during the call itself, not at some later time.
void ThrowingObject::boomLater() { throw std::runtime_error("later"); }

// The int overload throws and the string overload returns, so the outcome shows which one ran.
OrvString ThrowingObject::pick(int) { throw std::runtime_error("picked int"); }
OrvString ThrowingObject::pick(const OrvString &) { return OrvString("picked string"); }

OrvFuture<Explosive> ThrowingObject::explosiveLater()
{
    // Each call starts a new promise, so a test must complete explosivePromise after this call.
    explosivePromise = OrvPromise<Explosive>();
    explosivePromise.start();
    return explosivePromise.future();
}

ThrowingObject *ThrowingObject::fragileChild()
{
    auto *child = new ThrowingObject(this);
    // Only the child's reads are made to throw; this object's own flag is untouched.
    child->throwOnRead = true;
    return child;
}

void ThrowingObject::destroyChannelThenThrow()
{
    // The pointer is cleared before the throw, so a second call deletes null and just throws
    // again. The exception then travels through callers whose channel no longer exists.
    delete channelToDestroy;
    channelToDestroy = nullptr;
    throw std::runtime_error("after the channel");
}

int ThrowingObject::fragile() const
{
    if (throwOnRead)
        throw std::runtime_error("fragile read");
    return 1;
}

// Ignores the value and throws before any signal, so a write never emits fragileChanged.
void ThrowingObject::setFragile(int) { throw std::runtime_error("fragile write"); }
