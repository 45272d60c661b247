// OrvThread: queued calls, the loop functions, thread lifetime and adoption.
// Time only moves by processing events; no test sleeps.

#include "platform/thread/orvthread.h"
#include "platform/thread/orvthread_p.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What a queued call saw when it ran.
struct CallRecord
{
    int sequence;
    OrvThread *thread;
};

TEST(OrvThreadTest, MainThreadIsTheCurrentThreadOfTheTestProgram)
{
    // Holds only while the test program runs its tests on its main thread; the other tests here
    // that use currentThread() as the main loop rely on the same.
    OrvThread *main = OrvThread::currentThread();
    EXPECT_EQ(main, OrvThread::mainThread());
    EXPECT_EQ(main, OrvThread::currentThread());
    EXPECT_TRUE(main->isCurrentThread());
    EXPECT_TRUE(main->isRunning());
    EXPECT_FALSE(main->isFinished());
}

TEST(OrvThreadTest, QueuedCallsRunOnTheTargetThreadInPostingOrder)
{
    // Each case posts a run of calls to the worker in one way; the calls must
    // all run there, in the order they were posted.
    struct Case
    {
        const char *name;
        bool postFromWorkerHandler; // post from inside a call already on the worker
    };
    const Case cases[] = {{"posted from another thread", false}, {"posted from the worker itself", true}};
    constexpr int CallCount = 50;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrvThread worker;
        worker.start();
        OrvThread *main = OrvThread::currentThread();
        std::vector<CallRecord> records; // written on the worker only
        bool done = false;               // written on the main thread only

        auto postCalls = [&] {
            for (int i = 0; i < CallCount; ++i)
                worker.post([&records, i] { records.push_back({i, OrvThread::currentThread()}); });
            // Goes last, so by the posting order under test it runs after all 50 records are
            // written. It then hops to the main thread, which reads the records only once done is
            // set, so the vector needs no lock.
            worker.post([&] { main->post([&] { done = true; }); });
        };
        // Here postCalls itself runs as a call on the worker and queues the others from there; its
        // reference captures stay valid because the main thread waits below.
        if (c.postFromWorkerHandler)
            worker.post(postCalls);
        else
            postCalls();

        ASSERT_TRUE(orvProcessEventsUntil([&] { return done; }));
        ASSERT_EQ(records.size(), std::size_t(CallCount));
        for (int i = 0; i < CallCount; ++i) {
            EXPECT_EQ(records[i].sequence, i);
            EXPECT_EQ(records[i].thread, &worker);
        }
    }
}

TEST(OrvThreadTest, CallsPostedByAHandlerRunAfterThoseAlreadyQueued)
{
    OrvThread *self = OrvThread::currentThread();
    std::vector<int> order;
    // Queues 3 while 2 is already waiting. Running a nested post at once, or putting it in front,
    // would give 1, 3, 2.
    self->post([&] {
        order.push_back(1);
        self->post([&] { order.push_back(3); });
    });
    self->post([&] { order.push_back(2); });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(OrvThreadTest, WorkerSeesItselfAsCurrentThread)
{
    OrvThread worker;
    worker.start();
    EXPECT_TRUE(worker.isRunning());
    EXPECT_FALSE(worker.isCurrentThread());
    OrvThread *main = OrvThread::currentThread();
    bool answered = false;
    OrvThread *seen = nullptr;
    bool isCurrent = false;
    OrvThread *seenMain = nullptr;
    worker.post([&] {
        OrvThread *current = OrvThread::currentThread();
        // Has to be evaluated on the worker, since the answer depends on the calling thread.
        const bool current_is_worker = current->isCurrentThread();
        OrvThread *mainThread = OrvThread::mainThread();
        // The three locals are captured by value because they are gone once the outer call
        // returns. The test's own variables are written here, on the main thread, so they need no
        // atomics.
        main->post([&, current, current_is_worker, mainThread] {
            seen = current;
            isCurrent = current_is_worker;
            seenMain = mainThread;
            answered = true;
        });
    });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return answered; }));
    EXPECT_EQ(seen, &worker);
    EXPECT_TRUE(isCurrent);
    EXPECT_EQ(seenMain, main);
}

TEST(OrvThreadTest, ProcessEventsRunsWhatIsReadyAndReturns)
{
    OrvThread *self = OrvThread::currentThread();
    int ran = 0;
    self->post([&] { ++ran; });
    self->post([&] { ++ran; });
    self->processEvents();
    EXPECT_EQ(ran, 2);
    self->processEvents(); // nothing ready: returns at once
    EXPECT_EQ(ran, 2);
}

TEST(OrvThreadTest, ProcessEventsIsNotHeldByAHandlerThatRepostsItself)
{
    OrvThread *self = OrvThread::currentThread();
    int runs = 0;
    bool keepGoing = true;
    // A named std::function, since a lambda can't refer to itself through an auto variable. It is
    // captured by reference and so must outlive the last repost.
    std::function<void()> again = [&] {
        ++runs;
        if (keepGoing)
            self->post(again);
    };
    self->post(again);
    self->processEvents();
    EXPECT_GE(runs, 1);
    // One pass has to run the call that was queued, and may or may not include its first repost.
    // Both 1 and 2 are accepted; what matters is that processEvents() returns.
    EXPECT_LE(runs, 2);
    // Without this a call that refers to this test's locals would stay queued after the test ends.
    keepGoing = false;
    self->processEvents(); // lets the last repost run out
}

