/// \file
/// OrvFutureInterfaceBase: the state that an OrvPromise and its OrvFutures
/// share, without the value type.
///
/// It holds the started, finished and cancelled flags, the result store, the
/// continuations waiting for the end, and the mutex that guards all of it.
/// Results are kept as `const void *` to values of the promise's type T; an
/// OrvFuture<void> made from an OrvFuture<T> sees them that way and copies a
/// result through T's metatype (OrvVariant(metaType, resultPointer(0))).
///
/// Reading the store directly:
///
///   std::lock_guard lock(future.mutex());
///   const OrvResultStoreBase &store = future.resultStoreBase();
///   if (store.hasResult(0) && !store.resultReportedInList(0)) use(store.resultPointer(0));
///
/// Continuations are owned by the state until they have run (once, on the
/// thread that finishes the state, or at once on the thread that adds one to
/// a finished state) or until the state is destroyed unrun.
///
/// Thread safety: fully thread-safe; the promise may work on one thread while
/// futures are read and waited on from others. resultStoreBase() is the one
/// accessor that needs mutex() held by the caller.
#pragma once

#include "platform/base/orvglobal.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

/// Results by index (0, 1, ...), each remembering whether it was reported as
/// part of a list of results reported at once. Not locked: hold the state's mutex.
class OrvResultStoreBase
{
public:
    /// Destroys a stored result.
    using Deleter = void (*)(void *value);

    OrvResultStoreBase() = default;
    ~OrvResultStoreBase() { clear(); }
    ORV_DISABLE_COPY_MOVE(OrvResultStoreBase)

    /// How many results are stored, and whether there is one at `index`.
    ///@{
    int count() const { return int(m_items.size()); }
    bool hasResult(int index) const { return index >= 0 && index < count(); }
    ///@}
    /// Null when there is no such result.
    const void *resultPointer(int index) const { return hasResult(index) ? m_items[size_t(index)].value : nullptr; }
    /// Whether the result at `index` was reported as part of a list.
    bool resultReportedInList(int index) const { return hasResult(index) && m_items[size_t(index)].reportedInList; }

    /// Takes ownership of `value`, freed with `deleter`.
    void addResult(void *value, Deleter deleter, bool reportedInList)
    {
        m_items.push_back({value, deleter, reportedInList});
    }
    /// Destroys every stored result.
    void clear();

private:
    struct Item
    {
        void *value;
        Deleter deleter;
        bool reportedInList;
    };
    std::vector<Item> m_items;
};

class OrvFutureInterfaceBase;

/// Something to run when a state finishes; receives the finished state.
class OrvFutureContinuation
{
public:
    virtual ~OrvFutureContinuation() = default;
    /// Runs the continuation with the state that finished.
    virtual void run(OrvFutureInterfaceBase &state) = 0;
};

/// The state a future and its promise share: results, progress, exception and continuations. Thread-safe.
class OrvFutureInterfaceBase : public std::enable_shared_from_this<OrvFutureInterfaceBase>
{
public:
    OrvFutureInterfaceBase() = default;
    // Drops continuations that never ran, without running them.
    ~OrvFutureInterfaceBase();
    ORV_DISABLE_COPY_MOVE(OrvFutureInterfaceBase)

    /// Where the computation is.
    ///@{
    bool isStarted() const;
    bool isFinished() const;
    bool isCanceled() const;
    ///@}
    /// True after reportException(); such a state counts as cancelled.
    bool hasException() const;
    /// The exception the computation ended with, if any.
    std::exception_ptr exception() const;

    /// Promise side. Each returns false when it changed nothing.
    bool reportStarted();
    /// Marks the state cancelled (unless finished); the end still comes with reportFinished().
    bool reportCanceled();
    /// Ends the computation with an exception; false if it had already finished.
    bool reportException(std::exception_ptr exception);
    /// Adds `count` results, taking ownership of each. Refused (and freed) once
    /// the state is cancelled or finished.
    bool reportResults(void *const *values, int count, OrvResultStoreBase::Deleter deleter, bool reportedInList);
    /// Sets finished, wakes waiters and runs the continuations on this thread.
    bool reportFinished();

    /// Reader side.
    std::mutex &mutex() const { return m_mutex; }
    const OrvResultStoreBase &resultStoreBase() const { return m_results; } ///< hold mutex()
    /// How many results were reported; waits until the computation has finished or was canceled.
    ///@{
    int resultCount() const;
    void waitForFinished() const;
    ///@}
    /// Waits until result `index` exists or the state has finished.
    void waitForResult(int index) const;

    /// Runs `continuation` when the state finishes, at once when it has.
    void addContinuation(std::unique_ptr<OrvFutureContinuation> continuation);
    /// Runs `function` with this state when the computation has finished (at once if it has).
    template<typename F>
    void addContinuation(F &&function);

private:
    enum Flag : unsigned { Started = 0x1, Finished = 0x2, Canceled = 0x4 };
    bool testFlag(Flag flag) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    unsigned m_flags = 0;
    std::exception_ptr m_exception;
    OrvResultStoreBase m_results;
    std::vector<std::unique_ptr<OrvFutureContinuation>> m_continuations;
};

template<typename F>
void OrvFutureInterfaceBase::addContinuation(F &&function)
{
    struct Continuation final : OrvFutureContinuation
    {
        explicit Continuation(F &&fn) : function(std::forward<F>(fn)) {}
        void run(OrvFutureInterfaceBase &state) override { function(state); }
        std::decay_t<F> function;
    };
    addContinuation(std::unique_ptr<OrvFutureContinuation>(new Continuation(std::forward<F>(function))));
}
