// Warning texts of the timers (tests compare against them).
//
// Thread safety: constants only.
#pragma once

namespace OrvTimerWarnings {
// Zero is a valid period; a value below it is refused, and a timer that is already active keeps
// its current run.
inline constexpr const char *NegativeInterval = "OrvBasicTimer::start: Timers cannot have negative intervals";
inline constexpr const char *NoReceiver = "OrvBasicTimer::start: Timers need a receiver";
// Goes with a call that is still carried out, unlike the two refusals above.
inline constexpr const char *StartFromOtherThread =
    "OrvBasicTimer::start: Called outside the receiver's thread; the timer is started there";
// The stop takes effect here too, though an expiry being delivered at that moment may still
// arrive.
inline constexpr const char *StopFromOtherThread =
    "OrvBasicTimer::stop: Called outside the timer's thread; the timer is stopped there";
inline constexpr const char *NegativeTimerInterval = "OrvTimer::setInterval: Timers cannot have negative intervals";
inline constexpr const char *SingleShotNegativeInterval = "OrvTimer::singleShot: Timers cannot have negative intervals";
inline constexpr const char *SingleShotNoContext = "OrvTimer::singleShot: A single shot needs a context object";
} // namespace OrvTimerWarnings
