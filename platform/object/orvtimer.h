/// \file
/// Timers: OrvTimer, an object with a timeout signal, and OrvTimer::singleShot
/// for a callable run once later; OrvBasicTimer, the timer underneath, which
/// delivers OrvTimerEvents to a receiver.
///
///   OrvTimer::singleShot(500, &window, [&] { window.hideHint(); });
///
///   OrvTimer poll;                       // repeats every interval until stopped
///   poll.callOnTimeout(&monitor, &Monitor::sample);
///   poll.start(1000);
///
/// Everything runs on the thread of the object it belongs to: a single shot's
/// callable on its context's thread, a timer's timeout on the timer's thread
/// (and connected callables as connections go). A single shot whose context
/// is destroyed first never runs, and its callable is released; a timer stops
/// when it is destroyed, and a callOnTimeout connection ends with its context.
///
/// ---------------------------------------------------------------------------
/// OrvBasicTimer
///
///   class Poller : public OrvObject {
///       OrvBasicTimer m_timer;
///       void begin() { m_timer.start(100, this); }
///       void timerEvent(OrvTimerEvent *e) override {
///           if (e->timerId() == m_timer.timerId()) poll(); else OrvObject::timerEvent(e);
///       }
///   };
///
/// Each expiry calls receiver->event() with an OrvTimerEvent carrying
/// timerId(), on the receiver's thread (the timer waits on that thread's
/// io_context), and the timer repeats every interval until stopped. Starting
/// an active timer restarts it: the next expiry is one interval from the
/// restart, and no expiry of the earlier run is delivered afterwards. A
/// zero-millisecond timer expires when control next returns to the event
/// loop, never inside start(), and again on every later pass while active;
/// stop it in the handler for a one-shot. A receiver that is destroyed while
/// the timer is active is never called; the timer then counts as inactive.
/// stop() and start() may be called from within the timer's own handler.
///
/// Thread safety: a timer object is used by one thread at a time, and that
/// should be the receiver's thread. start() and stop() from another thread
/// log a warning and still take effect safely (waiting and cancelling happen
/// on the receiver's thread), but an expiry already being delivered there may
/// still arrive. The receiver must not be moved to another thread while the
/// timer is active; restart it after moving.
#pragma once

#include "platform/base/orvglobal.h"
#include "platform/object/orvobject.h"

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

struct OrvTimerRun;

/// A timer without an object of its own: posts a timer event to a receiver at each expiry.
class OrvBasicTimer
{
public:
    OrvBasicTimer();
    // Stops the timer.
    ~OrvBasicTimer();
    ORV_DISABLE_COPY_MOVE(OrvBasicTimer)

    /// Starts (or restarts) the timer with a period of `msec` milliseconds
    /// for `receiver`. A negative period or a null receiver is refused with a
    /// warning and leaves the timer as it was.
    void start(int msec, OrvObject *receiver);
    /// Starts, or restarts, the timer for `receiver`.
    void start(std::chrono::milliseconds interval, OrvObject *receiver);
    /// Stops the timer; no further expiry is delivered. Harmless when inactive.
    void stop();
    /// Whether the timer runs.
    bool isActive() const;
    /// Positive while active, unique among the timers active in the process;
    /// each start() gives a new id. 0 when inactive.
    int timerId() const;

private:
    std::shared_ptr<OrvTimerRun> m_run; // the current run; null when stopped
};

// ---------------------------------------------------------------------------
// OrvTimer
//
// A timer object: start() it and it emits timeout() every interval() until
// stop(), or once when isSingleShot(). Starting an active timer restarts it.
// An interval of 0 times out whenever control returns to the event loop.
//
// Thread safety: an OrvTimer belongs to its thread like every object; use it
// there. singleShot() may be called from any thread.

namespace OrvPrivate {

// A callable of a single shot, type-erased; move-only callables are welcome.
class TimerCallback
{
public:
    virtual ~TimerCallback() = default;
    virtual void call() = 0;
};
template<typename F>
class TypedTimerCallback final : public TimerCallback
{
public:
    template<typename G>
    explicit TypedTimerCallback(G &&function) : m_function(std::forward<G>(function))
    {
    }
    void call() override { m_function(); }

private:
    F m_function;
};

void startSingleShot(std::chrono::milliseconds interval, const OrvObject *context,
                     std::unique_ptr<TimerCallback> callback);

} // namespace OrvPrivate

/// A timer object: emits timeout() at each interval, or once.
class OrvTimer : public OrvObject
{
    ORV_OBJECT(OrvTimer, OrvObject)

public:
    /// A stopped timer, owned by `parent`.
    explicit OrvTimer(OrvObject *parent = nullptr);
    ~OrvTimer() override;

