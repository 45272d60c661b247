/// \file
/// OrvFuture<T>: the reading end of an asynchronous result (orvpromise.h is
/// the writing end). Every copy of a future, and the OrvFuture<void> made
/// from it, shares one state (orvfutureinterface.h).
///
///   OrvFuture<int> f = orvRun([] { return 6 * 7; });
///   OrvFuture<OrvString> g = f.then(OrvLaunch::Sync, [](int n) { return OrvString::number(n); });
///   g.onCanceled([] { orvWarning() << "no answer"; });
///
/// then(OrvLaunch::Sync, f): runs f on the thread that finishes this future,
/// or at once on the calling thread when it has finished already. f takes the
/// future, the value (result()) or nothing. The returned future (OrvFuture<R>
/// of f's result, OrvFuture<void> for void) finishes when f has run; when this
/// future finishes cancelled, f does not run and the returned future is
/// started, cancelled and finished.
///
/// onCanceled(f): runs f (no arguments) when this future finishes cancelled.
/// The returned future of the same type finishes with f's result then (with
/// no result when f returns nothing), and otherwise with copies of this
/// future's results, as it was reported.
///
/// A default-constructed future is started, finished and cancelled.
///
/// Futures in variants: orvRegisterFutureMetaType<T>() registers OrvFuture<T>
/// under "OrvFuture<" + the name of T's metatype + ">" and a conversion to
/// OrvFuture<void> that shares the state. For a T without metatype the name
/// holds T's C++ name; such a future still converts to OrvFuture<void>, so
/// whoever waits for it learns when it finishes, though its results cannot be
/// read through a metatype. ORV_REFLECT registers the futures its members
/// return or take, so a host rarely needs to call it. OrvFuture<void> itself is registered
/// under "OrvFuture<void>" when the library loads. An OrvFuture<void> obtained
/// from an OrvFuture<T> reads T's results as untyped pointers
/// (resultStoreBase(), under mutex()); copy them through T's metatype.
///
/// Thread safety: a future object is a value (one thread at a time); the state
/// it shares is thread-safe, so copies may be used from any thread.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/future/orvfutureinterface.h"
#include "platform/values/orvmetatype.h"
#include "platform/future/orvpromise.h"

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

/// How a continuation is launched. Sync: on the thread that finishes the future.
enum class OrvLaunch { Sync };

template<typename T>
class OrvFuture;

namespace OrvPrivate {

// Calls a continuation with what it takes: the future, its value, or nothing.
template<typename T, typename Fn>
decltype(auto) invokeContinuation(Fn &fn, const OrvFuture<T> &source)
{
    if constexpr (std::is_invocable_v<Fn &, const OrvFuture<T> &>) {
        return fn(source);
    } else if constexpr (!std::is_void_v<T>) {
        if constexpr (std::is_invocable_v<Fn &, const T &>) {
            return fn(source.result());
        } else {
            static_assert(std::is_invocable_v<Fn &>, "a continuation takes the future, its value or nothing");
            return fn();
        }
    } else {
        static_assert(std::is_invocable_v<Fn &>, "a continuation of OrvFuture<void> takes the future or nothing");
        return fn();
    }
}

template<typename T, typename Fn>
using ContinuationResult =
    std::decay_t<decltype(invokeContinuation<T>(std::declval<Fn &>(), std::declval<const OrvFuture<T> &>()))>;

// A state that is started, finished and cancelled.
std::shared_ptr<OrvFutureInterfaceBase> makeCanceledFutureState();

OrvMetaType registerVoidFutureMetaType();
// The C++ name of a type, demangled.
std::string cxxTypeName(const std::type_info &type);
void registerFutureConversionToVoid(int fromTypeId, bool (*convert)(const void *from, void *to));

} // namespace OrvPrivate

/// The result of an asynchronous computation: values of type `T` (none for void), and whether it started, finished or was canceled. Copies share one state.
template<typename T>
class OrvFuture
{
public:
    /// The type of a result.
    using ValueType = OrvPrivate::FutureValue<T>;

