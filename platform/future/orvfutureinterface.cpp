/*
 * Carries results from one writer to its readers through a single locked state. The report
 * functions change flags and results under m_mutex and wake sleepers through m_changed; once
 * finished, a state refuses further reports. Finishing hands the stored continuations to the
 * finishing thread, which runs them unlocked, while one added later runs at once on the adding
 * thread.
 */
#include "platform/future/orvfutureinterface.h"

void OrvResultStoreBase::clear()
{
    for (Item &item : m_items) {
        if (item.deleter)
            item.deleter(item.value);
    }
    m_items.clear();
}

OrvFutureInterfaceBase::~OrvFutureInterfaceBase()
{
    // Unrun continuations die here; a promise they hold cancels and finishes
    // its own state on destruction, so their followers still hear of it.
    std::vector<std::unique_ptr<OrvFutureContinuation>> continuations;
    {
        std::lock_guard lock(m_mutex);
        continuations.swap(m_continuations);
    }
}

bool OrvFutureInterfaceBase::testFlag(Flag flag) const
{
    std::lock_guard lock(m_mutex);
    return (m_flags & flag) != 0;
}

bool OrvFutureInterfaceBase::isStarted() const { return testFlag(Started); }
bool OrvFutureInterfaceBase::isFinished() const { return testFlag(Finished); }
bool OrvFutureInterfaceBase::isCanceled() const { return testFlag(Canceled); }

bool OrvFutureInterfaceBase::hasException() const
{
    std::lock_guard lock(m_mutex);
    return m_exception != nullptr;
}

std::exception_ptr OrvFutureInterfaceBase::exception() const
{
    std::lock_guard lock(m_mutex);
    return m_exception;
}

bool OrvFutureInterfaceBase::reportStarted()
{
    std::lock_guard lock(m_mutex);
    if (m_flags & (Started | Finished))
        return false;
    m_flags |= Started;
    return true;
}

bool OrvFutureInterfaceBase::reportCanceled()
{
    std::lock_guard lock(m_mutex);
    if (m_flags & (Canceled | Finished))
        return false;
    m_flags |= Canceled;
    return true;
}

bool OrvFutureInterfaceBase::reportException(std::exception_ptr exception)
{
    std::lock_guard lock(m_mutex);
    if (m_flags & Finished)
        return false;
    // Nobody is woken here: the waits look for Finished or a result, and this sets neither. A
    // second exception reported before the end replaces the first.
    m_flags |= Canceled;
    m_exception = std::move(exception);
    return true;
}

bool OrvFutureInterfaceBase::reportResults(void *const *values, int count, OrvResultStoreBase::Deleter deleter,
                                           bool reportedInList)
{
    {
        std::lock_guard lock(m_mutex);
        if (!(m_flags & (Canceled | Finished))) {
            for (int i = 0; i < count; ++i)
                m_results.addResult(values[i], deleter, reportedInList);
            m_changed.notify_all();
            return count > 0;
        }
    }
    // Refused values were handed over all the same, so they are freed here, after the lock is
    // gone, because a value's destructor may run code that uses this state.
    for (int i = 0; i < count; ++i)
        deleter(values[i]);
    return false;
}

bool OrvFutureInterfaceBase::reportFinished()
{
    std::vector<std::unique_ptr<OrvFutureContinuation>> continuations;
    {
        std::lock_guard lock(m_mutex);
        if (m_flags & Finished)
            return false;
        // Started comes along so that a state finished without reportStarted() does not read as
        // finished but never started.
        m_flags |= Started | Finished;
        continuations.swap(m_continuations);
        m_changed.notify_all();
    }
    // Outside the lock: a continuation may read this state or add another one.
    for (auto &continuation : continuations) {
        continuation->run(*this);
        continuation.reset();
    }
    return true;
}

int OrvFutureInterfaceBase::resultCount() const
{
    std::lock_guard lock(m_mutex);
    return m_results.count();
}

void OrvFutureInterfaceBase::waitForFinished() const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return (m_flags & Finished) != 0; });
}

void OrvFutureInterfaceBase::waitForResult(int index) const
{
    std::unique_lock lock(m_mutex);
    // Finished ends the wait even without the result, so callers must check for it: waiting for
    // index 2 when one result was reported returns at the finish.
    m_changed.wait(lock, [&] { return (m_flags & Finished) != 0 || m_results.hasResult(index); });
}

void OrvFutureInterfaceBase::addContinuation(std::unique_ptr<OrvFutureContinuation> continuation)
{
    if (!continuation)
        return;
    {
        // Test and push share one lock with the swap in reportFinished(), so a continuation is
        // either taken along there or run below, never lost and never run twice.
        std::lock_guard lock(m_mutex);
        if (!(m_flags & Finished)) {
            m_continuations.push_back(std::move(continuation));
            return;
        }
    }
    continuation->run(*this);
}
