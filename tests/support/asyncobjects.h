// Reflected classes for the tests of property-update batching and of calls
// answered through futures.
//
// AsyncObject (OrvObject), slots returning futures that the test finishes:
//   methods     4  OrvFuture<int> readyNumber()          finished with 7
//               5  OrvFuture<int> number()                the future of numberPromise
//               6  OrvFuture<OrvString> text()            the future of textPromise
//               7  OrvFuture<void> done()                 the future of donePromise
//               8  OrvFuture<AsyncUnregistered> opaque()  the future of opaquePromise
//               9  OrvFuture<OrvString> fromWorker()      runs on the global pool until releaseWorker()
//              10  OrvFuture<int> canceledNumber()        cancelled and finished already
//              11  int plain()                            5, at once
// Each call of number(), text(), done() and opaque() starts a fresh promise
// (the previous one, if unfinished, ends cancelled). OrvFuture<int>,
// OrvFuture<OrvString> and OrvFuture<AsyncUnregistered> are registered as
// metatypes, the last one by hand: its value type has no metatype.
//
// ObjectHolder (OrvObject):
//   methods     4  signal counterChanged(TestCounter* counter)   notify of counter
//   properties  1  counter (TestCounter*, notify counterChanged)
//
// Thread safety: like any OrvObject. A promise is written by one thread at a
// time; hand it to a worker with a join in between. releaseWorker() may be
// called from any thread.
#pragma once

#include "platform/future/orvfuture.h"
#include "platform/object/orvobject.h"
#include "platform/base/orvstring.h"

#include <atomic>
#include <future>

class TestCounter;

// A value type deliberately without metatype, carried by a future that has one.
struct AsyncUnregistered
{
    int value = 0;
};
// Its futures arrive with an empty value, which the tests show.
ORV_DECLARE_RUNTIME_CONVERSION(AsyncUnregistered)

// Registers the future metatypes the classes here use; harmless when repeated.
void registerAsyncTypes();

class AsyncObject : public OrvObject
{
    ORV_OBJECT(AsyncObject, OrvObject)
public:
    explicit AsyncObject(OrvObject *parent = nullptr);
    ~AsyncObject() override;

    OrvFuture<int> readyNumber();
    OrvFuture<int> number();
    OrvFuture<OrvString> text();
    OrvFuture<void> done();
    OrvFuture<AsyncUnregistered> opaque();
    OrvFuture<OrvString> fromWorker();
    OrvFuture<int> canceledNumber() { return orvMakeCanceledFuture<int>(); }
    int plain() { return 5; }

    // Lets the function queued by fromWorker() return "from worker".
    void releaseWorker();

    OrvPromise<int> numberPromise;
    OrvPromise<OrvString> textPromise;
    OrvPromise<void> donePromise;
    OrvPromise<AsyncUnregistered> opaquePromise;

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::atomic<bool> m_releasedOnce{false};
};

class ObjectHolder : public OrvObject
{
    ORV_OBJECT(ObjectHolder, OrvObject)
public:
    explicit ObjectHolder(OrvObject *parent = nullptr) : OrvObject(parent) {}

    void counterChanged(TestCounter *counter); // signal
    TestCounter *counter() const { return m_counter; }
    // Stores `counter` without emitting; the test emits what it wants.
    void setCounterSilently(TestCounter *counter) { m_counter = counter; }

private:
    TestCounter *m_counter = nullptr;
};
