// Objects and connections across threads. Every test here runs clean under
// ThreadSanitizer; waits drive event loops until a condition holds.
#include "platform/object/orvobject.h"
#include "platform/object/orvobject_p.h"
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"
#include "tests/support/logcapture.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Fills one argument into a warning pattern, so that the expected text comes from the same pattern
// constant the library defines. Text beyond 511 characters is cut off.
std::string format(const char *pattern, const char *a)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, a);
    return buffer;
}

// Runs this thread's event loop while it waits, so calls queued to objects living here can arrive.
// Blocking in another way would keep them stuck.
bool waitFor(const std::function<bool()> &condition) { return orvProcessEventsUntil(condition); }

// Deletes `object` on its own thread and waits until it is gone.
void deleteOnItsThread(OrvObject *object)
{
    // The weak pointer is cleared when the worker deletes the object; the raw pointer must not be
    // used after that. A failed ASSERT leaves this helper but not the test that called it.
    OrvPointer<OrvObject> watched(object);
    object->deleteLater();
    ASSERT_TRUE(waitFor([&] { return watched.isNull(); }));
}

// Gives each test a worker thread of its own, already running. Objects moved to it have to be
// deleted there while it still runs its loop, before the fixture goes.
class ObjectThreads : public ::testing::Test
{
protected:
    void SetUp() override { worker.start(); }
    OrvThread worker;
};

TEST_F(ObjectThreads, QueuedDeliveryRunsInTheReceiversThreadWithCopies)
{
    TestObject sender;
    auto *receiver = new TestObject;
    // Moving the receiver is what makes the default connections below queued, as the signal is
    // emitted in this thread.
    receiver->moveToThread(&worker);
    EXPECT_EQ(receiver->thread(), &worker);

    // Written by the worker and read here, hence atomic. The text has a mutex because a string
    // cannot be.
    std::atomic<OrvThread *> ranOn{nullptr};
    std::atomic<OrvObject *> seenSender{nullptr};
    std::mutex mutex;
    std::string text;
    OrvObject::connect(&sender, &TestObject::valuesChanged, receiver, [&](int n, const OrvString &t) {
        std::lock_guard lock(mutex);
        text = std::to_string(n) + t.toStdString();
        seenSender = receiver->sender();
        // Stored last on purpose of the wait below: once ranOn is seen, text and seenSender are
        // already set.
        ranOn = OrvThread::currentThread();
    });
    ASSERT_TRUE(OrvObject::connect(&sender, "valuesChanged(int,OrvString)", receiver, "setValues(int,OrvString)"));
    {
        OrvString temporary("three");
        sender.valuesChanged(3, temporary);
    } // the queued copies outlive the emitted value
    // Waits for both connections, the functor and the one made by name, since each delivers on its
    // own.
    ASSERT_TRUE(waitFor([&] { return ranOn.load() && receiver->calls().size() == 1; }));
    EXPECT_EQ(ranOn.load(), &worker);
    EXPECT_EQ(seenSender.load(), &sender);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(text, "3three");
    }
    EXPECT_EQ(receiver->calls(), (Calls{"setValues(int,OrvString):3,three"}));
    // The functor holds references to locals of this test, so the receiver has to be gone before
    // they are.
    deleteOnItsThread(receiver);
}

TEST_F(ObjectThreads, AutoConnectionFromAnotherThreadIsQueuedToTheReceiver)
{
    auto *sender = new TestObject;
    sender->moveToThread(&worker);
    TestObject receiver;
    std::atomic<OrvThread *> ranOn{nullptr};
    OrvObject::connect(sender, &TestObject::countChanged, &receiver, [&](int) { ranOn = OrvThread::currentThread(); });
    OrvObject::connect(sender, "countChanged(int)", &receiver, "load(int)");
    // Without a connection type the functor runs in the sender's thread, so setCount() emits
    // countChanged in the worker while the receiver lives here.
    OrvMetaObject::invokeMethod(sender, [sender] { sender->setCount(5); });
    // This waits for the second connection alone and relies on the functor, connected first,
    // having been delivered before it.
    ASSERT_TRUE(waitFor([&] { return receiver.calls().size() == 1; }));
    EXPECT_EQ(ranOn.load(), OrvThread::currentThread());
    EXPECT_EQ(receiver.calls(), (Calls{"load(int):5"}));
    deleteOnItsThread(sender);
}