    OrvFuture() : d(OrvPrivate::makeCanceledFutureState()) {}
    /// A future over an existing state (a promise's).
    explicit OrvFuture(std::shared_ptr<OrvFutureInterfaceBase> state)
        : d(state ? std::move(state) : OrvPrivate::makeCanceledFutureState())
    {
    }
    /// Any future converts to OrvFuture<void>, sharing its state.
    template<typename U>
    requires(std::is_void_v<T> && !std::is_void_v<U>) OrvFuture(const OrvFuture<U> &other) : d(other.d) {}

    /// Where the computation is.
    ///@{
    bool isStarted() const { return d->isStarted(); }
    bool isFinished() const { return d->isFinished(); }
    bool isCanceled() const { return d->isCanceled(); }
    ///@}
    /// Asks the promise to stop; the future finishes when the promise says so.
    void cancel() const { d->reportCanceled(); }
    /// Blocks until the computation has finished or was canceled.
    void waitForFinished() const { d->waitForFinished(); }

    /// How many results were reported.
    int resultCount() const { return d->resultCount(); }
    /// The first result, waiting for it; a default value when the future
    /// finished without one.
    ValueType result() const requires(!std::is_void_v<T>) { return resultAt(0); }
    /// The result at `index`, waiting until it is there.
    ValueType resultAt(int index) const requires(!std::is_void_v<T>)
    {
        d->waitForResult(index);
        std::lock_guard lock(d->mutex());
        const void *value = d->resultStoreBase().resultPointer(index);
        return value ? *static_cast<const T *>(value) : T();
    }
    /// All results, after waiting for the end.
    OrvList<ValueType> results() const requires(!std::is_void_v<T>)
    {
        d->waitForFinished();
        std::lock_guard lock(d->mutex());
        const OrvResultStoreBase &store = d->resultStoreBase();
        OrvList<T> all;
        all.reserve(size_t(store.count()));
        for (int i = 0; i < store.count(); ++i)
            all.push_back(*static_cast<const T *>(store.resultPointer(i)));
        return all;
    }

    /// The shared state, for readers of the untyped result store.
    std::mutex &mutex() const { return d->mutex(); }
    const OrvResultStoreBase &resultStoreBase() const { return d->resultStoreBase(); } ///< hold mutex()
    /// The shared state behind the future.
    const std::shared_ptr<OrvFutureInterfaceBase> &futureInterface() const { return d; }

    /// Runs `function` with this future when it has finished, in the way `launch` says, and gives the future of its result.
    template<typename F>
    auto then(OrvLaunch launch, F &&function) const;
    /// Runs `function` with this future when it has finished, on the thread that finished it.
    template<typename F>
    auto then(F &&function) const
    {
        return then(OrvLaunch::Sync, std::forward<F>(function));
    }
    /// Runs `function` when the computation is canceled.
    template<typename F>
    OrvFuture<T> onCanceled(F &&function) const;

    friend bool operator==(const OrvFuture &a, const OrvFuture &b) { return a.d == b.d; }

private:
    template<typename>
    friend class OrvFuture;
    std::shared_ptr<OrvFutureInterfaceBase> d;
};

template<typename T>
OrvFuture<T> OrvPromise<T>::future() const
{
    return OrvFuture<T>(d);
}

template<typename T>
template<typename F>
auto OrvFuture<T>::then(OrvLaunch, F &&function) const
{
    using Fn = std::decay_t<F>;
    using R = OrvPrivate::ContinuationResult<T, Fn>;
    OrvPromise<R> promise;
    OrvFuture<R> next = promise.future();
    d->addContinuation(
        [promise = std::move(promise), fn = Fn(std::forward<F>(function))](OrvFutureInterfaceBase &state) mutable {
            promise.start();
            if (!state.isCanceled()) {
                const OrvFuture<T> source(state.shared_from_this());
                if constexpr (std::is_void_v<R>)
                    OrvPrivate::invokeContinuation<T>(fn, source);
                else
                    promise.addResult(OrvPrivate::invokeContinuation<T>(fn, source));
            } else {
                promise.cancel();
            }
            promise.finish();
        });
    return next;
}

