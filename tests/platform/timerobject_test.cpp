// OrvTimer and OrvTimer::singleShot: callables run later on their context's
// thread, never after the context is gone; a repeating timer with its
// timeout signal and callable form. Time only moves by driving the loop;
// orders are pinned with a counter.
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvtimer.h"
#include "platform/object/orvtimer_p.h"
#include "platform/thread/orvthread.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A context object; plain, as most contexts are.
class Target : public OrvObject
{
public:
    using OrvObject::OrvObject;
    void poke() { ++pokes; }
    int pokes = 0;
};

// Runs what is queued on this thread so far, and what that queues for one more round.
void drainLoop()
{
    bool done = false;
    // Lands behind everything queued so far, so done means that all of it has had its turn; the
    // extra processEvents() gives one pass to what it queued.
    OrvThread::currentThread()->post([&done] { done = true; });
    ASSERT_TRUE(orvProcessEventsUntil([&done] { return done; }));
    OrvThread::currentThread()->processEvents();
}

TEST(SingleShot, RunsOnceLaterNotInsideTheCallAndReleasesItsCallable)
{
    Target context;
    int runs = 0;
    // Moved into the callable below, which then is the sole owner, so watch expires exactly when
    // the callable is destroyed.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    OrvTimer::singleShot(0, &context, [&runs, token = std::move(token)] { ++runs; });
    EXPECT_EQ(runs, 0) << "never inside singleShot()";
    ASSERT_TRUE(orvProcessEventsUntil([&] { return runs == 1; }));
    // Gives a wrong second run the chance to happen before the count is checked again.
    drainLoop();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(watch.expired()) << "the callable is released once it ran";
}

TEST(SingleShot, ShotsOfOneIntervalRunInTheOrderTheyWereMade)
{
    Target context;
    std::vector<std::string> order;
    for (const char *name : {"a", "b", "c"})
        OrvTimer::singleShot(1, &context, [&order, name] { order.push_back(name); });
    // The fourth shot, made through the chrono and member function form, doubles as the end
    // marker: once pokes is 1, the three before it must have run.
    OrvTimer::singleShot(1ms, &context, &Target::poke);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return context.pokes == 1; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SingleShot, AContextDestroyedFirstCancelsTheShotAndReleasesItAtOnce)
{
    auto context = std::make_unique<Target>();
    Target witness;
    bool ran = false;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    // Far in the future: released long before it would expire.
    OrvTimer::singleShot(1h, context.get(), [&ran, token = std::move(token)] { ran = true; });
    // The counterpart to the one-hour shot: it is due as soon as the loop runs, so only the
    // missing context keeps it from running.
    OrvTimer::singleShot(0, context.get(), [&ran] { ran = true; });
    context.reset();
    // Made after the canceled zero shot and with the same interval, so its run shows that the
    // other's turn has passed.
    OrvTimer::singleShot(0, &witness, &Target::poke);
    // Waiting for watch within the helper's own time limit shows that the callable is released
    // long before its hour is up.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return witness.pokes == 1 && watch.expired(); }));
    EXPECT_FALSE(ran);
}

TEST(SingleShot, RunsOnTheThreadOfItsContext)
{
    OrvThread worker;
    worker.start();
    // A raw pointer, because the object moves to the worker and has to be deleted there, not when
    // this scope ends.
    auto *context = new Target;
    // Has to come before singleShot(), which takes the thread from the context.
    context->moveToThread(&worker);
    std::atomic<OrvThread *> ranOn{nullptr};
    OrvTimer::singleShot(0, context, [&ranOn] { ranOn = OrvThread::currentThread(); });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), &worker);
    std::atomic<bool> deleted{false};
    // Deleting on the worker keeps the destructor from overlapping with a call delivered to the
    // context there. It must be done before quit(), after which the worker no longer runs posted
    // calls.
    worker.post([context, &deleted] {
        delete context;
        deleted = true;
    });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return deleted.load(); }));
    worker.quit();
    ASSERT_TRUE(worker.wait(5s));
}

TEST(SingleShot, WithoutContextOrWithNegativeIntervalNothingIsScheduled)
{
    LogCapture log;
    Target context;
    bool ran = false;
    OrvTimer::singleShot(0, nullptr, [&ran] { ran = true; });
    OrvTimer::singleShot(-1, &context, [&ran] { ran = true; });
    drainLoop();
    EXPECT_FALSE(ran);
    // Compares the whole list, so an extra warning or a changed order fails as well.
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{OrvTimerWarnings::SingleShotNoContext,
                                                        OrvTimerWarnings::SingleShotNegativeInterval}));
    // Pins the wording itself; the check above would still pass if the constant's text changed.
    EXPECT_EQ(std::string(OrvTimerWarnings::SingleShotNoContext),
              "OrvTimer::singleShot: A single shot needs a context object");
}

