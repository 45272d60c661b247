#include "platform/object/orvtimer.h"
#include "platform/object/orvtimer_p.h"

#include "platform/thread/orvevent.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <optional>

// One start() of a timer. Every wait and queued expiry holds the run it
// belongs to, so a restart (a new run) or stop() only has to clear `active`
// for every expiry of the old run to be dropped, including one whose handler
// is already queued. The run outlives the OrvBasicTimer when a handler still
// holds it.
struct OrvTimerRun
{
    OrvTimerRun(OrvThread *thread, int id, std::chrono::milliseconds interval, OrvObject *receiver)
        : thread(thread), id(id), interval(interval), receiver(receiver)
    {
    }

    OrvThread *const thread; // the receiver's thread, where all waiting happens
    const int id;
    const std::chrono::milliseconds interval;
    std::atomic<bool> active{true};
    const OrvPointer<OrvObject> receiver;
    // Waits of a positive interval; touched on `thread` only. A zero interval
    // needs none: its expiries are posted straight to the loop.
    std::optional<boost::asio::steady_timer> timer;
};

namespace {

using RunPtr = std::shared_ptr<OrvTimerRun>;

int nextTimerId()
{
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const int id = static_cast<int>((counter.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7fffffffu);
        if (id != 0)
            return id;
    }
}

void deliver(const RunPtr &run);

// Queues the next expiry of `run`; on the run's thread.
void scheduleNext(const RunPtr &run, bool first)
{
    if (run->interval.count() == 0) {
        boost::asio::post(run->thread->ioContext(), [run] { deliver(run); });
        return;
    }
    if (first) {
        run->timer.emplace(run->thread->ioContext());
        run->timer->expires_after(run->interval);
    } else {
        // Keep the phase, but after a stall wait a whole interval rather
        // than firing a burst of overdue expiries.
        const auto now = std::chrono::steady_clock::now();
        const auto next = run->timer->expiry() + run->interval;
        run->timer->expires_at(next > now ? next : now + run->interval);
    }
    run->timer->async_wait([run](const boost::system::error_code &error) {
        if (!error)
            deliver(run);
    });
}

void deliver(const RunPtr &run)
{
    if (!run->active.load())
        return;
    OrvObject *receiver = run->receiver.data();
    if (!receiver) {
        run->active = false;
        return;
    }
    // Queue the next expiry first: the handler may stop or restart the timer,
    // or destroy it along with the receiver, and must not find us in the way.
    scheduleNext(run, false);
    OrvTimerEvent event(run->id);
    receiver->event(&event);
}

// Deactivates `run` and cancels its wait on its own thread.
void stopRun(const RunPtr &run, bool warnOffThread)
{
    run->active = false;
    auto cancel = [run] {
        if (run->timer)
            run->timer->cancel();
    };
    if (run->thread->isCurrentThread()) {
        cancel();
        return;
    }
    if (warnOffThread)
        orvWarning() << OrvTimerWarnings::StopFromOtherThread;
    // The asio timer is not safe to touch from here; its thread does it.
    boost::asio::post(run->thread->ioContext(), std::move(cancel));
}

} // namespace

OrvBasicTimer::OrvBasicTimer() = default;

OrvBasicTimer::~OrvBasicTimer()
{
    stop();
}

void OrvBasicTimer::start(int msec, OrvObject *receiver)
{
    start(std::chrono::milliseconds(msec), receiver);
}

void OrvBasicTimer::start(std::chrono::milliseconds interval, OrvObject *receiver)
{
    if (interval.count() < 0) {
        orvWarning() << OrvTimerWarnings::NegativeInterval;
        return;
    }
    if (!receiver) {
        orvWarning() << OrvTimerWarnings::NoReceiver;
        return;
    }
    if (m_run)
        stopRun(std::exchange(m_run, nullptr), false);

    OrvThread *thread = receiver->thread();
    if (!thread)
        thread = OrvThread::currentThread();
    auto run = std::make_shared<OrvTimerRun>(thread, nextTimerId(), interval, receiver);
    m_run = run;
    if (thread->isCurrentThread()) {
        scheduleNext(run, true);
        return;
    }
    orvWarning() << OrvTimerWarnings::StartFromOtherThread;
    boost::asio::post(thread->ioContext(), [run] {
        if (run->active.load())
            scheduleNext(run, true);
    });
}

void OrvBasicTimer::stop()
{
    if (m_run)
        stopRun(std::exchange(m_run, nullptr), true);
}

bool OrvBasicTimer::isActive() const
{
    return m_run && m_run->active.load();
}

int OrvBasicTimer::timerId() const
{
    return isActive() ? m_run->id : 0;
}
