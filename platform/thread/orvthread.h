/// \file
/// OrvThread: a thread with an event loop.
///
/// Every thread that uses the framework has one OrvThread, the main thread and
/// threads started elsewhere included (they are adopted on first use of
/// currentThread()). Each OrvThread owns a Boost.Asio io_context, its event
/// loop: queued calls, deferred deletions and timer expiries are handlers
/// posted to it, and I/O objects (sockets) can run on the same context, so an
/// I/O transport on an object's thread needs no locks. The loop of an adopted
/// thread (a pool worker, a std::thread) runs only while that thread calls
/// exec() or processEvents(); until then, posted handlers wait.
///
/// Lifetime: an OrvThread created with `new OrvThread` belongs to its creator;
/// objects living on it must be gone (or moved) before it is destroyed, since
/// its io_context goes with it. An adopted thread's OrvThread is marked
/// finished when its OS thread ends but is never deleted, because objects may
/// still point at it: one small object (and its idle io_context) per adopted
/// thread stays allocated until the process ends. Do not delete it.
///
/// Thread safety: post(), quit(), wait(), isRunning(), isFinished(),
/// isCurrentThread() and ioContext() may be called from any thread (the
/// io_context itself is as thread-safe as Asio makes it: post and stop are,
/// most I/O objects are not); exec() and processEvents() only on the thread
/// itself; start() from one thread at a time.
#pragma once

#include "platform/base/orvglobal.h"

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

class OrvThreadPrivate;

/// A thread with an event loop (a Boost.Asio `io_context`) that runs the queued calls, timers and deletions of the objects living in it.
class OrvThread
{
public:
    // A thread object for a new thread; start() launches it, and its loop runs
    // until quit().
    OrvThread();
    // Asks a running thread to quit and waits for it to end. Destroying an
    // OrvThread from its own thread detaches the OS thread (with a warning).
    ~OrvThread();
    ORV_DISABLE_COPY_MOVE(OrvThread)

    /// The calling thread's OrvThread (adopting the thread when needed).
    static OrvThread *currentThread();
    /// The thread that loaded the library, normally the one running main().
    static OrvThread *mainThread();

    /// Launches the OS thread, which runs exec() until quit(). Does nothing on
    /// a running thread; a finished thread can be started again.
    void start();
    /// Ends exec() on this thread once the handler running now returns (all
    /// nested exec() levels); safe from any thread. A quit() while no exec()
    /// runs makes the next exec() return at once.
    void quit(int returnCode = 0);
    /// Blocks until the thread has finished; true when it finished within the
    /// timeout, or was never started.
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    /// Started (or adopted) and not yet ended.
    bool isRunning() const;
    /// Ended after running: exec() returned in a started thread, or the OS
    /// thread of an adopted one ended.
    bool isFinished() const;
    /// Whether the calling thread is this one.
    bool isCurrentThread() const;

    /// The thread's event loop.
    boost::asio::io_context &ioContext();

    /// Runs `function` on this thread's loop, after the handlers posted before
    /// it (first in, first out for posts from one thread).
    void post(std::function<void()> function);

    /// Runs the loop until quit(); returns quit's return code.
    int exec();
    /// Runs handlers on the calling thread, which must be this thread. With a
    /// positive `maxTime` it runs every handler that is or becomes ready until
    /// `maxTime` has passed, waiting for new ones meanwhile. With 0 it runs the
    /// handlers ready now (and what they make ready, for one more round; a
    /// handler that keeps reposting itself cannot hold it) and returns.
    void processEvents(std::chrono::milliseconds maxTime = std::chrono::milliseconds(0));

private:
    friend class OrvThreadPrivate;
    explicit OrvThread(std::unique_ptr<OrvThreadPrivate> d);
    std::unique_ptr<OrvThreadPrivate> d;
};

/// Processes events of the calling thread until `condition` holds or `timeout`
/// passes; returns the final value of `condition`. Wakes as soon as a handler
/// is posted; a condition changed by another thread without posting is seen
/// within a few milliseconds. For tests and small tools.
bool orvProcessEventsUntil(const std::function<bool()> &condition,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
/// Processes the events of the calling thread for `duration`.
void orvProcessEventsFor(std::chrono::milliseconds duration);
