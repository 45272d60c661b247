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

OrvBasicTimer::~OrvBasicTimer() { stop(); }

void OrvBasicTimer::start(int msec, OrvObject *receiver) { start(std::chrono::milliseconds(msec), receiver); }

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

bool OrvBasicTimer::isActive() const { return m_run && m_run->active.load(); }

int OrvBasicTimer::timerId() const { return isActive() ? m_run->id : 0; }

// ---------------------------------------------------------------------------
// OrvTimer

#include "platform/object/orvreflect.h"

ORV_REFLECT(OrvTimer)
    .signal<&OrvTimer::timeout>()
    .slot<orvOverload<>(&OrvTimer::start)>()
    .slot<orvOverload<int>(&OrvTimer::start)>({"msec"})
    .slot<&OrvTimer::stop>()
    .property<&OrvTimer::interval, orvOverload<int>(&OrvTimer::setInterval)>()
    .property<&OrvTimer::isSingleShot, &OrvTimer::setSingleShot>("singleShot")
    .property<&OrvTimer::isActive>("active");

void OrvTimer::timeout() { orvEmit(this, &OrvTimer::timeout); }

OrvTimer::OrvTimer(OrvObject *parent) : OrvObject(parent) {}

OrvTimer::~OrvTimer() = default;

int OrvTimer::interval() const { return m_interval; }

void OrvTimer::setInterval(int msec)
{
    if (msec < 0) {
        orvWarning() << OrvTimerWarnings::NegativeTimerInterval;
        return;
    }
    m_interval = msec;
    if (m_timer.isActive())
        m_timer.start(m_interval, this);
}

bool OrvTimer::isSingleShot() const { return m_singleShot; }

void OrvTimer::setSingleShot(bool singleShot) { m_singleShot = singleShot; }

bool OrvTimer::isActive() const { return m_timer.isActive(); }

int OrvTimer::timerId() const { return m_timer.timerId(); }

void OrvTimer::start() { m_timer.start(m_interval, this); }

void OrvTimer::start(int msec)
{
    if (msec < 0) {
        orvWarning() << OrvTimerWarnings::NegativeTimerInterval;
        return;
    }
    m_interval = msec;
    start();
}

void OrvTimer::stop() { m_timer.stop(); }

void OrvTimer::timerEvent(OrvTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        OrvObject::timerEvent(event);
        return;
    }
    if (m_singleShot)
        m_timer.stop();
    timeout();
}

// ---------------------------------------------------------------------------
// Single shots

namespace {

// One pending single shot: an object of the context's thread, so that its
// timer waits there and the context's destruction can end it.
class SingleShot final : public OrvObject
{
public:
    SingleShot(std::chrono::milliseconds interval, const OrvObject *context,
               std::unique_ptr<OrvPrivate::TimerCallback> callback)
        : m_interval(interval), m_context(const_cast<OrvObject *>(context)), m_callback(std::move(callback))
    {
    }

    // On the context's thread.
    void begin() { m_timer.start(m_interval, this); }

    bool event(OrvEvent *event) override
    {
        if (event->type() != OrvEvent::Timer || static_cast<OrvTimerEvent *>(event)->timerId() != m_timer.timerId())
            return OrvObject::event(event);
        m_timer.stop();
        // Ours to delete: nothing else holds this object, and the timer
        // touches nothing after delivering.
        const std::unique_ptr<SingleShot> self(this);
        if (m_context)
            m_callback->call();
        return true;
    }

private:
    const std::chrono::milliseconds m_interval;
    const OrvPointer<OrvObject> m_context;
    std::unique_ptr<OrvPrivate::TimerCallback> m_callback;
    OrvBasicTimer m_timer;
};

} // namespace

void OrvPrivate::startSingleShot(std::chrono::milliseconds interval, const OrvObject *context,
                                 std::unique_ptr<TimerCallback> callback)
{
    if (interval.count() < 0) {
        orvWarning() << OrvTimerWarnings::SingleShotNegativeInterval;
        return;
    }
    if (!context) {
        orvWarning() << OrvTimerWarnings::SingleShotNoContext;
        return;
    }
    auto *shot = new SingleShot(interval, context, std::move(callback));
    OrvThread *thread = context->thread();
    // Gone with the context: its callable is released then, not at expiry.
    OrvObject::connect(context, &OrvObject::destroyed, shot, [shot] { shot->deleteLater(); });
    if (!thread || thread->isCurrentThread()) {
        shot->begin();
        return;
    }
    shot->moveToThread(thread);
    OrvMetaObject::invokeMethod(
        shot, [shot] { shot->begin(); }, Orv::QueuedConnection);
}
