/*
 * Submits callables to OrvThreadPool and observes them through the OrvFuture that run() returns:
 * results, cancellation, shutdown and the global pool. Where the outcome depends on timing, a task
 * spins on an atomic flag, so the test can set up the state it needs before letting the worker go
 * on. Plain data written by a task is read after a wait on a future.
 */
#include "platform/future/orvthreadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(ThreadPool, ThreadCount)
{
    struct Case
    {
        int requested;
        int expectedAtLeast;
        int expectedAtMost;
    };
    // hardware_concurrency() may return 0 when the count is unknown. With the floor of 2, requests
    // of 0 and -1 are expected to give 2 threads there, and on a single core too.
    const int hardware = std::max(2, int(std::thread::hardware_concurrency()));
    const Case cases[] = {{0, hardware, hardware}, {-1, hardware, hardware}, {1, 1, 1}, {3, 3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        OrvThreadPool pool(c.requested);
        EXPECT_GE(pool.threadCount(), c.expectedAtLeast);
        EXPECT_LE(pool.threadCount(), c.expectedAtMost);
    }
    EXPECT_GE(OrvThreadPool::globalInstance()->threadCount(), 2);
}

TEST(ThreadPool, RunGivesTheResultFinishedOnAWorker)
{
    OrvThreadPool pool(2);
    const std::thread::id caller = std::this_thread::get_id();

    const OrvFuture<int> number = pool.run([] { return 6 * 7; });
    const OrvFuture<OrvString> text = pool.run([] { return OrvString("ok"); });
    std::atomic<bool> sideEffect{false};
    const OrvFuture<void> nothing = pool.run([&sideEffect] { sideEffect = true; });

    EXPECT_EQ(number.result(), 42);
    EXPECT_EQ(text.result(), OrvString("ok"));
    nothing.waitForFinished();
    EXPECT_TRUE(sideEffect);
    for (const OrvFuture<void> &f : {OrvFuture<void>(number), OrvFuture<void>(text), nothing}) {
        f.waitForFinished();
        EXPECT_TRUE(f.isStarted());
        EXPECT_FALSE(f.isCanceled());
    }

    // A synchronous continuation attached before the end runs on the worker.
    std::atomic<bool> release{false};
    const OrvFuture<int> gated = pool.run([&release] {
        while (!release)
            std::this_thread::yield();
        return 1;
    });
    std::thread::id continuationThread;
    // Must be attached while the gate is still closed. Were release set first, the task could be
    // finished by now and the thread running the continuation would no longer be certain.
    const OrvFuture<void> after = gated.then(
        [&continuationThread] { continuationThread = std::this_thread::get_id(); });
    release = true;
    after.waitForFinished();
    EXPECT_NE(continuationThread, caller);
}

TEST(ThreadPool, ManyTasksSpreadOverTheWorkers)
{
    constexpr int tasks = 100;
    OrvThreadPool pool(4);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<OrvFuture<int>> futures;
    for (int i = 0; i < tasks; ++i) {
        futures.push_back(pool.run([i, &mutex, &threads] {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            return i * i;
        }));
    }
    for (int i = 0; i < tasks; ++i)
        EXPECT_EQ(futures[size_t(i)].result(), i * i);
    pool.waitForDone();
    std::lock_guard lock(mutex);
    // Scheduling decides the spread: one quick worker may take all 100 tasks, so only the range 1
    // to 4 can be required.
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPool, DestructorFinishesQueuedWork)
{
    constexpr int tasks = 50;
    std::atomic<int> done{0};
    std::vector<OrvFuture<void>> futures;
    {
        OrvThreadPool pool(2);
        for (int i = 0; i < tasks; ++i)
            futures.push_back(pool.run([&done] { ++done; }));
    }
    // Read without waiting on any future, so a full count of 50 shows that leaving the pool's
    // scope waited for the queue.
    EXPECT_EQ(done.load(), tasks);
    for (const OrvFuture<void> &f : futures) {
        EXPECT_TRUE(f.isFinished());
        EXPECT_FALSE(f.isCanceled());
    }
}

TEST(ThreadPool, CanceledBeforeItRunsIsSkipped)
{
    OrvThreadPool pool(1);
    std::atomic<bool> release{false};
    const OrvFuture<void> blocker = pool.run([&release] {
        while (!release)
            std::this_thread::yield();
    });
    std::atomic<bool> ran{false};
    const OrvFuture<int> queued = pool.run([&ran] {
        ran = true;
        return 1;
    });
    // The only worker is still held by blocker, so this task cannot have started. Releasing first
    // would let it run before the cancel.
    queued.cancel();
    release = true;
    queued.waitForFinished();
    EXPECT_TRUE(queued.isCanceled());
    EXPECT_FALSE(ran);
    EXPECT_EQ(queued.resultCount(), 0);
}

TEST(ThreadPool, GlobalRun)
{
    EXPECT_EQ(orvRun([] { return 5; }).then([](int v) { return v + 1; }).result(), 6);
}

} // namespace
