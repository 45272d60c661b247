// Private part of OrvThread: the loop state behind the public interface, and
// the warning texts of the thread functions (tests compare against them).
//
// Thread safety: the members marked "guarded" are read and written under
// `mutex`; `quitRequested` is atomic because the loop polls it after every
// handler; the rest is set once before the thread can be seen by others.
#pragma once

#include "platform/orvthread.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace OrvThreadWarnings {
inline constexpr const char *ExecFromOtherThread =
    "OrvThread::exec: Must be called from the thread itself";
inline constexpr const char *ProcessEventsFromOtherThread =
    "OrvThread::processEvents: Must be called from the thread itself";
inline constexpr const char *WaitOnSelf = "OrvThread::wait: A thread cannot wait for itself";
inline constexpr const char *StartAdopted =
    "OrvThread::start: A thread that was not started by OrvThread cannot be started";
inline constexpr const char *DestroyedFromOwnThread =
    "OrvThread: Destroyed from its own thread while running; the thread is detached";
inline constexpr const char *DeletedAdopted =
    "OrvThread: The thread object of an adopted thread must not be deleted; it is kept";
inline constexpr const char *PostEmptyFunction = "OrvThread::post: Ignoring an empty function";
} // namespace OrvThreadWarnings

class OrvThreadPrivate
{
public:
    OrvThreadPrivate(OrvThread *q, bool adopted) : q(q), adopted(adopted) {}

    // Creates the OrvThread of the calling OS thread and makes it current.
    static OrvThread *adoptCurrentThread();
    // Body of a thread launched by start().
    void run();
    // The loop of exec(); runs on the thread.
    int exec();
    // Marks the thread ended and wakes every wait().
    void markFinished();
    // Runs the handlers queued now, then once more those that became ready
    // meanwhile (expired timers are only queued by the first round); handlers
    // that repost themselves cannot keep it from returning.
    void runReadyHandlers();

    OrvThread *q; // set once, before the thread object is shared
    const bool adopted; // an OS thread we did not start (main() included)
    boost::asio::io_context ioContext;

    std::mutex mutex;
    std::condition_variable finishedCondition;
    std::thread osThread;   // guarded; only for threads launched by start()
    bool running = false;   // guarded
    bool finished = false;  // guarded
    int execDepth = 0;      // guarded; nested exec() calls on the thread
    int returnCode = 0;     // guarded
    std::atomic<bool> quitRequested{false};
};
