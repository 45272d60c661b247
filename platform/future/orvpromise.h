/// \file
/// OrvPromise<T>: the writing end of a future (orvfuture.h).
///
///   OrvPromise<int> promise;
///   OrvFuture<int> future = promise.future();
///   promise.start();
///   promise.addResult(7);
///   promise.finish();   // continuations of `future` run here, on this thread
///
/// addResults() reports several results at once; each of them is marked as
/// reported in a list (also when the list holds a single value), which
/// readers of the result store can tell apart. Results are refused once the
/// promise is cancelled or finished. cancel() and setException() mark the
/// state cancelled; the end still comes with finish(). A promise destroyed
/// before it finished cancels and finishes its state, so no future waits for
/// it forever.
///
/// Move-only: exactly one writer per state.
///
/// Thread safety: a promise is used by one thread at a time (usually the
/// worker); the state it writes is shared safely with futures on other threads.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/future/orvfutureinterface.h"

#include <type_traits>

template<typename T>
class OrvFuture;

namespace OrvPrivate {
// Stands in for the value type of a future or promise of void, so that the
// value-taking members can be declared (and constrained away).
struct NoFutureValue
{
};
template<typename T>
using FutureValue = std::conditional_t<std::is_void_v<T>, NoFutureValue, T>;

template<typename T>
void deleteFutureResult(void *value)
{
    delete static_cast<T *>(value);
}
} // namespace OrvPrivate

/// The side of a future that reports: start, results, finish or cancel. Move-only; its future() can be copied freely.
template<typename T>
class OrvPromise
{
public:
    /// The type of a result.
    using ValueType = OrvPrivate::FutureValue<T>;

    OrvPromise() : d(std::make_shared<OrvFutureInterfaceBase>()) {}
    /// Moves the promise; the moved-from one reports nothing.
    ///@{
    OrvPromise(OrvPromise &&other) noexcept = default;
    OrvPromise &operator=(OrvPromise &&other) noexcept
    {
        if (this != &other) {
            abandon();
            d = std::move(other.d);
        }
        return *this;
    }
    ///@}
    ~OrvPromise() { abandon(); }
    ORV_DISABLE_COPY(OrvPromise)

    /// A future on this promise's state; defined in orvfuture.h.
    OrvFuture<T> future() const;

    /// Reports the start, or a result.
    ///@{
    bool start() { return d && d->reportStarted(); }
    bool addResult(const ValueType &value) requires(!std::is_void_v<T>) { return report(new T(value), false); }
    ///@}
    /// Reports a result.
    bool addResult(ValueType &&value) requires(!std::is_void_v<T>) { return report(new T(std::move(value)), false); }
    /// Reports all values at once, each marked as reported in a list.
    bool addResults(const OrvList<ValueType> &values) requires(!std::is_void_v<T>)
    {
        if (!d || values.empty())
            return false;
        std::vector<void *> copies;
        copies.reserve(values.size());
        for (const T &value : values)
            copies.push_back(new T(value));
        return d->reportResults(copies.data(), int(copies.size()), &OrvPrivate::deleteFutureResult<T>, true);
    }
    /// Reports the end, or a cancellation; false if the computation had already ended.
    ///@{
    bool finish() { return d && d->reportFinished(); }
    bool cancel() { return d && d->reportCanceled(); }
    ///@}
    /// A failure: the state counts as cancelled and keeps the exception.
    bool setException(std::exception_ptr exception) { return d && d->reportException(std::move(exception)); }
    /// Cancellation asked by a future (OrvFuture::cancel) or by this promise;
    /// a worker may check it to stop early.
    bool isCanceled() const { return d && d->isCanceled(); }
    /// Whether the end was reported.
    bool isFinished() const { return d && d->isFinished(); }

private:
    bool report(T *value, bool inList)
    {
        void *item = value;
        if (!d) {
            delete value;
            return false;
        }
        return d->reportResults(&item, 1, &OrvPrivate::deleteFutureResult<T>, inList);
    }
    void abandon()
    {
        if (d && !d->isFinished()) {
            d->reportStarted();
            d->reportCanceled();
            d->reportFinished();
        }
    }

    std::shared_ptr<OrvFutureInterfaceBase> d;
};

#include "platform/future/orvfuture.h"
