// OrvBasicTimer: a repeating timer that delivers OrvTimerEvents to an object.
//
//   class Poller : public OrvObject {
//       OrvBasicTimer m_timer;
//       void begin() { m_timer.start(100, this); }
//       void timerEvent(OrvTimerEvent *e) override {
//           if (e->timerId() == m_timer.timerId()) poll(); else OrvObject::timerEvent(e);
//       }
//   };
//
// Each expiry calls receiver->event() with an OrvTimerEvent carrying
// timerId(), on the receiver's thread (the timer waits on that thread's
// io_context), and the timer repeats every interval until stopped. Starting
// an active timer restarts it: the next expiry is one interval from the
// restart, and no expiry of the earlier run is delivered afterwards. A
// zero-millisecond timer expires when control next returns to the event
// loop, never inside start(), and again on every later pass while active;
// stop it in the handler for a one-shot. A receiver that is destroyed while
// the timer is active is never called; the timer then counts as inactive.
// stop() and start() may be called from within the timer's own handler.
//
// Thread safety: a timer object is used by one thread at a time, and that
// should be the receiver's thread. start() and stop() from another thread
// log a warning and still take effect safely (waiting and cancelling happen
// on the receiver's thread), but an expiry already being delivered there may
// still arrive. The receiver must not be moved to another thread while the
// timer is active; restart it after moving.
#pragma once

#include "platform/base/orvglobal.h"

#include <chrono>
#include <memory>

class OrvObject;
struct OrvTimerRun;

class OrvBasicTimer
{
public:
    OrvBasicTimer();
    // Stops the timer.
    ~OrvBasicTimer();
    ORV_DISABLE_COPY_MOVE(OrvBasicTimer)

    // Starts (or restarts) the timer with a period of `msec` milliseconds
    // for `receiver`. A negative period or a null receiver is refused with a
    // warning and leaves the timer as it was.
    void start(int msec, OrvObject *receiver);
    void start(std::chrono::milliseconds interval, OrvObject *receiver);
    // Stops the timer; no further expiry is delivered. Harmless when inactive.
    void stop();
    bool isActive() const;
    // Positive while active, unique among the timers active in the process;
    // each start() gives a new id. 0 when inactive.
    int timerId() const;

private:
    std::shared_ptr<OrvTimerRun> m_run; // the current run; null when stopped
};
