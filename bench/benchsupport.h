// Small helpers shared by the end-to-end benchmarks.
#pragma once

#include "platform/thread/orvthread.h"
#include "tools/common/commandline.h"

#include <ctime>
#include <future>

// Runs `function` on `thread` and waits for its result.
template<typename F>
auto runOn(OrvThread &thread, F function)
{
    std::packaged_task<decltype(function())()> task(std::move(function));
    auto result = task.get_future();
    thread.post([&task] { task(); });
    return result.get();
}

// The calling thread's CPU time, user and kernel.
inline double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
