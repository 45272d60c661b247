/*
 * Checks futures and promises: how results are stored, when continuations run and on which thread,
 * how cancellation spreads, and how typed futures become OrvFuture<void>. A promise and its
 * futures share one state, so a test starts, fills and finishes the promise and then looks at the
 * futures, sometimes through an untyped view of the same results. Continuations made with then()
 * or onCanceled() give a new future with its own outcome. Where worker threads take part, the test
 * waits and joins before it reads plain variables that the worker wrote.
 */
#include "platform/future/orvfuture.h"
#include "platform/future/orvpromise.h"
#include "platform/values/orvvariant.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(Future, DefaultIsStartedFinishedAndCanceled)
{
    const OrvFuture<int> typed;
    const OrvFuture<void> untyped;
    // The typed default is converted to OrvFuture<void> so that all three pass through the same
    // checks; the conversion must keep the started, finished and cancelled marks.
    for (const OrvFuture<void> &f : {OrvFuture<void>(typed), untyped, orvMakeCanceledFuture()}) {
        EXPECT_TRUE(f.isStarted());
        EXPECT_TRUE(f.isFinished());
        EXPECT_TRUE(f.isCanceled());
    }
    EXPECT_EQ(typed.result(), 0) << "no result gives a default value without waiting";
}

TEST(Future, ReadyHelpers)
{
    const OrvFuture<int> ready = orvMakeReadyFuture(7);
    EXPECT_TRUE(ready.isFinished());
    EXPECT_FALSE(ready.isCanceled());
    EXPECT_EQ(ready.result(), 7);
    const OrvFuture<void> readyVoid = orvMakeReadyVoidFuture();
    EXPECT_TRUE(readyVoid.isFinished());
    EXPECT_FALSE(readyVoid.isCanceled());
    EXPECT_TRUE(orvMakeCanceledFuture<OrvString>().isCanceled());
}

