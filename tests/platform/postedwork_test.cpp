// Work posted to an object's thread follows the object when it moves to
// another thread before the work runs: deferred deletion, queued and blocking
// invocation, calls in the object's context and queued signals alike.
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

// Records the thread that runs its slot and the one that destroys it.
class ThreadRecorder : public OrvObject
{
    ORV_OBJECT(ThreadRecorder, OrvObject)
public:
    ThreadRecorder(std::atomic<OrvThread *> *ranOn, std::atomic<OrvThread *> *deletedOn)
        : m_ranOn(ranOn), m_deletedOn(deletedOn)
    {
    }
    ~ThreadRecorder() override { m_deletedOn->store(OrvThread::currentThread()); }

    void record() { m_ranOn->store(OrvThread::currentThread()); }
    void ping();

private:
    std::atomic<OrvThread *> *m_ranOn;
    std::atomic<OrvThread *> *m_deletedOn;
};

ORV_REFLECT(ThreadRecorder).signal<&ThreadRecorder::ping>("ping").slot<&ThreadRecorder::record>("record");

void ThreadRecorder::ping() { orvEmit<&ThreadRecorder::ping>(this); }

namespace {

using namespace std::chrono_literals;

enum class Work { DeleteLater, QueuedInvoke, BlockingInvoke, InvokeMethodInContext, QueuedSignal };

struct Case
{
    const char *name;
    Work work;
    bool moved; // the target moves to the second thread after the post, before the work runs
};

// Holds a thread in a handler until opened, then runs `then` there: work
// posted to that thread meanwhile waits behind the handler.
class Gate
{
public:
    void hold(OrvThread &thread, std::function<void()> then)
    {
        thread.post([this, then = std::move(then), opened = m_opened.get_future().share()] {
            m_held.set_value();
            EXPECT_EQ(opened.wait_for(5s), std::future_status::ready) << "the gate was not opened";
            then();
        });
        ASSERT_EQ(m_held.get_future().wait_for(5s), std::future_status::ready) << "the thread did not reach the gate";
    }
    void open() { m_opened.set_value(); }

private:
    std::promise<void> m_held, m_opened;
};

int referencesOf(OrvObject *object)
{
    OrvPrivate::WeakControl *control = OrvPrivate::WeakControl::of(object);
    const int references = control->ref.load() - 1;
    control->deref();
    return references;
}

TEST(PostedWork, RunsWhereTheTargetIsWhenItsTurnComes)
{
    const Case cases[] = {
        {"deleteLater", Work::DeleteLater, false},
        {"deleteLater, moved", Work::DeleteLater, true},
        {"queued invoke", Work::QueuedInvoke, false},
        {"queued invoke, moved", Work::QueuedInvoke, true},
        {"blocking invoke", Work::BlockingInvoke, false},
        {"blocking invoke, moved", Work::BlockingInvoke, true},
        {"invokeMethod with a context", Work::InvokeMethodInContext, false},
        {"invokeMethod with a context, moved", Work::InvokeMethodInContext, true},
        {"queued signal", Work::QueuedSignal, false},
        {"queued signal, moved", Work::QueuedSignal, true},
    };
    OrvThread first, second;
    first.start();
    second.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<OrvThread *> ranOn{nullptr}, deletedOn{nullptr};
        auto *target = new ThreadRecorder(&ranOn, &deletedOn);
        OrvPointer<ThreadRecorder> watched(target);
        ThreadRecorder sender(&ranOn, &deletedOn);
        if (c.work == Work::QueuedSignal)
            OrvObject::connect(&sender, &ThreadRecorder::ping, target, &ThreadRecorder::record, Orv::QueuedConnection);
        target->moveToThread(&first);

        // The first thread is held until the work is in its queue behind the
        // gate; then the target moves on (or stays).
        Gate posted;
        posted.hold(first, [&] {
            if (c.moved)
                target->moveToThread(&second);
        });

        const OrvMetaMethod record = target->metaObject()->method(target->metaObject()->indexOfMethod("record()"));
        void *noArguments[] = {nullptr};
        switch (c.work) {
        case Work::DeleteLater:
            target->deleteLater();
            posted.open();
            break;
        case Work::QueuedInvoke:
            EXPECT_EQ(record.invoke(target, Orv::QueuedConnection, 1, noArguments, nullptr, nullptr), 0);
            posted.open();
            break;
        case Work::InvokeMethodInContext:
            EXPECT_TRUE(OrvMetaObject::invokeMethod(
                target, [&] { ranOn = OrvThread::currentThread(); }, Orv::QueuedConnection));
            posted.open();
            break;
        case Work::QueuedSignal:
            sender.ping();
            posted.open();
            break;
        case Work::BlockingInvoke: {
            // The caller blocks, so another thread tells the held handler once
            // the call holds its reference to the target, just before posting.
            const int before = referencesOf(target);
            std::thread watcher([&] {
                const auto deadline = std::chrono::steady_clock::now() + 5s;
                while (referencesOf(target) == before && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                posted.open();
            });
            EXPECT_EQ(record.invoke(target, Orv::BlockingQueuedConnection, 1, noArguments, nullptr, nullptr), 0);
            watcher.join();
            // Returned only once the call had run.
            EXPECT_NE(ranOn.load(), nullptr);
            break;
        }
        }

        OrvThread *const expected = c.moved ? &second : &first;
        if (c.work == Work::DeleteLater) {
            ASSERT_TRUE(orvProcessEventsUntil([&] { return watched.isNull(); })) << "not deleted";
            EXPECT_EQ(deletedOn.load(), expected);
        } else {
            ASSERT_TRUE(orvProcessEventsUntil([&] { return ranOn.load() != nullptr; })) << "did not run";
            EXPECT_EQ(ranOn.load(), expected);
            target->deleteLater();
            ASSERT_TRUE(orvProcessEventsUntil([&] { return watched.isNull(); }));
        }
    }
}

// Work whose target is destroyed before its turn is dropped, also after it
// followed the target to another thread.
TEST(PostedWork, IsDroppedWhenTheTargetIsDestroyedFirst)
{
    OrvThread first, second;
    first.start();
    second.start();
    std::atomic<OrvThread *> ranOn{nullptr}, deletedOn{nullptr};
    auto *target = new ThreadRecorder(&ranOn, &deletedOn);
    OrvPointer<ThreadRecorder> watched(target);
    target->moveToThread(&first);
    std::atomic<bool> followed{false};
    // Moves the target on; the second thread destroys it once the work has
    // passed the first thread (and gone after it), so it lands after the deletion.
    Gate posted;
    posted.hold(first, [&] {
        target->moveToThread(&second);
        second.post([&] {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!followed.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            delete target;
        });
        first.post([&] { followed = true; });
    });
    std::atomic<bool> dropped{false};
    auto tracker = std::shared_ptr<void>(nullptr, [&](void *) { dropped = true; });
    EXPECT_TRUE(OrvMetaObject::invokeMethod(
        target, [&, tracker] { ranOn = OrvThread::currentThread(); }, Orv::QueuedConnection));
    tracker.reset();
    posted.open();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return dropped.load(); })) << "the work was kept";
    EXPECT_TRUE(followed.load());
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(ranOn.load(), nullptr);
    EXPECT_EQ(deletedOn.load(), &second);
}

