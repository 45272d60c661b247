#include "platform/thread/orvthread.h"
#include "platform/thread/orvthread_p.h"

#include "platform/base/orvlogging.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The loop state behind OrvThread. Members marked "guarded" are read and
// written under `mutex`; `quitRequested` is atomic because the loop polls it
// after every handler; the rest is set once before the thread is shared.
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

    OrvThread *q;       // set once, before the thread object is shared
    const bool adopted; // an OS thread we did not start (main() included)
    boost::asio::io_context ioContext;

    std::mutex mutex;
    std::condition_variable finishedCondition;
    std::thread osThread;  // guarded; only for threads launched by start()
    bool running = false;  // guarded
    bool finished = false; // guarded
    int execDepth = 0;     // guarded; nested exec() calls on the thread
    int returnCode = 0;    // guarded
    std::atomic<bool> quitRequested{false};
};

namespace {

// The OrvThread of the calling OS thread; null until first use. A plain
// pointer so that reading it costs no initialisation check.
thread_local OrvThread *t_currentThread = nullptr;

std::atomic<OrvThread *> s_mainThread{nullptr};

// While the context has no other work, run_one() and friends would return at
// once; the guard makes them wait for the next handler instead.
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// Longest wait between two looks at a condition that may be changed by
// another thread without posting anything to us.
constexpr std::chrono::milliseconds ConditionSlice(10);

// Every adopted thread, kept reachable on purpose: they are never deleted
// (see the header), and leak checkers should not report them.
void keepAdoptedThread(OrvThread *thread)
{
    static std::mutex mutex;
    static auto *threads = new std::vector<OrvThread *>;
    std::lock_guard lock(mutex);
    threads->push_back(thread);
}

// Marks an adopted thread finished when its OS thread ends. The OrvThread
// itself stays: objects created on the thread may outlive it and still ask
// for thread().
struct AdoptionGuard
{
    OrvThreadPrivate *d;
    ~AdoptionGuard() { d->markFinished(); }
};

// A deadline `timeout` from now, saturating instead of overflowing (the
// default timeouts are milliseconds::max()).
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds timeout)
{
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max()
                                                                            - now);
    return timeout >= room ? std::chrono::steady_clock::time_point::max() : now + timeout;
}

// Adopt the loading thread, so that mainThread() does not depend on which
// thread happens to ask first.
[[maybe_unused]] OrvThread *const s_loaderThread = OrvThread::currentThread();

} // namespace

// ---------------------------------------------------------------------------
// OrvThreadPrivate

OrvThread *OrvThreadPrivate::adoptCurrentThread()
{
    auto *thread = new OrvThread(std::make_unique<OrvThreadPrivate>(nullptr, true));
    OrvThreadPrivate *d = thread->d.get();
    {
        std::lock_guard lock(d->mutex);
        d->running = true;
    }
    t_currentThread = thread;
    keepAdoptedThread(thread);
    static thread_local AdoptionGuard guard{d};
    OrvThread *expected = nullptr;
    s_mainThread.compare_exchange_strong(expected, thread);
    return thread;
}

void OrvThreadPrivate::run()
{
    t_currentThread = q;
    exec();
    markFinished();
}

void OrvThreadPrivate::markFinished()
{
    {
        std::lock_guard lock(mutex);
        running = false;
        finished = true;
    }
    finishedCondition.notify_all();
}

int OrvThreadPrivate::exec()
{
    {
        std::lock_guard lock(mutex);
        if (quitRequested.load() && execDepth == 0) {
            quitRequested = false;
            return returnCode;
        }
        ++execDepth;
    }
    WorkGuard guard(ioContext.get_executor());
    while (!quitRequested.load()) {
        // We never stop the context ourselves; recover if someone else did,
        // rather than spinning on a stopped context.
        if (ioContext.stopped())
            ioContext.restart();
        ioContext.run_one();
    }
    std::lock_guard lock(mutex);
    if (--execDepth == 0)
        quitRequested = false;
    return returnCode;
}

void OrvThreadPrivate::runReadyHandlers()
{
    if (ioContext.stopped())
        ioContext.restart();
    for (int round = 0; round < 2; ++round) {
        // Shared, because a nested loop may run the marker after we returned.
        auto reached = std::make_shared<bool>(false);
        boost::asio::post(ioContext, [reached] { *reached = true; });
        while (!*reached) {
            if (ioContext.run_one() == 0)
                return; // stopped from elsewhere
        }
    }
}

// ---------------------------------------------------------------------------
// OrvThread

OrvThread::OrvThread() : d(std::make_unique<OrvThreadPrivate>(this, false)) {}

OrvThread::OrvThread(std::unique_ptr<OrvThreadPrivate> dd) : d(std::move(dd))
{
    // The private part was made before we existed; give it its owner.
    d->q = this;
}