TEST_F(ObjectThreads, UnregisteredArgumentsCannotBeQueuedThroughMetaTypes)
{
    TestObject sender;
    auto *receiver = new TestObject;
    receiver->moveToThread(&worker);
    std::atomic<int> functorValue{0};
    OrvObject::connect(&sender, "unregisteredSignal(TestUnregistered)", receiver, "takeUnregistered(TestUnregistered)",
                       Orv::QueuedConnection);
    // A functor connection copies its arguments as C++ values: no metatype needed.
    OrvObject::connect(
        &sender, &TestObject::unregisteredSignal, receiver, [&](TestUnregistered p) { functorValue = p.value; },
        Orv::QueuedConnection);
    LogCapture log;
    sender.unregisteredSignal(TestUnregistered{4});
    // Can be checked at once: the arguments are examined during the emission, in this thread, and
    // not when the call would arrive.
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{format(OrvObjectWarnings::CannotQueueArguments, "TestUnregistered")});
    ASSERT_TRUE(waitFor([&] { return functorValue.load() == 4; }));
    // The connection by name was made first, so its call would have arrived ahead of the
    // functor's. With the functor seen, an empty list shows that the call was dropped and not
    // merely late.
    EXPECT_EQ(receiver->calls(), Calls{});
    deleteOnItsThread(receiver);
}

TEST_F(ObjectThreads, DeleteLaterDeletesOnceOnTheObjectsThread)
{
    auto *object = new TestObject;
    object->moveToThread(&worker);
    std::atomic<int> destroyedCount{0};
    std::atomic<OrvThread *> deletedOn{nullptr};
    OrvObject::connect(
        object, &OrvObject::destroyed, object,
        [&] {
            deletedOn = OrvThread::currentThread();
            ++destroyedCount;
        },
        Orv::DirectConnection);
    // Tells when the object is gone, without touching it from this thread.
    OrvPointer<TestObject> watched(object);
    // Both calls run before the deletion can: it is posted behind this handler.
    OrvMetaObject::invokeMethod(object, [object] {
        object->deleteLater();
        object->deleteLater();
    });
    // Asks for the cleared pointer and the signal together, so the test does not depend on which
    // of the two happens first.
    ASSERT_TRUE(waitFor([&] { return watched.isNull() && destroyedCount.load() == 1; }));
    EXPECT_EQ(deletedOn.load(), &worker);
    // A stray second deletion would show up before this probe runs.
    std::atomic<bool> flushed{false};
    auto *probe = new OrvObject;
    probe->moveToThread(&worker);
    OrvMetaObject::invokeMethod(probe, [&] { flushed = true; });
    ASSERT_TRUE(waitFor([&] { return flushed.load(); }));
    EXPECT_EQ(destroyedCount.load(), 1);
    deleteOnItsThread(probe);
}

TEST_F(ObjectThreads, PendingDeleteLaterOfAnObjectDeletedMeanwhileDoesNothing)
{
    auto *object = new TestObject;
    // Posts a deletion that is still waiting when the next line destroys the object. If it were
    // carried out all the same, the object would be deleted twice.
    object->deleteLater();
    delete object;
    int ran = 0;
    OrvObject context;
    OrvMetaObject::invokeMethod(
        &context, [&] { ++ran; }, Orv::QueuedConnection);
    // This call was posted after the deletion, so once it has run, the deletion has had its turn
    // in the queue.
    ASSERT_TRUE(waitFor([&] { return ran == 1; }));
}

TEST_F(ObjectThreads, DestroyedSignalIsQueuedWithThePointerAsKey)
{
    auto *object = new TestObject;
    // Kept as a bare address, because after the deletion the value may only be compared, not
    // followed.
    const void *address = object;
    object->moveToThread(&worker);
    TestObject watcher;
    std::atomic<const void *> received{nullptr};
    std::atomic<OrvThread *> ranOn{nullptr};
    // By the time this runs, the object may no longer exist: the signal is queued here while the
    // worker finishes the deletion. The pointer serves as a key and must not be dereferenced.
    OrvObject::connect(object, &OrvObject::destroyed, &watcher, [&](OrvObject *gone) {
        ranOn = OrvThread::currentThread();
        // Stored after ranOn, because the wait below watches this variable.
        received = gone;
    });
    object->deleteLater();
    ASSERT_TRUE(waitFor([&] { return received.load() != nullptr; }));
    EXPECT_EQ(received.load(), address);
    EXPECT_EQ(ranOn.load(), OrvThread::currentThread());
}

