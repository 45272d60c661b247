/*
 * Worker threads take functions from one queue in posting order and run them with the lock
 * released. A single mutex guards the queue, the busy count and the stopping flag; wake tells
 * workers of new work or shutdown, and idle tells waitForDone() that nothing is queued or running.
 */
#include "platform/future/orvthreadpool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class OrvThreadPoolPrivate
{
public:
    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return; // stopping, and nothing left to run
            std::function<void()> task = std::move(queue.front());
            queue.pop_front();
            // Raised under the same lock as the pop, so waitForDone() cannot see an empty queue
            // and a zero count while this task has yet to run.
            ++busy;
            lock.unlock();
            task();
            task = nullptr; // release captures before counting the task as done
            lock.lock();
            --busy;
            if (queue.empty() && busy == 0)
                idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> workers;
    int busy = 0;
    bool stopping = false;
};

OrvThreadPool::OrvThreadPool(int threadCount) : d(std::make_unique<OrvThreadPoolPrivate>())
{
    if (threadCount <= 0)
        threadCount = std::max(2, int(std::thread::hardware_concurrency()));
    d->workers.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i)
        d->workers.emplace_back([p = d.get()] { p->work(); });
}

OrvThreadPool::~OrvThreadPool()
{
    {
        // Set under the mutex, or a worker that has just tested the predicate could go to sleep
        // after the notification and leave join() waiting.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    for (std::thread &worker : d->workers)
        worker.join();
}

OrvThreadPool *OrvThreadPool::globalInstance()
{
    static OrvThreadPool pool;
    return &pool;
}

int OrvThreadPool::threadCount() const { return int(d->workers.size()); }

void OrvThreadPool::start(std::function<void()> task)
{
    // Calling an empty std::function on a worker would throw.
    if (!task)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->queue.push_back(std::move(task));
    }
    d->wake.notify_one();
}

void OrvThreadPool::waitForDone()
{
    std::unique_lock lock(d->mutex);
    d->idle.wait(lock, [this] { return d->queue.empty() && d->busy == 0; });
}