TEST(Future, ResultsReportedOneByOneAndAsAList)
{
    struct Case
    {
        const char *what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing and get
        // the promise as an argument.
        void (*report)(OrvPromise<int> &);
        std::vector<int> results;
        // For each result, whether it came from addResults(). The way of reporting counts, not the
        // number of values: a list with one element is still marked as a list.
        std::vector<bool> inList;
    };
    const Case cases[] = {
        {"one by one",
         [](OrvPromise<int> &p) {
             p.addResult(1);
             p.addResult(2);
         },
         {1, 2},
         {false, false}},
        {"as a list",
         [](OrvPromise<int> &p) {
             p.addResults({1, 2, 3});
         },
         {1, 2, 3},
         {true, true, true}},
        {"a list of one", [](OrvPromise<int> &p) { p.addResults({5}); }, {5}, {true}},
        {"single, then a list",
         [](OrvPromise<int> &p) {
             p.addResult(1);
             p.addResults({2, 3});
         },
         {1, 2, 3},
         {false, true, true}},
        {"an empty list adds nothing", [](OrvPromise<int> &p) { p.addResults({}); }, {}, {}},
        {"refused after cancel",
         [](OrvPromise<int> &p) {
             p.addResult(1);
             p.cancel();
             // After cancel() the promise takes no further results, but the 1 reported before it
             // is kept, so one result is expected.
             p.addResult(2);
         },
         {1},
         {false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrvPromise<int> promise;
        const OrvFuture<int> future = promise.future();
        promise.start();
        c.report(promise);
        promise.finish();
        EXPECT_EQ(future.results(), c.results);
        EXPECT_EQ(future.resultCount(), int(c.results.size()));

        // The untyped view reads the same store under the state's mutex.
        const OrvFuture<void> untyped = future;
        // The store belongs to the shared state, so the lock is held for the whole time that its
        // entries and pointers are used.
        std::lock_guard lock(untyped.mutex());
        const OrvResultStoreBase &store = untyped.resultStoreBase();
        ASSERT_EQ(store.count(), int(c.results.size()));
        for (int i = 0; i < store.count(); ++i) {
            EXPECT_EQ(store.resultReportedInList(i), c.inList[size_t(i)]) << i;
            // The untyped store hands out a bare pointer; the cast is right only because the
            // promise in this test stores int.
            EXPECT_EQ(*static_cast<const int *>(store.resultPointer(i)), c.results[size_t(i)]) << i;
        }
        // The index one past the end is legal to ask about: it reports no result and a null
        // pointer. This also covers the row with an empty list, where that index is 0.
        EXPECT_FALSE(store.hasResult(store.count()));
        EXPECT_EQ(store.resultPointer(store.count()), nullptr);
    }
}

TEST(FutureThen, RunsAtOnceWhenAlreadyFinished)
{
    const OrvFuture<int> source = orvMakeReadyFuture(20);
    std::thread::id ranOn;
    // The source is already finished, so the continuation runs inside then(), on the calling
    // thread. That makes it sound to read ranOn on the next line without waiting.
    const OrvFuture<int> next = source.then(OrvLaunch::Sync, [&](int value) {
        ranOn = std::this_thread::get_id();
        return value + 1;
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "ran before then() returned";
    EXPECT_TRUE(next.isFinished());
    EXPECT_EQ(next.result(), 21);
}

TEST(FutureThen, RunsOnTheFinishingThread)
{
    OrvPromise<OrvString> promise;
    const OrvFuture<OrvString> source = promise.future();
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    // Attached before the worker exists, so the source is certainly unfinished and the
    // continuation has to be stored. The thread that calls finish() will run it.
    const OrvFuture<void> next = source.then([&](const OrvString &text) {
        ranOn = std::this_thread::get_id();
        ran = text == OrvString("done");
    });
    EXPECT_FALSE(next.isFinished());
    EXPECT_FALSE(ran);

    std::thread::id workerId;
    std::thread worker([&promise, &workerId] {
        workerId = std::this_thread::get_id();
        promise.start();
        promise.addResult(OrvString("done"));
        promise.finish();
    });
    // Waits for the continuation's future, not the source, so the continuation has run by then.
    // The join that follows also orders the worker's writes to the two thread ids before they are
    // read here.
    next.waitForFinished();
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, workerId);
    EXPECT_FALSE(next.isCanceled());
}

TEST(FutureThen, ContinuationForms)
{
    // A finished source lets each continuation run within its then() call, so the results can be
    // read straight away and the one source can be used again for the next form.
    const OrvFuture<int> source = orvMakeReadyFuture(4);
    // Takes the value.
    EXPECT_EQ(source.then([](int v) { return v * 2; }).result(), 8);
    // Takes the future.
    EXPECT_EQ(source.then([](const OrvFuture<int> &f) { return f.resultCount(); }).result(), 1);
    // Takes nothing; the untyped view of the same state.
    const OrvFuture<void> untyped = source;
    EXPECT_EQ(untyped.then([] { return OrvString("x"); }).result(), OrvString("x"));
    // Chains.
    EXPECT_EQ(source.then([](int v) { return v + 1; }).then([](int v) { return v * 10; }).result(), 50);
}

TEST(FutureThen, StateOwnsContinuationsUntilTheyRun)
{
    auto counter = std::make_shared<int>(0);
    std::weak_ptr<int> watch = counter;
    OrvPromise<int> promise;
    // The lambda holds a copy of the counter, and once the local pointer is reset that copy is the
    // last one. The weak pointer therefore tells whether the continuation still exists.
    OrvFuture<void> next = promise.future().then([counter] { ++*counter; });
    counter.reset();
    EXPECT_FALSE(watch.expired()) << "the pending continuation keeps its captures";
    promise.start();
    promise.addResult(1);
    promise.finish();
    // The promise and the resulting future are both still alive here, so the captures must have
    // been released because the continuation ran, not because the state went away.
    EXPECT_TRUE(watch.expired()) << "released once it has run";
    EXPECT_TRUE(next.isFinished());
}

// How a source future ends, and what its continuations then do.
TEST(FutureCancellation, ThenAndOnCanceled)
{
    struct Case
    {
        const char *what;
        // Brings the promise to its end in one particular way. It is called after the
        // continuations have been attached, so they are triggered by the ending itself.
        void (*end)(OrvPromise<int> &);
        bool canceled;
    };
    const Case cases[] = {
        {"finished with a result",
         [](OrvPromise<int> &p) {
             p.start();
             p.addResult(3);
             p.finish();
         },
         false},
        {"finished without a result",
         [](OrvPromise<int> &p) {
             p.start();
             // Having no result is not a cancellation: the future finishes normally, and a
             // continuation that takes no value still runs.
             p.finish();
         },
         false},
        {"cancelled",
         [](OrvPromise<int> &p) {
             p.start();
             p.cancel();
             p.finish();
         },
         true},
        {"failed",
         [](OrvPromise<int> &p) {
             p.start();
             // A failure counts as a cancellation for the checks below, so then() is skipped and
             // onCanceled() runs, just as after cancel().
             p.setException(std::make_exception_ptr(std::runtime_error("x")));
             p.finish();
         },
         true},
        {"promise dropped unfinished",
         [](OrvPromise<int> &p) {
             p.start();
             // The state moves into a local promise that is destroyed at the end of the lambda.
             // Dropping an unfinished promise has to cancel and finish its future, or whoever
             // waits on it would wait forever.
             OrvPromise<int> gone = std::move(p);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrvPromise<int> promise;
        const OrvFuture<int> source = promise.future();
        bool thenRan = false;
        bool onCanceledRan = false;
        const OrvFuture<void> next = source.then([&] { thenRan = true; });
        // Attached to the future of then(), not to the source. It can run only if a cancelled
        // source passes its cancellation on through the skipped continuation.
        const OrvFuture<void> afterNext = next.onCanceled([&] { onCanceledRan = true; });

        c.end(promise);

        EXPECT_TRUE(source.isFinished());
        EXPECT_EQ(source.isCanceled(), c.canceled);
        EXPECT_EQ(thenRan, !c.canceled);
        // Even when its callback was skipped, the continuation's future must count as started and
        // finished, so that waiting on it ends.
        EXPECT_TRUE(next.isStarted());
        EXPECT_TRUE(next.isFinished());
        EXPECT_EQ(next.isCanceled(), c.canceled);
        EXPECT_EQ(onCanceledRan, c.canceled);
        EXPECT_TRUE(afterNext.isFinished());
        EXPECT_FALSE(afterNext.isCanceled()) << "onCanceled handled the cancellation";
    }
}

TEST(FutureCancellation, OnCanceledPassesResultsOrGivesItsOwn)
{
    OrvPromise<int> promise;
    // The source is not cancelled in this case, so the handler must stay unused and the source's
    // three results must come through in order.
    const OrvFuture<int> passed = promise.future().onCanceled([] { return -1; });
    promise.start();
    promise.addResult(1);
    promise.addResults({2, 3});
    promise.finish();
    EXPECT_EQ(passed.results(), (std::vector<int>{1, 2, 3}));
    {
        std::lock_guard lock(passed.mutex());
        // The list marks are passed along with the values: result 0 was reported singly, while
        // results 1 and 2 came from a list.
        EXPECT_FALSE(passed.resultStoreBase().resultReportedInList(0));
        EXPECT_TRUE(passed.resultStoreBase().resultReportedInList(1));
    }

    // A cancelled source gets the handler's value in place of results, and the new future counts
    // as a normal finish.
    const OrvFuture<int> replaced = orvMakeCanceledFuture<int>().onCanceled([] { return -1; });
    EXPECT_FALSE(replaced.isCanceled());
    EXPECT_EQ(replaced.results(), (std::vector<int>{-1}));
}

TEST(FutureCancellation, CancelFromTheFutureSide)
{
    OrvPromise<int> promise;
    const OrvFuture<int> future = promise.future();
    promise.start();
    future.cancel();
    EXPECT_TRUE(promise.isCanceled()) << "the worker can see it and stop";
    EXPECT_FALSE(promise.addResult(1));
    // Cancelling is a request and does not finish the future. That happens when the worker side
    // calls finish(), so a waiter stays until the worker has really stopped.
    EXPECT_FALSE(future.isFinished());
    promise.finish();
    EXPECT_TRUE(future.isFinished());
    EXPECT_TRUE(future.isCanceled());
    EXPECT_EQ(future.resultCount(), 0);
}

TEST(FutureThreads, ResultReadWhileAWorkerReports)
{
    constexpr int count = 200;
    OrvPromise<int> promise;
    const OrvFuture<int> future = promise.future();
    std::thread worker([&promise] {
        promise.start();
        for (int i = 0; i < count; ++i)
            promise.addResult(i);
        promise.finish();
    });
    // The value is 0 because results keep the order in which they were reported. The worker may
    // still be adding others at this point, which is the overlap the test is after.
    EXPECT_EQ(future.result(), 0); // waits for the first result only
    future.waitForFinished();
    worker.join();
    // Taken after waiting, so the list is complete. The length is asserted first because the loop
    // below indexes up to 199.
    const std::vector<int> all = future.results();
    ASSERT_EQ(all.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(all[size_t(i)], i);
}

TEST(FutureThreads, ContinuationAddedWhileFinishingRunsExactlyOnce)
{
    // Races then() against finish(): whichever wins, the continuation runs once.
    for (int round = 0; round < 50; ++round) {
        OrvPromise<int> promise;
        const OrvFuture<int> future = promise.future();
        // Atomic because the continuation may run on either thread: on the worker if it was
        // attached before finish(), or here if it came later.
        std::atomic<int> runs{0};
        std::thread worker([&promise] {
            promise.start();
            promise.addResult(1);
            promise.finish();
        });
        const OrvFuture<void> next = future.then([&runs] { ++runs; });
        // If the continuation were lost in the race, this wait would not end; if it ran twice, the
        // count below would be 2.
        next.waitForFinished();
        worker.join();
        ASSERT_EQ(runs.load(), 1) << round;
    }
}

TEST(FutureMetaType, VoidFutureIsKnownFromLoad)
{
    // Looked up by name before this test does any registering of its own, so the name must already
    // be known without a call to orvRegisterFutureMetaType().
    const OrvMetaType byName = OrvMetaType::fromName("OrvFuture<void>");
    ASSERT_TRUE(byName.isValid());
    EXPECT_EQ(byName, OrvMetaType::fromType<OrvFuture<void>>());
    EXPECT_EQ(orvRegisterFutureMetaType<void>(), byName) << "registering again is harmless";
}

TEST(FutureMetaType, RegisteredFuturesConvertToVoidSharingTheState)
{
    struct Case
    {
        const char *typeName;
        OrvMetaType (*registerType)();
    };
    // Registration is a template call, so each row wraps one instantiation in a captureless
    // lambda. The test calls it twice and expects the same type both times.
    const Case cases[] = {
        {"OrvFuture<int>", [] { return orvRegisterFutureMetaType<int>(); }},
        {"OrvFuture<OrvString>", [] { return orvRegisterFutureMetaType<OrvString>(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typeName);
        const OrvMetaType type = c.registerType();
        ASSERT_TRUE(type.isValid());
        EXPECT_STREQ(type.name(), c.typeName);
        EXPECT_EQ(OrvMetaType::fromName(c.typeName), type);
        EXPECT_EQ(c.registerType(), type) << "registering again is harmless";
        EXPECT_TRUE(OrvMetaType::canConvert(type, OrvMetaType::fromType<OrvFuture<void>>()));
    }

    OrvPromise<int> promise;
    // The promise is not started yet, so the variant holds a future that is still open when it is
    // converted.
    const OrvVariant held = OrvVariant::fromValue(promise.future());
    ASSERT_TRUE(held.isValid());
    EXPECT_STREQ(held.typeName(), "OrvFuture<int>");

    // As a reader of a variant does it: start from a cancelled future and convert over it.
    OrvFuture<void> untyped;
    ASSERT_TRUE(OrvMetaType::convert(held.metaType(), held.data(), OrvMetaType::fromType<OrvFuture<void>>(), &untyped));
    // A default OrvFuture<void> is finished and cancelled, so two false answers show that the
    // conversion replaced it with the promise's state.
    EXPECT_FALSE(untyped.isFinished());
    EXPECT_FALSE(untyped.isCanceled());

    promise.start();
    promise.addResult(7);
    promise.finish();
    EXPECT_TRUE(untyped.isFinished());
    std::lock_guard lock(untyped.mutex());
    // Builds a variant from a type and the stored result's address, while the lock taken above is
    // still held. Converted futures do not tell their value type, so the caller has to know that
    // it is int.
    const OrvVariant copy(OrvMetaType::fromType<int>(), untyped.resultStoreBase().resultPointer(0));
    EXPECT_EQ(copy.toInt(), 7);
}

// A value type that this test does not register, to show that a future's type does not depend on
// its value having one.
struct FutureValueWithoutMetaType
{
    int x = 0;
};

TEST(FutureMetaType, ValueTypeWithoutMetaTypeStillConvertsToVoid)
{
    // Capturing starts before the registration, so a warning about the unknown value type would be
    // noticed.
    LogCapture log;
    const OrvMetaType type = orvRegisterFutureMetaType<FutureValueWithoutMetaType>();
    ASSERT_TRUE(type.isValid());
    // With no registered name to use for the value, the future's name holds the C++ spelling of
    // the type, including its unnamed namespace.
    EXPECT_STREQ(type.name(), "OrvFuture<(anonymous namespace)::FutureValueWithoutMetaType>");
    EXPECT_EQ(orvRegisterFutureMetaType<FutureValueWithoutMetaType>(), type) << "registering again is harmless";
    EXPECT_TRUE(log.warnings().empty());

    // Whoever waits through OrvFuture<void> learns when it finishes.
    OrvPromise<FutureValueWithoutMetaType> promise;
    const OrvVariant held = OrvVariant::fromValue(promise.future());
    ASSERT_EQ(held.metaType(), type);
    OrvFuture<void> untyped;
    // The conversion happens before the promise is started, so the finish seen below must arrive
    // through the shared state and not from a copy taken at this moment.
    ASSERT_TRUE(OrvMetaType::convert(type, held.data(), OrvMetaType::fromType<OrvFuture<void>>(), &untyped));
    promise.start();
    promise.addResult(FutureValueWithoutMetaType{3});
    promise.finish();
    EXPECT_TRUE(untyped.isFinished());
    EXPECT_FALSE(untyped.isCanceled());
}

} // namespace