template<typename T>
template<typename F>
OrvFuture<T> OrvFuture<T>::onCanceled(F &&function) const
{
    using Fn = std::decay_t<F>;
    using R = std::invoke_result_t<Fn &>;
    static_assert(std::is_void_v<R> || std::is_void_v<T> || std::is_convertible_v<R, T>,
                  "an onCanceled handler returns nothing or a value of the future's type");
    OrvPromise<T> promise;
    OrvFuture<T> next = promise.future();
    d->addContinuation([promise = std::move(promise),
                        fn = Fn(std::forward<F>(function))](OrvFutureInterfaceBase &state) mutable {
        promise.start();
        if (state.isCanceled()) {
            if constexpr (!std::is_void_v<R> && !std::is_void_v<T>)
                promise.addResult(static_cast<T>(fn()));
            else
                fn();
        } else if constexpr (!std::is_void_v<T>) {
            // Pass the results on, keeping the in-list marks.
            OrvList<std::pair<T, bool>> copies;
            {
                std::lock_guard lock(state.mutex());
                const OrvResultStoreBase &store = state.resultStoreBase();
                for (int i = 0; i < store.count(); ++i)
                    copies.emplace_back(*static_cast<const T *>(store.resultPointer(i)), store.resultReportedInList(i));
            }
            for (size_t i = 0; i < copies.size();) {
                if (!copies[i].second) {
                    promise.addResult(std::move(copies[i].first));
                    ++i;
                    continue;
                }
                OrvList<T> list;
                for (; i < copies.size() && copies[i].second; ++i)
                    list.push_back(std::move(copies[i].first));
                promise.addResults(list);
            }
        }
        promise.finish();
    });
    return next;
}

// ---------------------------------------------------------------------------
// Ready-made futures

/// A future that has finished with `value`.
template<typename T>
OrvFuture<std::decay_t<T>> orvMakeReadyFuture(T &&value)
{
    OrvPromise<std::decay_t<T>> promise;
    promise.start();
    promise.addResult(std::forward<T>(value));
    promise.finish();
    return promise.future();
}

/// A void future that has finished.
inline OrvFuture<void> orvMakeReadyVoidFuture()
{
    OrvPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

/// A future that was canceled.
template<typename T = void>
OrvFuture<T> orvMakeCanceledFuture()
{
    return OrvFuture<T>();
}

// ---------------------------------------------------------------------------
// Metatypes

/// Registers OrvFuture<T> (see the header comment) and returns its metatype;
/// calling it again is harmless.
template<typename T>
OrvMetaType orvRegisterFutureMetaType()
{
    if constexpr (std::is_void_v<T>) {
        return OrvPrivate::registerVoidFutureMetaType();
    } else {
        OrvPrivate::registerVoidFutureMetaType();
        const OrvMetaType valueType = OrvMetaType::fromType<T>();
        const std::string name = std::string("OrvFuture<")
                                 + (valueType.isValid() ? std::string(valueType.name())
                                                        : OrvPrivate::cxxTypeName(typeid(T)))
                                 + ">";
        const OrvMetaType type = orvRegisterMetaType<OrvFuture<T>>(name.c_str());
        // Two C++ types of one name (in different anonymous namespaces): the
        // name stays the first one's.
        if (type.iface()->typeInfo && *type.iface()->typeInfo != typeid(OrvFuture<T>))
            return OrvMetaType();
        OrvPrivate::registerFutureConversionToVoid(type.id(), [](const void *from, void *to) {
            *static_cast<OrvFuture<void> *>(to) = *static_cast<const OrvFuture<T> *>(from);
            return true;
        });
        return type;
    }
}
