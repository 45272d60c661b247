// Reflected classes whose host code throws, for the tests that show the
// module catching it at every call into host code.
//
// ThrowingObject (OrvObject), armed by its flags to throw:
//   signals     fragileChanged(int fragile)         notify of fragile
//               sent(ThrowingObject* object)         carries an object to describe
//               exploded(Explosive value)            an argument the module copies
//   slots       int add(int a, int b)                never throws; the next request
//               int boom(int x)                      throws std::runtime_error("negative") for x < 0
//               int boomOdd()                        throws the int 42
//               void boomLater()                     throws std::runtime_error("later")
//               OrvString pick(int x)                throws std::runtime_error("picked int")
//               OrvString pick(OrvString x)          returns "picked string"
//               void takeExplosive(Explosive value)  its argument's converter throws
//               Explosive makeExplosive()            its result's converter throws
//               OrvFuture<Explosive> explosiveLater() the future of explosivePromise
//               ThrowingObject* fragileChild()       a child whose fragile property throws
//               FakeFuture fakeFuture()              its conversion to a future throws
//               void destroyChannelThenThrow()       deletes `channelToDestroy`, then throws
//   properties  fragile (int, notify fragileChanged) read throws when throwOnRead;
//                                                    write throws always
//               steady (int, constant)               7
//
// Explosive: a value whose conversion from a number and to JSON throws
// std::runtime_error("explosive"), and whose copy throws while
// Explosive::armed is set. FakeFuture: a type that claims to convert to
// OrvFuture<void>, by a conversion that throws std::runtime_error("fake").
//
// Thread safety: for the thread that made them; `armed` from any thread.
#pragma once

#include "platform/future/orvfuture.h"
#include "platform/object/orvobject.h"
#include "platform/base/orvstring.h"

#include <atomic>

class OrvParlon;

struct Explosive
{
    Explosive() = default;
    Explosive(const Explosive &other);
    Explosive &operator=(const Explosive &other);
    bool operator==(const Explosive &other) const { return value == other.value; }
    int value = 0;
    static std::atomic<bool> armed;
};

struct FakeFuture
{
    bool operator==(const FakeFuture &) const { return true; }
};

// Their conversions are registered when the tests start.
ORV_DECLARE_RUNTIME_CONVERSION(Explosive)
ORV_DECLARE_RUNTIME_CONVERSION(FakeFuture)

// Registers Explosive, FakeFuture and their conversions; harmless when repeated.
void registerThrowingTypes();

class ThrowingObject : public OrvObject
{
    ORV_OBJECT(ThrowingObject, OrvObject)
public:
    explicit ThrowingObject(OrvObject *parent = nullptr);

    void fragileChanged(int fragile);      // signal
    void sent(ThrowingObject *object);     // signal
    void exploded(const Explosive &value); // signal

    int add(int a, int b) { return int(unsigned(a) + unsigned(b)); } // wraps: any client input is defined
    int boom(int x);
    int boomOdd();
    void boomLater();
    OrvString pick(int x);
    OrvString pick(const OrvString &x);
    void takeExplosive(const Explosive &value) { received = value.value; }
    Explosive makeExplosive() { return Explosive(); }
    OrvFuture<Explosive> explosiveLater();
    ThrowingObject *fragileChild();
    FakeFuture fakeFuture() { return FakeFuture(); }
    void destroyChannelThenThrow();

    int fragile() const;
    void setFragile(int value);
    int steady() const { return 7; }

    bool throwOnRead = false;
    int received = -1;
    OrvPromise<Explosive> explosivePromise;
    OrvParlon *channelToDestroy = nullptr;
};