TEST(Timer, RepeatsUntilStopped)
{
    OrvTimer timer;
    int timeouts = 0;
    OrvObject::connect(&timer, &OrvTimer::timeout, [&timeouts] { ++timeouts; });
    EXPECT_FALSE(timer.isActive());
    timer.start(0);
    EXPECT_TRUE(timer.isActive());
    EXPECT_NE(timer.timerId(), 0);
    // Even a zero interval must not time out inside start().
    EXPECT_EQ(timeouts, 0);
    // At least 3, not exactly 3, since more than one timeout may pass before the condition is
    // checked again.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return timeouts >= 3; }));
    timer.stop();
    // Taken after stop(), because the exact count isn't known; any later timeout would raise it.
    const int atStop = timeouts;
    drainLoop();
    EXPECT_EQ(timeouts, atStop);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.timerId(), 0);
}

TEST(Timer, SingleShotTimesOutOnceAndCanBeStartedAgain)
{
    OrvTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(1ms);
    int timeouts = 0;
    timer.callOnTimeout([&timeouts] { ++timeouts; });
    // The second round calls start() with no argument, so the interval and the single-shot flag
    // must both survive the first expiry.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        timer.start();
        ASSERT_TRUE(orvProcessEventsUntil([&] { return timeouts == round; }));
        // The timer must go inactive by itself; nothing here calls stop().
        EXPECT_FALSE(timer.isActive());
        drainLoop();
        EXPECT_EQ(timeouts, round);
    }
}

TEST(Timer, CallablesRunInTheirContextAndEndWithIt)
{
    OrvTimer timer;
    Target receiver;
    // On the heap so that it can end while the timer and the other receiver live on.
    auto context = std::make_unique<Target>();
    int contextCalls = 0;
    timer.callOnTimeout(context.get(), [&contextCalls] { ++contextCalls; });
    timer.callOnTimeout(&receiver, &Target::poke);
    timer.start(0);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return contextCalls >= 1 && receiver.pokes >= 1; }));
    context.reset();
    const int before = contextCalls;
    const int pokes = receiver.pokes;
    // Two more pokes prove that the timer went on firing after the context was gone. With pokes at
    // 1 this waits for 3, while contextCalls must stay as it was.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return receiver.pokes >= pokes + 2; }));
    EXPECT_EQ(contextCalls, before);
}

TEST(Timer, DestroyedTimerCallsNothingMore)
{
    auto timer = std::make_unique<OrvTimer>();
    int timeouts = 0;
    timer->callOnTimeout([&timeouts] { ++timeouts; });
    timer->start(0);
    // Destroyed while active and already due, before the loop has had a chance to deliver the
    // first timeout.
    timer.reset();
    drainLoop();
    EXPECT_EQ(timeouts, 0);
}

TEST(Timer, IsReflectedAndRefusesNegativeIntervals)
{
    const OrvMetaObject &mo = OrvTimer::staticMetaObject();
    // The lookup uses the full signature, and an index of 0 or more means found; start() and
    // start(int) are therefore separate slots.
    EXPECT_GE(mo.indexOfSignal("timeout()"), 0);
    for (const char *slot : {"start()", "start(int)", "stop()"})
        EXPECT_GE(mo.indexOfSlot(slot), 0) << slot;
    for (const char *property : {"interval", "singleShot", "active"})
        EXPECT_GE(mo.indexOfProperty(property), 0) << property;

    LogCapture log;
    OrvTimer timer;
    timer.setInterval(20);
    // Must be refused and leave the 20 in place, not be clamped to 0.
    timer.setInterval(-5);
    timer.start(-1);
    EXPECT_EQ(timer.interval(), 20);
    EXPECT_FALSE(timer.isActive());
    // Two equal entries: one from setInterval(-5) and one from start(-1).
    EXPECT_EQ(log.warnings(), (std::vector<std::string>(2, OrvTimerWarnings::NegativeTimerInterval)));
    // Writing through the property must reach the same interval that the getter returns, so 20
    // becomes 30.
    EXPECT_TRUE(mo.property(mo.indexOfProperty("interval")).write(&timer, OrvVariant(30)));
    EXPECT_EQ(timer.interval(), 30);
}

} // namespace