TEST_F(ObjectThreads, QueuedCallToAReceiverDestroyedBeforeArrivalIsDropped)
{
    auto *sender = new TestObject;
    sender->moveToThread(&worker);
    auto *receiver = new TestObject;
    std::atomic<int> calls{0};
    OrvObject::connect(sender, &TestObject::countChanged, receiver, [&](int) { ++calls; });
    OrvObject::connect(sender, "countChanged(int)", receiver, "load(int)");
    // Emitted in the worker and queued to this thread, which has not run it yet.
    OrvMetaObject::invokeMethod(
        sender, [sender] { sender->setCount(1); }, Orv::BlockingQueuedConnection);
    // The blocking call returned only after setCount() was done, so both deliveries are already
    // queued here. This thread has not run its loop since, so they are still waiting when the
    // receiver goes.
    delete receiver;
    // Gives the queued calls a chance to run; without it, a count of 0 would prove nothing.
    orvProcessEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), 0);
    deleteOnItsThread(sender);
}

TEST_F(ObjectThreads, FunctorsRunInTheirContextAndDieWithIt)
{
    auto *context = new OrvObject;
    context->moveToThread(&worker);
    std::atomic<OrvThread *> ranOn{nullptr};
    EXPECT_TRUE(OrvMetaObject::invokeMethod(context, [&] { ranOn = OrvThread::currentThread(); }));
    ASSERT_TRUE(waitFor([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), &worker);
    // A plain int is enough: the blocking call makes this thread wait until the worker has
    // finished writing.
    int value = 0;
    OrvMetaObject::invokeMethod(
        context, [&] { value = 8; }, Orv::BlockingQueuedConnection);
    EXPECT_EQ(value, 8);
    deleteOnItsThread(context);

    auto *local = new OrvObject;
    int ran = 0;
    EXPECT_TRUE(OrvMetaObject::invokeMethod(
        local, [&] { ++ran; }, Orv::QueuedConnection));
    // The functor was accepted but has not run, as this thread has not returned to its loop. It
    // belongs to its context and must be dropped with it.
    delete local;
    orvProcessEventsFor(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, 0);
    // Without a context there is no thread to run in, so the call is refused and reports false.
    EXPECT_FALSE(OrvMetaObject::invokeMethod(nullptr, [] {}));
}

TEST_F(ObjectThreads, InvocationOfAnObjectInAnotherThread)
{
    auto *object = new TestObject;
    object->moveToThread(&worker);
    // Index 15 is add(int,int), as the recorded calls below show. Adding or reordering methods in
    // the test object or its base moves the index.
    const OrvMetaMethod add = object->metaObject()->method(15);
    int result = 0, a = 2, b = 5;
    // Slot 0 receives the return value and the parameters follow, so a method with two parameters
    // takes a count of 3.
    void *arguments[] = {&result, &a, &b};
    const char *names[] = {"int", "int", "int"};
    // A queued call cannot give a value back.
    EXPECT_EQ(add.invoke(object, Orv::AutoConnection, 3, arguments, names, nullptr),
              OrvMetaMethod::InvokeReturnValueNotQueueable);
    // A blocking one can.
    EXPECT_EQ(add.invoke(object, Orv::BlockingQueuedConnection, 3, arguments, names, nullptr), 0);
    EXPECT_EQ(result, 7);
    // Without a return slot the call is queued with copies of the arguments.
    void *noReturn[] = {nullptr, &a, &b};
    EXPECT_EQ(add.invoke(object, Orv::AutoConnection, 3, noReturn, names, nullptr), 0);
    // Changes the caller's variable after the call was queued. The record must still show 2, which
    // proves the value was copied at the time of the call.
    a = 100;
    // Two records are expected, the blocking call and the queued one. The refused first attempt
    // must leave none.
    ASSERT_TRUE(waitFor([&] { return object->calls().size() == 2; }));
    EXPECT_EQ(object->calls(), (Calls{"add(int,int):2,5", "add(int,int):2,5"}));
    // An unregistered parameter cannot be copied.
    TestUnregistered payload;
    // No return value is asked for, so the refusal can only come from the parameter.
    void *unregistered[] = {nullptr, &payload};
    const char *unregisteredNames[] = {"void", "TestUnregistered"};
    LogCapture log;
    EXPECT_EQ(object->metaObject()->method(20).invoke(object, Orv::QueuedConnection, 2, unregistered, unregisteredNames,
                                                      nullptr),
              OrvMetaMethod::InvokeArgumentNotQueueable);
    EXPECT_EQ(log.warnings().size(), 1u);
    deleteOnItsThread(object);
}

TEST_F(ObjectThreads, MoveToThreadRules)
{
    OrvObject parent;
    auto *child = new OrvObject(&parent);
    LogCapture log;
    // A child stays in the thread of its parent, so the move is refused with a warning and the
    // thread does not change.
    child->moveToThread(&worker);
    EXPECT_EQ(child->thread(), OrvThread::currentThread());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{OrvObjectWarnings::MoveWithParent});

    auto *root = new OrvObject;
    // Three levels deep, with the middle object unnamed: moving the root has to carry the whole
    // tree along, not just the direct children.
    auto *grandChild = new OrvObject(new OrvObject(root));
    root->moveToThread(&worker);
    EXPECT_EQ(grandChild->thread(), &worker);
    log.clear();
    // The root now lives in the worker, and an object can be moved away only from the thread it
    // lives in. This call comes from the test's thread and is refused.
    root->moveToThread(OrvThread::currentThread()); // not from the object's thread
    EXPECT_EQ(log.warnings(), std::vector<std::string>{OrvObjectWarnings::MoveFromOtherThread});
    // Adopting a child living elsewhere is refused.
    OrvObject here;
    log.clear();
    here.setParent(root);
    EXPECT_EQ(here.parent(), nullptr);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{OrvObjectWarnings::ParentInOtherThread});
    // Deletes the middle object and the grandchild as well, since they belong to the root.
    deleteOnItsThread(root);
}

