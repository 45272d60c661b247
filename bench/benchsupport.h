// Small helpers shared by the end-to-end benchmarks.
#pragma once

#include "platform/thread/orvthread.h"

#include <cstdlib>
#include <cstring>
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

// The number after `name` on the command line, or `fallback`.
inline int intArgument(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}
