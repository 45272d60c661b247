#include "transports/websocket/orvwebsocketiothreads_p.h"

#include "platform/thread/orvthread.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

OrvWebSocketIoThreads::OrvWebSocketIoThreads(int count)
{
    for (int i = 0; i < std::max(count, 1); ++i) {
        m_threads.push_back(std::make_unique<OrvThread>());
        m_threads.back()->start();
        // Told apart from the host's own threads in top, perf and debuggers.
        m_threads.back()->post([] { pthread_setname_np(pthread_self(), "orv-websocket"); });
    }
}

OrvWebSocketIoThreads::~OrvWebSocketIoThreads()
{
    const bool onOwnThread = std::any_of(m_threads.begin(), m_threads.end(),
                                         [](const auto &thread) { return thread->isCurrentThread(); });
    if (!onOwnThread)
        return; // the threads' own destructors quit and wait
    // A thread cannot wait for itself: it ends once this handler returns.
    std::thread([threads = std::move(m_threads)]() mutable { threads.clear(); }).detach();
}

OrvThread &OrvWebSocketIoThreads::next()
{
    OrvThread &thread = *m_threads[m_next];
    m_next = (m_next + 1) % m_threads.size();
    return thread;
}