TEST(OrvThreadTest, ExecReturnsTheQuitCodeAndCanRunAgain)
{
    OrvThread *self = OrvThread::currentThread();
    // Going through three codes on one thread shows that an earlier quit doesn't leak into the
    // next exec(). Zero and a negative code must come back unchanged too.
    for (int code : {7, 0, -3}) {
        SCOPED_TRACE(code);
        int order = 0;
        int ranAt = -1;
        self->post([&] { ranAt = ++order; });
        // Posted, not called directly, so that exec() is already running when the quit comes and
        // the call queued before it has run.
        self->post([&] { self->quit(code); });
        EXPECT_EQ(self->exec(), code);
        EXPECT_EQ(ranAt, 1);
    }
}

TEST(OrvThreadTest, QuitEndsExecAfterTheCurrentHandler)
{
    OrvThread *self = OrvThread::currentThread();
    bool laterRan = false;
    self->post([&] { self->quit(1); });
    // Already queued when the quit runs, so exec() has to leave it in the queue, neither running
    // nor dropping it.
    self->post([&] { laterRan = true; });
    EXPECT_EQ(self->exec(), 1);
    EXPECT_FALSE(laterRan);
    self->processEvents(); // the handler queued behind the quit is still there
    EXPECT_TRUE(laterRan);
}

TEST(OrvThreadTest, QuitBeforeExecMakesExecReturnAtOnce)
{
    OrvThread *self = OrvThread::currentThread();
    // With no loop running the quit must be remembered: the next exec() returns 4 instead of
    // blocking.
    self->quit(4);
    EXPECT_EQ(self->exec(), 4);
    self->processEvents(); // the wake-up of the quit
}

TEST(OrvThreadTest, QuitEndsNestedExecLevels)
{
    OrvThread *self = OrvThread::currentThread();
    int inner = -1;
    // The outer exec() runs this handler, which enters a second exec() on the same thread. The
    // single quit(2) must end the inner level, let the handler store 2, and then end the outer
    // level with 2 as well.
    self->post([&] {
        // Has to be queued before the inner exec(), which blocks this handler until a quit
        // arrives.
        self->post([&] { self->quit(2); });
        inner = self->exec();
    });
    EXPECT_EQ(self->exec(), 2);
    EXPECT_EQ(inner, 2);
}

TEST(OrvThreadTest, QuitFromAnotherThreadEndsTheWorker)
{
    OrvThread worker;
    worker.start();
    // May arrive before the worker has entered its loop; wait() must succeed in either case.
    worker.quit();
    EXPECT_TRUE(worker.wait());
    EXPECT_FALSE(worker.isRunning());
    EXPECT_TRUE(worker.isFinished());
}

TEST(OrvThreadTest, FinishedThreadCanBeStartedAgainAndRunsQueuedCalls)
{
    OrvThread worker;
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.isFinished());
    EXPECT_TRUE(worker.wait(0ms)); // never started
    worker.start();
    worker.quit();
    ASSERT_TRUE(worker.wait());

    // Posted while it is down: runs once the thread is back.
    OrvThread *main = OrvThread::currentThread();
    bool ran = false;
    // The flag is set by a second hop to the main thread, so only that thread touches it.
    worker.post([&] { main->post([&] { ran = true; }); });
    worker.start();
    // Starting again clears the finished state, even before the queued call has run.
    EXPECT_FALSE(worker.isFinished());
    ASSERT_TRUE(orvProcessEventsUntil([&] { return ran; }));
}

TEST(OrvThreadTest, WaitTimesOutOnARunningThread)
{
    OrvThread worker;
    worker.start();
    // Nothing has told the worker to quit, so the wait can only run out, and false reports that.
    // The timeout must not stop the thread.
    EXPECT_FALSE(worker.wait(1ms));
    EXPECT_TRUE(worker.isRunning());
}

