// OrvBasicTimer: expiry on the receiver's thread, restart, zero timers, stop
// and restart from the handler, and receivers that go away. Time only moves
// by processing events; orders are pinned with a counter, never with clocks.

#include "platform/thread/orvevent.h"
#include "platform/object/orvobject.h"
#include "platform/thread/orvthread.h"
#include "platform/object/orvtimer.h"
#include "platform/object/orvtimer_p.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records every timer event it receives, with a global order number, and
// runs an optional reaction inside the handler.
class TimerProbe : public OrvObject
{
public:
    struct Hit
    {
        int timerId;
        int order;
        OrvThread *thread;
    };

    explicit TimerProbe(int *clock = nullptr) : m_clock(clock) {}

    std::vector<Hit> hits;
    std::function<void(OrvTimerEvent *)> onTimer;

    int count(int timerId) const
    {
        int n = 0;
        for (const Hit &hit : hits)
            n += hit.timerId == timerId;
        return n;
    }

protected:
    void timerEvent(OrvTimerEvent *event) override
    {
        hits.push_back({event->timerId(), m_clock ? ++*m_clock : 0, OrvThread::currentThread()});
        if (onTimer)
            onTimer(event);
    }

private:
    int *m_clock;
};

// Keeps the loop busy until `duration` has passed, as a slow handler would,
// so that timers that fall due meanwhile are all ready at once afterwards.
void busyHandler(std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {}
}

TEST(OrvBasicTimerTest, ExpiresRepeatedlyOnTheReceiversThreadWithItsId)
{
    TimerProbe probe;
    OrvBasicTimer timer;
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.timerId(), 0);
    timer.start(2, &probe);
    ASSERT_TRUE(timer.isActive());
    const int id = timer.timerId();
    EXPECT_GT(id, 0);

    ASSERT_TRUE(orvProcessEventsUntil([&] { return probe.hits.size() >= 3; }));
    for (const TimerProbe::Hit &hit : probe.hits) {
        EXPECT_EQ(hit.timerId, id);
        EXPECT_EQ(hit.thread, OrvThread::currentThread());
    }
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.timerId(), 0);
    const std::size_t hitsAtStop = probe.hits.size();
    orvProcessEventsFor(10ms);
    EXPECT_EQ(probe.hits.size(), hitsAtStop);
}

TEST(OrvBasicTimerTest, ExpiresOnAWorkerThreadForAReceiverLivingThere)
{
    OrvThread worker;
    worker.start();
    OrvThread *main = OrvThread::currentThread();
    // Receiver and timer live on the worker; only the results come back.
    struct OnWorker
    {
        TimerProbe probe;
        OrvBasicTimer timer;
    };
    std::unique_ptr<OnWorker> onWorker; // touched on the worker only
    std::vector<OrvThread *> threads;   // main thread only
    bool finished = false;

    worker.post([&] {
        onWorker = std::make_unique<OnWorker>();
        onWorker->probe.onTimer = [&](OrvTimerEvent *) {
            OrvThread *thread = OrvThread::currentThread();
            main->post([&threads, thread] { threads.push_back(thread); });
            if (onWorker->probe.hits.size() == 2)
                onWorker.reset(); // receiver and timer go inside the handler; nothing may follow
        };
        onWorker->timer.start(1, &onWorker->probe);
    });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return threads.size() == 2; }));
    worker.post([&] {
        onWorker.reset();
        main->post([&] { finished = true; });
    });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return finished; }));
    EXPECT_EQ(threads, (std::vector<OrvThread *>{&worker, &worker}));
}

