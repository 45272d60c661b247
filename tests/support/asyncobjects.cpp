/*
 * Implements objects whose slots answer with futures in different states: finished at once,
 * pending until the test completes a public promise, or blocked on a pool thread until released.
 * Constructing an AsyncObject registers the future metatypes, so they are known before a slot can
 * be called on it.
 */
#include "tests/support/asyncobjects.h"

#include "platform/object/orvreflect.h"
#include "platform/future/orvthreadpool.h"
#include "tests/support/testobjects.h"

void registerAsyncTypes()
{
    // A function-local static is initialised once even when threads race here, so repeated
    // construction does not register again.
    static const bool registered = [] {
        orvRegisterFutureMetaType<int>();
        orvRegisterFutureMetaType<OrvString>();
        // The future is known by name; what it carries is not.
        const OrvMetaType opaque = orvRegisterMetaType<OrvFuture<AsyncUnregistered>>("OrvFuture<AsyncUnregistered>");
        // The handler assigns through the pointer, so `to` must already hold a constructed void
        // future.
        OrvPrivate::registerFutureConversionToVoid(opaque.id(), [](const void *from, void *to) {
            *static_cast<OrvFuture<void> *>(to) = *static_cast<const OrvFuture<AsyncUnregistered> *>(from);
            return true;
        });
        return true;
    }();
    (void)registered;
}

ORV_REFLECT(AsyncObject)
    .slot<&AsyncObject::readyNumber>("readyNumber")
    .slot<&AsyncObject::number>("number")
    .slot<&AsyncObject::text>("text")
    .slot<&AsyncObject::done>("done")
    .slot<&AsyncObject::opaque>("opaque")
    .slot<&AsyncObject::fromWorker>("fromWorker")
    .slot<&AsyncObject::canceledNumber>("canceledNumber")
    .slot<&AsyncObject::plain>("plain");

AsyncObject::AsyncObject(OrvObject *parent) : OrvObject(parent) { registerAsyncTypes(); }

// A worker still waiting must not outlive the test.
AsyncObject::~AsyncObject() { releaseWorker(); }

OrvFuture<int> AsyncObject::readyNumber() { return orvMakeReadyFuture(7); }

OrvFuture<int> AsyncObject::number()
{
    // Replacing the promise before taking the future ties the result to this call; text(), done()
    // and opaque() follow the same steps.
    numberPromise = OrvPromise<int>();
    numberPromise.start();
    return numberPromise.future();
}

OrvFuture<OrvString> AsyncObject::text()
{
    textPromise = OrvPromise<OrvString>();
    textPromise.start();
    return textPromise.future();
}

OrvFuture<void> AsyncObject::done()
{
    donePromise = OrvPromise<void>();
    donePromise.start();
    return donePromise.future();
}

OrvFuture<AsyncUnregistered> AsyncObject::opaque()
{
    opaquePromise = OrvPromise<AsyncUnregistered>();
    opaquePromise.start();
    return opaquePromise.future();
}

OrvFuture<OrvString> AsyncObject::fromWorker()
{
    // The worker waits on its own copy of the shared future, so it does not touch this object. It
    // occupies a pool thread until releaseWorker() runs; calls made after that do not wait.
    return orvRun([released = m_released] {
        released.wait();
        return OrvString("from worker");
    });
}

void AsyncObject::releaseWorker()
{
    // A second set_value() would throw std::future_error. The exchange lets only the first caller
    // through, which matters because the destructor calls this again.
    if (!m_releasedOnce.exchange(true))
        m_release.set_value();
}

ORV_REFLECT(ObjectHolder)
    .signal<&ObjectHolder::counterChanged>("counterChanged", {"counter"})
    .property<&ObjectHolder::counter>("counter")
    .notify("counterChanged");

void ObjectHolder::counterChanged(TestCounter *counter) { orvEmit(this, &ObjectHolder::counterChanged, counter); }
