// Calls answered through futures: what the response carries for each way a
// future ends, on which thread it is sent, and what happens when the
// publisher or the requesting transport goes away while the call is pending.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/future/orvfuture.h"
#include "platform/object/orvmetaobject.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublisherasync_p.h"
#include "tests/support/asyncobjects.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using OrvParlonProtocol::keys;
namespace W = OrvParlonWarnings;

// Delivers a call by method name, without arguments, as if the client had sent it. The name is
// pasted into the JSON unescaped, so it must contain no quotes or backslashes.
void call(RecordingTransport &client, const char *method, int id)
{
    const std::string message = std::string(R"({"type":6,"object":"async","method":")") + method
                                + R"(","args":[],"id":)" + std::to_string(id) + "}";
    client.deliver(message.c_str());
}

// "id:data" of every response, in the order sent.
std::vector<std::string> responsesOf(const std::vector<OrvJsonObject> &messages)
{
    std::vector<std::string> out;
    for (const OrvJsonObject &message : messages) {
        // Other messages the transport has received are skipped, so callers need not clear them
        // first.
        if (message.value(keys.type).toInt() != OrvParlonProtocol::TypeResponse)
            continue;
        // A call without a result must still carry the data member with an explicit null. A
        // response that lacks it fails here.
        EXPECT_TRUE(message.contains(keys.data)) << compact(message);
        // The id is printed as JSON, so a number gives 1:7 while a text id keeps its quotes, as in
        // "by index":7.
        out.push_back(compact(message.value(keys.id)) + ":" + compact(message.value(keys.data)));
    }
    return out;
}
std::vector<std::string> responsesOf(const RecordingTransport &client) { return responsesOf(client.messages()); }

using Responses = std::vector<std::string>;

// Runs what is queued to this thread so far.
void drainEvents(OrvObject *anyObjectOfThisThread)
{
    // Posts a marker call behind whatever is already queued and runs the event loop until the
    // marker has run. The object passed in has to live in the calling thread, since its thread is
    // the one that runs the marker.
    bool drained = false;
    OrvMetaObject::invokeMethod(
        anyObjectOfThisThread, [&drained] { drained = true; }, Orv::QueuedConnection);
    // In a helper this assertion leaves only the helper; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(orvProcessEventsUntil([&drained] { return drained; }));
}

// Joins before returning, so the work is complete when the caller continues, yet it ran under
// another thread id.
void onOtherThread(const std::function<void()> &work) { std::thread(work).join(); }

class AsyncResultsTest : public ::testing::Test
{
protected:
    AsyncResultsTest()
    {
        channel->registerObject("async", &object);
        channel->connectTo(&client);
    }

    LogCapture log;
    // Outlives the channel: promises it abandons then find no publisher.
    AsyncObject object;
    // Held by pointer so that a test can destroy or replace the channel while a call is pending.
    std::unique_ptr<OrvParlon> channel = std::make_unique<OrvParlon>();
    // Declared last and so destroyed first, while the channel still exists.
    RecordingTransport client;
};