// Work that lands on a thread its target has left must not read the target
// there: the target may be destroyed on its new thread at that very moment.
// Bounded repetitions of that race; the sanitizer builds catch a read of a
// destroyed target.
TEST(PostedWork, LandsSafelyWhileItsTargetIsDestroyedElsewhere)
{
    OrvThread first, second;
    first.start();
    second.start();
    for (int round = 0; round < 100; ++round) {
        std::atomic<OrvThread *> ranOn{nullptr}, deletedOn{nullptr};
        auto *target = new ThreadRecorder(&ranOn, &deletedOn);
        OrvPointer<ThreadRecorder> watched(target);
        target->moveToThread(&first);
        Gate posted;
        posted.hold(first, [&] {
            target->moveToThread(&second);
            second.post([target] { delete target; });
        });
        std::atomic<bool> done{false};
        auto tracker = std::shared_ptr<void>(nullptr, [&](void *) { done = true; });
        OrvMetaObject::invokeMethod(
            target, [&, tracker] { ranOn = OrvThread::currentThread(); }, Orv::QueuedConnection);
        tracker.reset();
        posted.open();
        ASSERT_TRUE(orvProcessEventsUntil([&] { return done.load() && watched.isNull(); }));
        // Either it ran on the second thread before the deletion, or not at all.
        OrvThread *ran = ranOn.load();
        EXPECT_TRUE(ran == nullptr || ran == &second);
    }
}

} // namespace