OrvThread::~OrvThread()
{
    if (d->adopted) {
        orvWarning() << OrvThreadWarnings::DeletedAdopted;
        // Its OS thread (and AdoptionGuard) still refers to the private part.
        if (t_currentThread == this)
            t_currentThread = nullptr;
        (void)d.release();
        return;
    }
    if (isCurrentThread()) {
        orvWarning() << OrvThreadWarnings::DestroyedFromOwnThread;
        // The loop we are running in still uses the private part: leave it to
        // finish after this handler, and forget us.
        d->quitRequested = true;
        t_currentThread = nullptr;
        std::lock_guard lock(d->mutex);
        if (d->osThread.joinable())
            d->osThread.detach();
        (void)d.release();
        return;
    }
    quit();
    wait();
    std::thread osThread;
    {
        std::lock_guard lock(d->mutex);
        osThread = std::move(d->osThread);
    }
    if (osThread.joinable())
        osThread.join();
}

OrvThread *OrvThread::currentThread()
{
    if (OrvThread *thread = t_currentThread)
        return thread;
    return OrvThreadPrivate::adoptCurrentThread();
}

OrvThread *OrvThread::mainThread()
{
    if (OrvThread *thread = s_mainThread.load())
        return thread;
    currentThread();
    return s_mainThread.load();
}

void OrvThread::start()
{
    if (d->adopted) {
        orvWarning() << OrvThreadWarnings::StartAdopted;
        return;
    }
    std::thread previous;
    {
        std::lock_guard lock(d->mutex);
        if (d->running)
            return;
        previous = std::move(d->osThread);
    }
    // A finished thread has left exec(); joining it is quick.
    if (previous.joinable())
        previous.join();
    std::lock_guard lock(d->mutex);
    d->running = true;
    d->finished = false;
    d->quitRequested = false;
    d->osThread = std::thread([d = d.get()] { d->run(); });
}

void OrvThread::quit(int returnCode)
{
    {
        std::lock_guard lock(d->mutex);
        d->returnCode = returnCode;
        d->quitRequested = true;
    }
    // Wake a loop that is waiting for work, so that it sees the request.
    boost::asio::post(d->ioContext, [] {});
}

bool OrvThread::wait(std::chrono::milliseconds timeout)
{
    if (isCurrentThread()) {
        orvWarning() << OrvThreadWarnings::WaitOnSelf;
        return false;
    }
    std::unique_lock lock(d->mutex);
    const auto ended = [this] { return !d->running; };
    const auto deadline = deadlineAfter(timeout);
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        d->finishedCondition.wait(lock, ended);
        return true;
    }
    return d->finishedCondition.wait_until(lock, deadline, ended);
}

bool OrvThread::isRunning() const
{
    std::lock_guard lock(d->mutex);
    return d->running;
}

bool OrvThread::isFinished() const
{
    std::lock_guard lock(d->mutex);
    return d->finished;
}

bool OrvThread::isCurrentThread() const { return t_currentThread == this; }

boost::asio::io_context &OrvThread::ioContext() { return d->ioContext; }

void OrvThread::post(std::function<void()> function)
{
    if (!function) {
        orvWarning() << OrvThreadWarnings::PostEmptyFunction;
        return;
    }
    boost::asio::post(d->ioContext, std::move(function));
}

int OrvThread::exec()
{
    if (!isCurrentThread()) {
        orvWarning() << OrvThreadWarnings::ExecFromOtherThread;
        return -1;
    }
    return d->exec();
}

void OrvThread::processEvents(std::chrono::milliseconds maxTime)
{
    if (!isCurrentThread()) {
        orvWarning() << OrvThreadWarnings::ProcessEventsFromOtherThread;
        return;
    }
    if (maxTime <= std::chrono::milliseconds(0)) {
        d->runReadyHandlers();
        return;
    }
    boost::asio::io_context &io = d->ioContext;
    WorkGuard guard(io.get_executor());
    const auto deadline = deadlineAfter(maxTime);
    while (std::chrono::steady_clock::now() < deadline) {
        if (io.stopped())
            io.restart();
        io.run_one_until(deadline);
    }
}

// ---------------------------------------------------------------------------
// Free functions

bool orvProcessEventsUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    boost::asio::io_context &io = OrvThread::currentThread()->ioContext();
    WorkGuard guard(io.get_executor());
    const auto deadline = deadlineAfter(timeout);
    while (!condition()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return condition();
        if (io.stopped())
            io.restart();
        // One handler at a time, so that the condition is checked right after
        // the handler that makes it true.
        io.run_one_until(std::min(deadline, now + ConditionSlice));
    }
    return true;
}

void orvProcessEventsFor(std::chrono::milliseconds duration) { OrvThread::currentThread()->processEvents(duration); }
