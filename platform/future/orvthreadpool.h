/// \file
/// OrvThreadPool: a fixed set of worker threads that run functions and hand
/// back their results as futures.
///
///   OrvFuture<int> f = orvRun([] { return expensive(); });
///   OrvFuture<void> g = pool.run([] { work(); });
///
/// The future is started when a worker takes the function up and finishes
/// (with the function's result) on that worker, where synchronous
/// continuations run too. Functions run in the order they were queued, on as
/// many threads as the pool has. The destructor lets every queued function
/// run, then joins the workers.
///
/// Thread safety: run(), start(), waitForDone() and threadCount() may be
/// called from any thread; do not call waitForDone() or destroy a pool from
/// one of its own workers.
#pragma once

#include "platform/future/orvfuture.h"

#include <functional>
#include <memory>
#include <type_traits>

class OrvThreadPoolPrivate;

/// A fixed set of worker threads that run posted work, and futures of its results.
class OrvThreadPool
{
public:
    /// threadCount 0 or less: the machine's hardware concurrency, at least 2.
    explicit OrvThreadPool(int threadCount = 0);
    ~OrvThreadPool();
    ORV_DISABLE_COPY_MOVE(OrvThreadPool)

    /// The process-wide pool, created on first use and joined at exit.
    static OrvThreadPool *globalInstance();

    /// The number of worker threads.
    int threadCount() const;

    /// Queues `task`; no future.
    void start(std::function<void()> task);
    /// Queues `function` and returns the future of its result.
    template<typename F>
    OrvFuture<std::invoke_result_t<std::decay_t<F> &>> run(F &&function);
    /// Blocks until the queue is empty and no worker is busy.
    void waitForDone();

private:
    std::unique_ptr<OrvThreadPoolPrivate> d;
};

template<typename F>
OrvFuture<std::invoke_result_t<std::decay_t<F> &>> OrvThreadPool::run(F &&function)
{
    using R = std::invoke_result_t<std::decay_t<F> &>;
    // std::function needs a copyable task, so the move-only promise sits behind a shared pointer.
    auto promise = std::make_shared<OrvPromise<R>>();
    OrvFuture<R> future = promise->future();
    start([promise, fn = std::decay_t<F>(std::forward<F>(function))]() mutable {
        promise->start();
        if (promise->isCanceled()) { // cancelled through a future before it ran
            promise->finish();
            return;
        }
        if constexpr (std::is_void_v<R>) {
            fn();
        } else {
            promise->addResult(fn());
        }
        promise->finish();
    });
    return future;
}

/// Runs `function` on the global pool.
template<typename F>
auto orvRun(F &&function)
{
    return OrvThreadPool::globalInstance()->run(std::forward<F>(function));
}