TEST_F(AsyncResultsTest, FinishedFutureIsAnsweredBeforeHandleMessageReturns)
{
    call(client, "readyNumber", 1);
    // No event loop has run since the call, so the answer must have been sent from within deliver.
    EXPECT_EQ(responsesOf(client), Responses{"1:7"});
    client.deliver(R"({"type":6,"object":"async","method":4,"args":[],"id":"by index"})");
    EXPECT_EQ(responsesOf(client), (Responses{"1:7", R"("by index":7)"}));
    call(client, "canceledNumber", 3);
    EXPECT_EQ(responsesOf(client), (Responses{"1:7", R"("by index":7)", "3:null"}));
    // A second answer would most likely be a queued one, so the queue is emptied before counting.
    drainEvents(&object);
    EXPECT_EQ(client.messageCount(), 3u) << "each answered once";
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(AsyncResultsTest, ResponseCarriesTheFirstResultOrTheEmptyValue)
{
    // How the first result was reported decides the outcome. Results added singly give the first
    // of them, even when a list follows. If a list comes first, the answer is null with a warning,
    // even for a list of one such as {4}.
    struct Case
    {
        const char *what;
        const char *method;
        // Ends the future of the pending call through the promise that the object keeps.
        std::function<void(AsyncObject &)> end;
        const char *data;
        // Whether the resultLists warning is expected. Cancelled, failed and abandoned futures
        // give null without one.
        bool warns;
    };
    const Case cases[] = {
        {"one result", "number",
         [](AsyncObject &o) {
             o.numberPromise.addResult(7);
             o.numberPromise.finish();
         },
         "7", false},
        {"results reported one at a time: the first", "number",
         [](AsyncObject &o) {
             o.numberPromise.addResult(1);
             o.numberPromise.addResult(2);
             o.numberPromise.finish();
         },
         "1", false},
        {"a single result followed by a list", "number",
         [](AsyncObject &o) {
             o.numberPromise.addResult(1);
             o.numberPromise.addResults({2, 3});
             o.numberPromise.finish();
         },
         "1", false},
        {"three results reported at once", "number",
         [](AsyncObject &o) {
             o.numberPromise.addResults({1, 2, 3});
             o.numberPromise.finish();
         },
         "null", true},
        {"a list of one", "number",
         [](AsyncObject &o) {
             o.numberPromise.addResults({4});
             o.numberPromise.finish();
         },
         "null", true},
        {"cancelled", "number",
         [](AsyncObject &o) {
             o.numberPromise.addResult(9);
             o.numberPromise.cancel();
             o.numberPromise.finish();
         },
         "null", false},
        {"failed", "number",
         [](AsyncObject &o) {
             o.numberPromise.setException(std::make_exception_ptr(std::runtime_error("no number")));
             o.numberPromise.finish();
         },
         "null", false},
        {"abandoned by its promise", "number", [](AsyncObject &o) { o.numberPromise = OrvPromise<int>(); }, "null",
         false},
        {"finished without any result", "number", [](AsyncObject &o) { o.numberPromise.finish(); }, "null", false},
        {"a text", "text",
         [](AsyncObject &o) {
             o.textPromise.addResult(OrvString("text"));
             o.textPromise.finish();
         },
         R"("text")", false},
        {"a future without value", "done", [](AsyncObject &o) { o.donePromise.finish(); }, "null", false},
        {"a future without value, cancelled", "done",
         [](AsyncObject &o) {
             o.donePromise.cancel();
             o.donePromise.finish();
         },
         "null", false},
        {"a value type without metatype", "opaque",
         [](AsyncObject &o) {
             o.opaquePromise.addResult(AsyncUnregistered{3});
             o.opaquePromise.finish();
         },
         "null", false},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        client.clear();
        log.clear();
        // A fresh id per row keeps a late answer to an earlier call from passing for this one.
        ++id;
        call(client, c.method, id);
        // The rows share one object, so this also shows that each call starts with an unfinished
        // future, although the row before finished its own.
        EXPECT_EQ(client.messageCount(), 0u) << "pending until the future finishes";

        c.end(object);
        // Finished on this thread: answered at once, exactly once.
        EXPECT_EQ(responsesOf(client), Responses{std::to_string(id) + ":" + c.data});
        // Gives a duplicate that might have been queued the chance to arrive before the count.
        drainEvents(&object);
        EXPECT_EQ(client.messageCount(), 1u);
        EXPECT_EQ(log.warnings(), c.warns ? std::vector<std::string>{W::resultLists} : std::vector<std::string>{});
    }
}

TEST_F(AsyncResultsTest, FutureFinishedByAWorkerIsAnsweredLaterOnThePublishersThread)
{
    // Guards both vectors. The hook runs on whichever thread sends, and the test has to stay sound
    // even if that turns out to be a worker.
    std::mutex mutex;
    std::vector<OrvJsonObject> sent;
    std::vector<std::thread::id> sentOn;
    RecordingTransport watched;
    watched.setSendHook([&](const OrvJsonObject &message) {
        std::lock_guard lock(mutex);
        sent.push_back(message);
        sentOn.push_back(std::this_thread::get_id());
    });
    // The fixture's client stays connected too, so that the end of the test can show it was not
    // answered.
    channel->connectTo(&watched);

    struct Case
    {
        const char *what;
        const char *method;
        std::function<void()> finishElsewhere;
        const char *data;
    };
    const Case cases[] = {
        {"a promise kept on a std::thread", "text",
         [&] {
             onOtherThread([&] {
                 object.textPromise.addResult(OrvString("later"));
                 object.textPromise.finish();
             });
         },
         R"("later")"},
        {"a function run on the thread pool", "fromWorker", [&] { object.releaseWorker(); }, R"("from worker")"},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The lock must end with this block: the plain call below is answered at once, which
            // runs the hook on this same thread, and the hook locks the same mutex.
            std::lock_guard lock(mutex);
            sent.clear();
            sentOn.clear();
        }
        // Each row uses two ids, 1 and 2 in the first row, 3 and 4 in the second. The pending call
        // is sent first, but the plain one overtakes it.
        const int pending = ++id;
        call(watched, c.method, pending);
        const int plain = ++id;
        call(watched, "plain", plain);
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(responsesOf(sent), Responses{std::to_string(plain) + ":5"}) << "the plain call first";
        }

        c.finishElsewhere();
        // The mutex must not be held here, because both the condition and the hook take it while
        // the loop runs.
        ASSERT_TRUE(orvProcessEventsUntil([&] {
            std::lock_guard lock(mutex);
            return sent.size() == 2;
        }));
        std::lock_guard lock(mutex);
        EXPECT_EQ(responsesOf(sent), (Responses{std::to_string(plain) + ":5", std::to_string(pending) + ":" + c.data}));
        // Neither answer may come from the worker, although it was the worker that finished the
        // future.
        EXPECT_EQ(sentOn, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
    }
    EXPECT_EQ(client.messageCount(), 0u) << "only the requester is answered";
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(AsyncResultsTest, WorkerFinishingQueuesTheAnswerToThePublishersLoop)
{
    call(client, "text", 1);
    onOtherThread([&] {
        object.textPromise.addResult(OrvString("queued"));
        object.textPromise.finish();
    });
    // The worker has been joined, so the future is finished for certain. Only the event loop of
    // this thread is still missing.
    EXPECT_EQ(client.messageCount(), 0u) << "sent only when this thread runs its loop";
    drainEvents(&object);
    EXPECT_EQ(responsesOf(client), Responses{R"(1:"queued")"});
}

// When something the answer needs goes away, relative to the future's finish.
struct GoneCase
{
    const char *what;
    bool finishOnWorker;
    bool destroyBeforeFinishing; // else after the worker queued the answer
};
// The fourth combination is left out because it cannot occur: a future finished on this thread is
// answered at once, so nothing could be destroyed before the answer.
const GoneCase goneCases[] = {
    {"destroyed, then finished on this thread", false, true},
    {"destroyed, then finished on a worker", true, true},
    {"finished on a worker, destroyed before the answer ran", true, false},
};

TEST_F(AsyncResultsTest, NoAnswerOnceThePublisherIsGone)
{
    for (const GoneCase &c : goneCases) {
        SCOPED_TRACE(c.what);
        // Every row destroys its channel, so each starts with a new one. For the first row this
        // replaces the channel of the fixture.
        channel = std::make_unique<OrvParlon>();
        channel->registerObject("async", &object);
        channel->connectTo(&client);
        // Drops what connecting may have sent, so that the count at the end concerns the call
        // alone.
        client.clear();
        call(client, "number", 1);

        const auto finish = [&] {
            object.numberPromise.addResult(1);
            object.numberPromise.finish();
        };
        if (c.destroyBeforeFinishing)
            channel.reset();
        if (c.finishOnWorker)
            onOtherThread(finish);
        else
            finish();
        // Does nothing if the channel is already gone. In the last row this is the moment that
        // matters: the worker has queued its answer, but the loop has not yet run it.
        channel.reset();
        // A queued answer that outlived the channel would run now, and the checks below would see
        // it.
        drainEvents(&object);

        EXPECT_EQ(client.messageCount(), 0u);
        EXPECT_TRUE(log.messages().empty());
    }
}

TEST_F(AsyncResultsTest, NoAnswerOnceTheRequestingTransportIsGone)
{
    for (const GoneCase &c : goneCases) {
        SCOPED_TRACE(c.what);
        // Deleted by hand in the middle of the row and never disconnected beforehand, so the
        // channel has to cope with the bare destruction.
        auto *requester = new RecordingTransport;
        std::vector<OrvJsonObject> sent; // outlives the transport
        requester->setSendHook([&sent](const OrvJsonObject &message) { sent.push_back(message); });
        channel->connectTo(requester);
        call(*requester, "number", 1);

        const auto finish = [&] {
            object.numberPromise.addResult(1);
            object.numberPromise.finish();
        };
        if (c.destroyBeforeFinishing) {
            delete requester;
            // Makes the second delete below harmless, since deleting a null pointer has no effect.
            requester = nullptr;
        }
        if (c.finishOnWorker)
            onOtherThread(finish);
        else
            finish();
        // For the last row the transport goes here, between the queued answer and the loop that
        // would send it.
        delete requester;
        drainEvents(&object);

        EXPECT_TRUE(sent.empty());
        // The channel outlives all rows here and the client remains connected, so a misdirected
        // answer could reach it.
        EXPECT_EQ(client.messageCount(), 0u) << "no one else gets the answer";
        EXPECT_TRUE(log.messages().empty());
    }
}

TEST_F(AsyncResultsTest, PendingCallSurvivesDisconnectionAndDeregistration)
{
    call(client, "number", 1);
    channel->deregisterObject(&object);
    channel->disconnectFrom(&client);
    // Removes whatever deregistering sent, leaving only the late response to be compared.
    client.clear();

    object.numberPromise.addResult(3);
    object.numberPromise.finish();
    EXPECT_EQ(responsesOf(client), Responses{"1:3"}) << "the transport still exists";
}

TEST_F(AsyncResultsTest, ObjectDestroyedWhilePendingEndsItsFuturesCancelled)
{
    auto *doomed = new AsyncObject;
    channel->registerObject("doomed", doomed);
    client.deliver(R"({"type":6,"object":"doomed","method":"number","args":[],"id":1})");
    EXPECT_EQ(client.messageCount(), 0u);

    // The answer is expected from within this delete: no event loop runs before the check below.
    delete doomed; // its promise is abandoned
    // Filtered by type, as the destruction of a registered object may send other messages to the
    // client.
    const std::vector<OrvJsonObject> responses = client.messagesOfType(OrvParlonProtocol::TypeResponse);
    EXPECT_EQ(responsesOf(responses), Responses{"1:null"});
}

TEST(AsyncResultType, ValueTypeIsNamedInsideTheFutureTypeName)
{
    // The value type is found by its registered name, so registration has to come before the
    // lookups.
    registerAsyncTypes();
    // The name must match exactly: the prefix is case-sensitive, the closing bracket is required
    // and blanks are not trimmed. OrvFuture<AsyncUnregistered> is well formed but names a type
    // without metatype, so it gives none, and a null name is accepted and gives none too.
    struct Case
    {
        const char *typeName;
        int typeId; // 0: none
    };
    const Case cases[] = {
        {"OrvFuture<int>", OrvMetaType::Int},
        {"OrvFuture<OrvString>", OrvMetaType::String},
        {"OrvFuture<void>", OrvMetaType::Void},
        {"OrvFuture<AsyncUnregistered>", 0},
        {"OrvFuture< int>", 0},
        {"OrvFuture<int", 0},
        {"OrvFuture<>", 0},
        {"Later<int>", 0},
        {"orvFuture<int>", 0},
        {"int", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typeName ? c.typeName : "null");
        const OrvMetaType type = futureResultType(c.typeName);
        // An invalid type is mapped to 0 explicitly, so the comparison does not depend on the id
        // it reports.
        EXPECT_EQ(type.isValid() ? type.id() : 0, c.typeId);
    }
}

} // namespace
