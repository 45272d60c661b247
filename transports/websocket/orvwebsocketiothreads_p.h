// The threads that run a WebSocket server's connections when its settings
// ask for some (OrvWebSocketSettings::ioThreads).
//
// Shared by the server and by every session started on one of the threads,
// so that the threads outlive the last socket on them.
//
// Thread safety: next() belongs to the server's thread. The last owner may
// let go on any thread, one of these included.
#pragma once

#include "platform/base/orvglobal.h"

#include <cstddef>
#include <memory>
#include <vector>

class OrvThread;

class OrvWebSocketIoThreads
{
public:
    // Starts `count` threads (at least one).
    explicit OrvWebSocketIoThreads(int count);
    // Ends the threads and waits for them; when that happens on one of them,
    // a short-lived helper thread does the waiting instead.
    ~OrvWebSocketIoThreads();
    ORV_DISABLE_COPY_MOVE(OrvWebSocketIoThreads)

    // The threads in turn, for one new connection each.
    OrvThread &next();

private:
    std::vector<std::unique_ptr<OrvThread>> m_threads;
    std::size_t m_next = 0;
};