TEST(OrvThreadTest, DestructorEndsTheThreadAndReleasesQueuedCalls)
{
    // Each queued lambda holds a copy, so use_count() is 1 plus the number of lambdas still alive.
    auto token = std::make_shared<int>(0);
    {
        OrvThread worker;
        worker.start();
        OrvThread *main = OrvThread::currentThread();
        bool started = false;
        worker.post([&] { main->post([&] { started = true; }); });
        // Makes sure that the worker's loop is really running before the calls are queued, so the
        // destructor has a live thread to end.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return started; }));
        // Whether or not these run before the thread ends, their captures
        // must be released by the time the destructor returns.
        for (int i = 0; i < 10; ++i)
            worker.post([token] { ++*token; });
    }
    // Back to the local copy alone: a lambda left in the queue would keep the count above 1.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(OrvThreadTest, LoopFunctionsCalledFromAnotherThreadWarnAndDoNothing)
{
    LogCapture log;
    OrvThread worker; // never started: only its object is used here
    // The calling thread isn't the worker's own, so exec() must refuse with -1 instead of blocking
    // the test.
    EXPECT_EQ(worker.exec(), -1);
    worker.processEvents();
    EXPECT_EQ(log.count(OrvThreadWarnings::ExecFromOtherThread), 1);
    EXPECT_EQ(log.count(OrvThreadWarnings::ProcessEventsFromOtherThread), 1);

    // A thread can't outlast its own wait, so this is refused with false and a warning rather than
    // treated as a plain timeout.
    EXPECT_FALSE(OrvThread::currentThread()->wait(0ms));
    EXPECT_EQ(log.count(OrvThreadWarnings::WaitOnSelf), 1);

    // The main thread's OrvThread stands for a thread it didn't start, so start() has nothing to
    // launch and only warns.
    OrvThread::currentThread()->start();
    EXPECT_EQ(log.count(OrvThreadWarnings::StartAdopted), 1);

    OrvThread::currentThread()->post(nullptr);
    EXPECT_EQ(log.count(OrvThreadWarnings::PostEmptyFunction), 1);
}

TEST(OrvThreadTest, ForeignThreadIsAdoptedAndMarkedFinishedWhenItEnds)
{
    // Plain variables are enough: the foreign thread writes them, and join() orders those writes
    // before the reads below.
    OrvThread *adopted = nullptr;
    bool stable = false;
    bool current = false;
    bool running = false;
    OrvThread *mainSeen = nullptr;
    std::thread foreign([&] {
        adopted = OrvThread::currentThread();
        // A second call must give the same object, not adopt the thread again.
        stable = OrvThread::currentThread() == adopted;
        current = adopted->isCurrentThread();
        running = adopted->isRunning();
        mainSeen = OrvThread::mainThread();
    });
    foreign.join();
    ASSERT_NE(adopted, nullptr);
    EXPECT_NE(adopted, OrvThread::currentThread());
    EXPECT_TRUE(stable);
    EXPECT_TRUE(current);
    EXPECT_TRUE(running);
    EXPECT_EQ(mainSeen, OrvThread::mainThread());
    // Still a valid object after its OS thread ended.
    EXPECT_TRUE(adopted->isFinished());
    EXPECT_FALSE(adopted->isRunning());
    EXPECT_FALSE(adopted->isCurrentThread());
    EXPECT_TRUE(adopted->wait(0ms));
}

TEST(OrvThreadTest, AdoptedThreadRunsQueuedCallsOnlyWhenItProcessesEvents)
{
    OrvThread *main = OrvThread::currentThread();
    // Atomic because one thread writes it while the other polls it; the same goes for release.
    std::atomic<OrvThread *> adopted{nullptr};
    std::atomic<bool> release{false};
    int ran = 0; // main thread only
    std::thread foreign([&] {
        OrvThread *self = OrvThread::currentThread();
        adopted = self;
        main->post([] {}); // wake the main loop: the thread is known now
        // Nobody runs this loop until the thread asks; the main thread posts
        // to it and then lets it go.
        orvProcessEventsUntil([&] { return release.load(); }, 60s);
    });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return adopted.load() != nullptr; }));
    adopted.load()->post([&] { main->post([&] { ++ran; }); });
    // Queued behind the call that posts the increment, so the foreign loop can't be let go before
    // that increment is on its way to the main thread.
    adopted.load()->post([&] { release = true; });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return ran == 1; }));
    foreign.join();
}

TEST(OrvThreadTest, ProcessEventsUntilReportsTheCondition)
{
    struct Case
    {
        const char *name;
        bool holds;
        std::chrono::milliseconds timeout;
    };
    // The second row has no time at all, so it passes only if the condition is checked before the
    // deadline is.
    const Case cases[] = {
        {"never holds: false at the deadline", false, 20ms},
        {"already holds: true at once", true, 0ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int checks = 0;
        const bool result = orvProcessEventsUntil(
            [&] {
                ++checks;
                return c.holds;
            },
            c.timeout);
        EXPECT_EQ(result, c.holds);
        EXPECT_GE(checks, 1);
    }
}

TEST(OrvThreadTest, ProcessEventsUntilWakesForACallFromAnotherThread)
{
    OrvThread worker;
    worker.start();
    OrvThread *main = OrvThread::currentThread();
    bool arrived = false;
    worker.post([&] { main->post([&] { arrived = true; }); });
    // The 60s is only an upper bound: the condition changes through a call from the worker, which
    // has to wake this loop.
    EXPECT_TRUE(orvProcessEventsUntil([&] { return arrived; }, 60s));
}

TEST(OrvThreadTest, ProcessEventsForRunsCallsThatArriveMeanwhile)
{
    OrvThread *self = OrvThread::currentThread();
    std::vector<int> order;
    // The first call queues the second while the 5 ms window is open, and both must run before the
    // window closes.
    self->post([&] {
        order.push_back(1);
        self->post([&] { order.push_back(2); });
    });
    orvProcessEventsFor(5ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