TEST_F(ObjectThreads, ConcurrentConnectDisconnectAndEmit)
{
    TestCounter sender;
    OrvObject context; // lives in this thread; direct connections run in the emitter
    TestObject sink;   // receives from short-lived senders of every thread
    std::atomic<long> delivered{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // The handle is kept so that this one connection can be removed while the other
                // threads go on connecting and emitting.
                OrvMetaObject::Connection c = OrvObject::connect(
                    &sender, &TestCounter::countChanged, &context, [&](int) { ++delivered; }, Orv::DirectConnection);
                auto *temporary = new TestObject;
                // Direct, so touch() runs on the sink in whichever thread emits, and the three
                // threads can reach it at the same time.
                OrvObject::connect(temporary, "countChanged(int)", &sink, "touch()", Orv::DirectConnection);
                temporary->setCount(1);
                // Destroys a sender that is still connected, so the sink's side of the connection
                // has to be cleaned up while other threads do the same.
                delete temporary;
                OrvObject::disconnect(c);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            int n = 0;
            // Emits without pause while the connections to this sender come and go, so a signal
            // may be in delivery when its connection is removed.
            while (!stop.load())
                sender.setCount(++n);
        });
    }
    // The first three threads end by themselves after 300 rounds. They are joined before stop is
    // set, so the two emitters stay active for the whole of that time.
    for (int t = 0; t < 3; ++t)
        threads[size_t(t)].join();
    stop = true;
    threads[3].join();
    threads[4].join();
    // Whatever was delivered, nothing is left connected.
    const long before = delivered.load();
    // The emitters count upwards from 1, so -1 is a new value and would reach any functor still
    // connected.
    sender.setCount(-1);
    EXPECT_EQ(delivered.load(), before);
    // Three threads with 300 temporary senders each give 900 calls. Each sender emits once while
    // connected, so none may be lost or doubled.
    EXPECT_EQ(sink.calls().size(), 900u);
}

TEST_F(ObjectThreads, WeakPointersAreReadSafelyFromAnotherThread)
{
    auto *object = new TestObject;
    object->moveToThread(&worker);
    OrvPointer<TestObject> watched(object);
    std::atomic<bool> sawNull{false};
    std::thread reader([&] {
        // Asks only whether the pointer is null. Following it from here would be wrong, since the
        // worker may delete the object at any moment.
        while (!watched.isNull())
            std::this_thread::yield();
        sawNull = true;
    });
    object->deleteLater();
    // A plain join is enough, without running events here, because the deletion takes place in the
    // worker's loop.
    reader.join();
    EXPECT_TRUE(sawNull.load());
}

} // namespace