    /// Milliseconds between timeouts; 0 by default. A negative interval is
    /// refused with a warning. Changing it restarts an active timer.
    int interval() const;
    /// The interval in milliseconds.
    ///@{
    std::chrono::milliseconds intervalAsDuration() const { return std::chrono::milliseconds(interval()); }
    void setInterval(int msec);
    void setInterval(std::chrono::milliseconds interval) { setInterval(int(interval.count())); }
    ///@}

    /// Whether the timer stops after its first expiry.
    ///@{
    bool isSingleShot() const;
    void setSingleShot(bool singleShot);
    ///@}

    /// Whether the timer runs.
    bool isActive() const;
    /// The id of the current run; 0 when inactive.
    int timerId() const;

    /// Slots.
    void start();
    /// Starts the timer (with an interval, or the one set), or stops it.
    ///@{
    void start(int msec);
    void start(std::chrono::milliseconds interval) { start(int(interval.count())); }
    void stop();
    ///@}

    /// Signal.
    void timeout();

    /// Calls `function` at every timeout, in the thread of `context`; the
    /// connection ends when the context is destroyed.
    template<typename F>
    requires(!std::is_member_function_pointer_v<std::decay_t<F>>) OrvMetaObject::Connection
        callOnTimeout(const OrvObject *context, F &&function, OrvConnectionType type = Orv::AutoConnection)
    {
        return OrvObject::connect(this, &OrvTimer::timeout, context, std::forward<F>(function), type);
    }
    /// The same with the timer as context.
    template<typename F>
    requires(!std::is_member_function_pointer_v<std::decay_t<F>> && !std::is_convertible_v<F, const OrvObject *>)
        OrvMetaObject::Connection callOnTimeout(F &&function)
    {
        return callOnTimeout(this, std::forward<F>(function), Orv::DirectConnection);
    }
    /// Calls the member function `slot` of `receiver` at every timeout.
    template<typename Slot>
    requires std::is_member_function_pointer_v<Slot> OrvMetaObject::Connection callOnTimeout(
        const typename OrvPrivate::CallableTraits<Slot>::Class *receiver, Slot slot,
        OrvConnectionType type = Orv::AutoConnection)
    {
        return OrvObject::connect(this, &OrvTimer::timeout, receiver, slot, type);
    }

    /// Runs `function` once, `msec` milliseconds from now, in the thread of
    /// `context`; never when the context is destroyed first. A null context or
    /// a negative interval is refused with a warning.
    template<typename F>
    requires(!std::is_member_function_pointer_v<std::decay_t<F>>) static void singleShot(int msec,
                                                                                         const OrvObject *context,
                                                                                         F &&function)
    {
        singleShot(std::chrono::milliseconds(msec), context, std::forward<F>(function));
    }
    /// Calls `function` once, in `context`'s thread, after `interval`.
    template<typename F>
    requires(!std::is_member_function_pointer_v<std::decay_t<F>>) static void singleShot(
        std::chrono::milliseconds interval, const OrvObject *context, F &&function)
    {
        static_assert(std::is_invocable_v<std::decay_t<F> &>,
                      "OrvTimer::singleShot: the callable must take no arguments");
        OrvPrivate::startSingleShot(
            interval, context,
            std::make_unique<OrvPrivate::TypedTimerCallback<std::decay_t<F>>>(std::forward<F>(function)));
    }
    /// Calls the member function `slot` (without parameters) of `receiver` once.
    template<typename Slot>
    requires std::is_member_function_pointer_v<Slot>
    static void singleShot(int msec, typename OrvPrivate::CallableTraits<Slot>::Class *receiver, Slot slot)
    {
        singleShot(std::chrono::milliseconds(msec), receiver, slot);
    }
    /// Calls `slot` of `receiver` once after `interval`.
    template<typename Slot>
    requires std::is_member_function_pointer_v<Slot>
    static void singleShot(std::chrono::milliseconds interval,
                           typename OrvPrivate::CallableTraits<Slot>::Class *receiver, Slot slot)
    {
        using Traits = OrvPrivate::CallableTraits<Slot>;
        static_assert(Traits::arity == 0, "OrvTimer::singleShot: the slot must take no arguments");
        singleShot(interval, receiver, [receiver, slot] { Traits::call(slot, receiver); });
    }

protected:
    /// Emits timeout() at each expiry of the timer.
    void timerEvent(OrvTimerEvent *event) override;

private:
    OrvBasicTimer m_timer;
    int m_interval = 0;
    bool m_singleShot = false;
};
