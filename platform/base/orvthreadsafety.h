// Locks that the compiler checks: clang's thread-safety attributes behind
// macros (empty for other compilers), and a mutex and a scoped locker that
// carry them.
//
//   class Registry {
//       OrvMutex m_mutex;
//       OrvHash<OrvString, int> m_ids ORV_GUARDED_BY(m_mutex);
//       void addLocked(const OrvString &id) ORV_REQUIRES(m_mutex);
//   public:
//       void add(const OrvString &id) ORV_EXCLUDES(m_mutex)
//       {
//           OrvMutexLocker lock(m_mutex);
//           addLocked(id);
//       }
//   };
//
// Built by clang with -Wthread-safety, reading m_ids without the lock, or
// calling add() with it held, is a compile-time warning.
//
// Thread safety: OrvMutex is a plain (non-recursive) mutex; a locker is
// used by the thread that made it.
#pragma once

#include <mutex>

/// Expands to a clang attribute; to nothing for other compilers.
#if defined(__clang__)
#define ORV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORV_THREAD_ANNOTATION(x)
#endif

/// A type whose objects are locks.
#define ORV_CAPABILITY(name) ORV_THREAD_ANNOTATION(capability(name))
/// A type whose objects hold a lock for their lifetime.
#define ORV_SCOPED_CAPABILITY ORV_THREAD_ANNOTATION(scoped_lockable)
/// A member read or written only with the lock held.
#define ORV_GUARDED_BY(lock) ORV_THREAD_ANNOTATION(guarded_by(lock))
/// A pointer member whose target is read or written only with the lock held.
#define ORV_PT_GUARDED_BY(lock) ORV_THREAD_ANNOTATION(pt_guarded_by(lock))
/// A function called only with the locks held.
#define ORV_REQUIRES(...) ORV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A function called only without the locks held (it takes them).
#define ORV_EXCLUDES(...) ORV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// A function that takes the locks and returns with them held.
#define ORV_ACQUIRE(...) ORV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// A function that releases locks held by its caller.
#define ORV_RELEASE(...) ORV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// A function that tells the analysis that the lock is held (when it was
/// taken through another expression naming the same lock).
#define ORV_ASSERT_CAPABILITY(lock) ORV_THREAD_ANNOTATION(assert_capability(lock))
/// A function that returns a reference to the given lock.
#define ORV_RETURN_CAPABILITY(lock) ORV_THREAD_ANNOTATION(lock_returned(lock))
/// A function the analysis does not check (say why where it is used).
#define ORV_NO_THREAD_SAFETY_ANALYSIS ORV_THREAD_ANNOTATION(no_thread_safety_analysis)

/// A non-recursive mutex that the thread-safety analysis knows as a lock.
class ORV_CAPABILITY("mutex") OrvMutex
{
public:
    OrvMutex() = default;
    OrvMutex(const OrvMutex &) = delete;
    OrvMutex &operator=(const OrvMutex &) = delete;

    /// Blocks until the calling thread holds the mutex.
    void lock() ORV_ACQUIRE() { m_mutex.lock(); }
    /// Releases the mutex, held by the calling thread.
    void unlock() ORV_RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

/// Holds an OrvMutex from construction to destruction; unlock() and lock()
/// release and take it again in between (for a condition variable's wait,
/// which uses it as its lock).
class ORV_SCOPED_CAPABILITY OrvMutexLocker
{
public:
    /// Takes `mutex`.
    explicit OrvMutexLocker(OrvMutex &mutex) ORV_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    /// Releases the mutex if it is held.
    ~OrvMutexLocker() ORV_RELEASE()
    {
        if (m_locked)
            m_mutex.unlock();
    }
    OrvMutexLocker(const OrvMutexLocker &) = delete;
    OrvMutexLocker &operator=(const OrvMutexLocker &) = delete;

    /// Releases the mutex before the end of the scope.
    void unlock() ORV_RELEASE()
    {
        m_mutex.unlock();
        m_locked = false;
    }
    /// Takes the mutex again after unlock().
    void lock() ORV_ACQUIRE()
    {
        m_mutex.lock();
        m_locked = true;
    }

private:
    OrvMutex &m_mutex;
    bool m_locked = true;
};