TEST(OrvBasicTimerTest, RestartMeasuresTheNextExpiryFromTheRestart)
{
    // Timer A is restarted while B runs; whichever falls due first must fire
    // first, and the run of A from before the restart never fires.
    struct Case
    {
        const char *name;
        int aFirst;       // A's period before the restart
        int b;            // B's period
        int eventsBefore; // milliseconds of events before the restart
        int aRestart;     // A's period after the restart
        bool aBeforeB;
    };
    const Case cases[] = {
        {"restart to a shorter period: A before B", 400, 200, 50, 20, true},
        {"restart to a longer period: B before A", 20, 60, 0, 300, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int clock = 0;
        TimerProbe probeA(&clock);
        TimerProbe probeB(&clock);
        OrvBasicTimer a;
        OrvBasicTimer b;
        a.start(c.aFirst, &probeA);
        b.start(c.b, &probeB);
        const int oldA = a.timerId();
        orvProcessEventsFor(std::chrono::milliseconds(c.eventsBefore));
        ASSERT_TRUE(probeA.hits.empty());
        ASSERT_TRUE(probeB.hits.empty());

        a.start(c.aRestart, &probeA);
        const int newA = a.timerId();
        EXPECT_NE(newA, oldA);
        EXPECT_GT(newA, 0);
        ASSERT_TRUE(orvProcessEventsUntil([&] { return !probeA.hits.empty() && !probeB.hits.empty(); }));
        EXPECT_EQ(probeA.hits.front().order < probeB.hits.front().order, c.aBeforeB);
        EXPECT_EQ(probeA.count(oldA), 0);
        EXPECT_EQ(probeA.hits.front().timerId, newA);
    }
}

TEST(OrvBasicTimerTest, ZeroTimerFiresOnTheNextLoopPassNotInsideStart)
{
    int clock = 0;
    TimerProbe probe(&clock);
    OrvBasicTimer timer;
    OrvThread *self = OrvThread::currentThread();
    int postedBefore = 0;
    int postedAfter = 0;
    self->post([&] { postedBefore = ++clock; });
    timer.start(0, &probe);
    EXPECT_TRUE(probe.hits.empty());
    self->post([&] { postedAfter = ++clock; });

    self->processEvents();
    ASSERT_FALSE(probe.hits.empty());
    // Due "now", but behind what was already queued, and before what came later.
    EXPECT_LT(postedBefore, probe.hits.front().order);
    EXPECT_GT(postedAfter, probe.hits.front().order);

    // It keeps firing on later passes until stopped.
    const std::size_t afterFirstPass = probe.hits.size();
    self->processEvents();
    EXPECT_GT(probe.hits.size(), afterFirstPass);
    timer.stop();
    const std::size_t atStop = probe.hits.size();
    self->processEvents();
    EXPECT_EQ(probe.hits.size(), atStop);
}

TEST(OrvBasicTimerTest, HandlerCanStopOrRestartItsTimer)
{
    struct Case
    {
        const char *name;
        int period;
        bool restart; // restart with the same period instead of stopping
    };
    const Case cases[] = {
        {"zero timer stopped in its handler fires once", 0, false},
        {"timer stopped in its handler fires once", 1, false},
        {"zero timer restarted in its handler goes on with a new id", 0, true},
        {"timer restarted in its handler goes on with a new id", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimerProbe probe;
        OrvBasicTimer timer;
        probe.onTimer = [&](OrvTimerEvent *event) {
            EXPECT_EQ(event->timerId(), timer.timerId());
            if (c.restart && probe.hits.size() < 3)
                timer.start(c.period, &probe);
            else
                timer.stop();
        };
        timer.start(c.period, &probe);
        const int firstId = timer.timerId();
        const std::size_t expected = c.restart ? 3 : 1;
        ASSERT_TRUE(orvProcessEventsUntil([&] { return probe.hits.size() >= expected; }));
        orvProcessEventsFor(10ms); // nothing further may arrive
        ASSERT_EQ(probe.hits.size(), expected);
        EXPECT_FALSE(timer.isActive());
        EXPECT_EQ(probe.hits.front().timerId, firstId);
        for (std::size_t i = 1; i < probe.hits.size(); ++i)
            EXPECT_NE(probe.hits[i].timerId, probe.hits[i - 1].timerId);
    }
}

TEST(OrvBasicTimerTest, ExpiryAlreadyQueuedWhenStoppedOrRestartedIsDropped)
{
    // B falls due before A; a slow handler lets both fall due, so A's expiry
    // is queued behind B's when B's handler stops or restarts A.
    struct Case
    {
        const char *name;
        bool restart;
    };
    const Case cases[] = {{"stopped", false}, {"restarted", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimerProbe probeA;
        TimerProbe probeB;
        OrvBasicTimer a;
        OrvBasicTimer b;
        probeB.onTimer = [&](OrvTimerEvent *) {
            b.stop();
            if (c.restart)
                a.start(5, &probeA);
            else
                a.stop();
        };
        b.start(1, &probeB);
        a.start(2, &probeA);
        const int oldA = a.timerId();
        OrvThread::currentThread()->post([] { busyHandler(10ms); });
        ASSERT_TRUE(orvProcessEventsUntil([&] { return !probeB.hits.empty(); }));
        if (c.restart) {
            ASSERT_TRUE(orvProcessEventsUntil([&] { return !probeA.hits.empty(); }));
            a.stop();
        } else {
            orvProcessEventsFor(10ms);
        }
        EXPECT_EQ(probeA.count(oldA), 0);
        EXPECT_EQ(probeA.hits.size(), c.restart ? 1u : 0u);
    }
}

TEST(OrvBasicTimerTest, DestroyedReceiverIsNeverCalled)
{
    struct Case
    {
        const char *name;
        int period;
    };
    const Case cases[] = {{"zero timer", 0}, {"timer", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrvBasicTimer timer; // outlives its receiver
        int hits = 0;
        {
            auto probe = std::make_unique<TimerProbe>();
            probe->onTimer = [&](OrvTimerEvent *) { ++hits; };
            timer.start(c.period, probe.get());
        }
        // The first expiry finds the receiver gone and ends the timer.
        EXPECT_TRUE(orvProcessEventsUntil([&] { return !timer.isActive(); }));
        EXPECT_EQ(hits, 0);
    }
}

TEST(OrvBasicTimerTest, ReceiverOwningTheTimerMayDeleteItselfInTheHandler)
{
    struct SelfDeleting : TimerProbe
    {
        OrvBasicTimer timer;
    };
    bool deleted = false;
    auto *probe = new SelfDeleting;
    probe->onTimer = [&](OrvTimerEvent *) {
        deleted = true;
        delete probe;
    };
    probe->timer.start(0, probe);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return deleted; }));
    orvProcessEventsFor(5ms);
}

TEST(OrvBasicTimerTest, ActiveTimersHaveDistinctPositiveIds)
{
    TimerProbe probe;
    OrvBasicTimer timers[8];
    std::vector<int> ids;
    for (OrvBasicTimer &timer : timers) {
        timer.start(1000, &probe);
        ids.push_back(timer.timerId());
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_GT(ids[i], 0);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(ids[i], ids[j]);
    }
}

TEST(OrvBasicTimerTest, RefusedStartsWarnAndLeaveTheTimerAsItWas)
{
    struct Case
    {
        const char *name;
        int period;
        bool withReceiver;
        const char *warning;
    };
    const Case cases[] = {
        {"negative period", -1, true, OrvTimerWarnings::NegativeInterval},
        {"no receiver", 10, false, OrvTimerWarnings::NoReceiver},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimerProbe probe;
        OrvBasicTimer idle;
        OrvBasicTimer running;
        running.start(1000, &probe);
        const int id = running.timerId();
        LogCapture log;
        idle.start(c.period, c.withReceiver ? &probe : nullptr);
        running.start(c.period, c.withReceiver ? &probe : nullptr);
        EXPECT_EQ(log.count(c.warning), 2);
        EXPECT_FALSE(idle.isActive());
        EXPECT_TRUE(running.isActive());
        EXPECT_EQ(running.timerId(), id);
    }
}

TEST(OrvBasicTimerTest, StartAndStopFromAnotherThreadWarnButActOnTheReceiversThread)
{
    TimerProbe probe; // lives on this (the main) thread
    OrvBasicTimer timer;
    LogCapture log;
    std::thread other([&] { timer.start(1, &probe); });
    other.join();
    EXPECT_EQ(log.count(OrvTimerWarnings::StartFromOtherThread), 1);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return !probe.hits.empty(); }));
    EXPECT_EQ(probe.hits.front().thread, OrvThread::currentThread());

    std::thread stopper([&] { timer.stop(); });
    stopper.join();
    EXPECT_EQ(log.count(OrvTimerWarnings::StopFromOtherThread), 1);
    const std::size_t atStop = probe.hits.size();
    orvProcessEventsFor(10ms);
    EXPECT_EQ(probe.hits.size(), atStop);
}

} // namespace
