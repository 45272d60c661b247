// Warning texts of OrvThread (tests compare against them). The private class
// itself lives in orvthread.cpp, so that this header stays light.
//
// Thread safety: constants only.
#pragma once

namespace OrvThreadWarnings {
inline constexpr const char *ExecFromOtherThread = "OrvThread::exec: Must be called from the thread itself";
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
