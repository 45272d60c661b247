// The dispatcher at work: debug output, idle clients, messages that cross
// threads, and requests whose transport goes away while they are served.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A published object whose slots take transports away while they are invoked.
class TransportBreaker : public OrvObject
{
    ORV_OBJECT(TransportBreaker, OrvObject)
public:
    // Run as a slot, this can delete the very transport whose request is being dispatched, while
    // deliver() is still on the stack. The result 1 is what another requester later finds as its
    // answer's data.
    int destroyTransport()
    {
        delete doomed;
        // Nulling the pointer is how the tests see that the slot ran; the object itself can no
        // longer be asked.
        doomed = nullptr;
        return 1;
    }
    // Takes the transport out of the channel but leaves it alive, and leaves `doomed` set, so an
    // answer of 2 can still be delivered to it.
    int disconnectTransport()
    {
        channel->disconnectFrom(doomed);
        return 2;
    }
    // Deletes the channel from inside a call which that channel is dispatching, so `channel` must
    // come from new. The fixture's member channel must not be put here for this slot.
    int destroyChannel()
    {
        delete channel;
        channel = nullptr;
        return 3;
    }

    // Must point to a heap object before destroyTransport() is called; disconnectTransport() also
    // works with a transport on the stack, since it deletes nothing.
    OrvParlonAbstractTransport *doomed = nullptr;
    // Read by disconnectTransport() and destroyChannel(), not by destroyTransport(), so a test
    // that uses just the latter may leave it null.
    OrvParlon *channel = nullptr;
};

} // namespace

// The order of the entries counts: own methods are numbered after the inherited ones, from 4 on,
// and one test calls destroyTransport by that index. An entry put before it would make that
// request hit another method.
ORV_REFLECT(TransportBreaker)
    .slot<&TransportBreaker::destroyTransport>("destroyTransport")
    .slot<&TransportBreaker::disconnectTransport>("disconnectTransport")
    .slot<&TransportBreaker::destroyChannel>("destroyChannel");

namespace {

using OrvParlonProtocol::keys;
namespace W = OrvParlonWarnings;

// Nothing is registered or connected here; each test does that itself, because several need a
// particular order. Members are destroyed in reverse order, so `client` goes before `channel`, and
// `object` outlives both.
class DispatchTest : public ::testing::Test
{
protected:
    // Goes through the channel's private part, since the tests need the publisher's idle state and
    // want to hand it messages directly.
    OrvMetaObjectPublisher *publisher() { return OrvParlonPrivate::get(&channel)->publisher; }

    // Declared first, so it is constructed before the other members and destroyed after them.
    LogCapture log;
    TestObject object;
    OrvParlon channel;
    RecordingTransport client;
};

TEST_F(DispatchTest, DebugPrintsOneLinePerMessageOnStandardOutput)
{
    channel.connectTo(&client);
    struct Case
    {
        const char *message;
        const char *line;
    };
    const Case cases[] = {
        {R"({"type":5,"data":"hello client"})", "DEBUG: hello client\n"},
        {R"({"type":5,"data":""})", "DEBUG: \n"},
        {R"({"type":5,"data":"caf\u00e9 \"quoted\""})", "DEBUG: caf\xC3\xA9 \"quoted\"\n"},
        {R"({"type":5,"data":42})", "DEBUG: \n"},
        {R"({"type":5,"data":["a"]})", "DEBUG: \n"},
        {R"({"type":5,"data":null})", "DEBUG: \n"},
        {R"({"type":5})", "DEBUG: \n"},
        {R"({"type":5,"data":"ignores object","object":"ghost","id":3})", "DEBUG: ignores object\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // The capture must start before the delivery, because the line is printed while deliver()
        // runs. Fetching the text ends the capture, so each row is compared with its own output.
        testing::internal::CaptureStdout();
        client.deliver(c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    // Ties the constant to the literal used in the table, including the space at its end.
    EXPECT_EQ(std::string(W::debugPrefix), "DEBUG: ");

    // Several messages, several lines, in order.
    testing::internal::CaptureStdout();
    client.deliver(R"({"type":5,"data":"one"})");
    client.deliver(R"({"type":5,"data":"two"})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEBUG: one\nDEBUG: two\n");

    EXPECT_EQ(client.messageCount(), 0u) << "debug messages are never answered";
    // The text goes to standard output and not through the logging that `log` records, even for
    // data of the wrong type.
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(DispatchTest, IdleMarksOnlyThatClientIdle)
{
    RecordingTransport other;
    channel.connectTo(&client);
    channel.connectTo(&other);
    EXPECT_FALSE(publisher()->isClientIdle(&client)) << "a client starts busy";

    client.deliver(R"({"type":4})");
    EXPECT_TRUE(publisher()->isClientIdle(&client));
    EXPECT_FALSE(publisher()->isClientIdle(&other));
    // A second idle does not toggle the state back, and the extra members are not looked at:
    // "ghost" is not published, yet no warning follows.
    client.deliver(R"({"type":4,"id":1,"object":"ghost"})");
    EXPECT_TRUE(publisher()->isClientIdle(&client));
    EXPECT_EQ(client.messageCount(), 0u) << "idle is never answered";
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(DispatchTest, MessageFromAnotherThreadIsAnsweredOnTheChannelsThread)
{
    channel.registerObject("object", &object);
    channel.connectTo(&client);
    // A default-constructed id belongs to no thread, so the last comparison also fails if the hook
    // never ran.
    std::thread::id answeredOn;
    // The hook runs inside the send, on whatever thread makes it, and so records where the answer
    // was produced.
    client.setSendHook([&](const OrvJsonObject &) { answeredOn = std::this_thread::get_id(); });

    client.deliverFromOtherThread(jsonObject(R"({"type":6,"object":"object","method":"add","args":[1,2],"id":4})"));
    EXPECT_EQ(client.messageCount(), 0u) << "queued until the channel's thread runs its loop";

    // Running the loop here is what handles the queued message; without it the count would stay at
    // 0.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.messageCount() == 1; }));
    EXPECT_EQ(client.lastResponse().value(keys.data), OrvJsonValue(3));
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(DispatchTest, TransportLivingOnAnotherThreadIsServed)
{
    TestCounter counter;
    channel.registerObject("counter", &counter);
    OrvThread worker;
    worker.start();
    // On the heap, because it has to be deleted on the worker thread and not at the end of this
    // scope.
    auto *remote = new RecordingTransport;
    // Done before connectTo(), so that the channel meets a transport which already lives on the
    // other thread.
    remote->moveToThread(&worker);
    channel.connectTo(remote);

    worker.post([remote] { remote->deliver(R"({"type":3,"id":1})"); });
    // The worker only emits the message; the publisher handles it on this thread, while this loop
    // runs.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return remote->messageCount() == 1; }));
    EXPECT_TRUE(remote->lastResponse().value(keys.data).toObject().contains("counter"));

    // Its destruction on its own thread reaches the channel through the loop.
    worker.post([remote] { delete remote; });
    // Also makes sure the deletion has run before quit(), which ends the worker's loop without
    // running what is still queued.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return OrvPublisherTableView(channel).listedTransports().empty(); }));
    worker.quit();
    worker.wait();
    // Compared with an empty vector rather than tested with empty(), so that a failure prints the
    // messages.
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
}

// The channel's thread handles queued messages only when it runs its loop;
// a transport disconnected by then is no longer served.
TEST_F(DispatchTest, QueuedMessageOfADisconnectedTransportIsRefused)
{
    channel.registerObject("object", &object);
    channel.connectTo(&client);
    const OrvJsonObject request = jsonObject(R"({"type":6,"object":"object","method":"touch","args":[],"id":1})");
    // Fetched here so that the other thread captures a plain pointer and does not go through the
    // channel itself.
    OrvMetaObjectPublisher *const p = publisher();

    // A delivery queued to the publisher by another thread.
    std::thread([&] {
        // Calls handleMessage() directly, past the transport's own signal. Ending the connection
        // therefore cannot drop this call, and the dispatcher's own check for unknown transports
        // has to catch it. The request is captured by value, as the call runs after the thread has
        // ended.
        OrvMetaObject::invokeMethod(
            p, [p, request, transport = &client] { p->handleMessage(request, transport); }, Orv::QueuedConnection);
    }).join();
    // The thread was joined, so the call is surely queued, and this thread has not run its loop
    // since, so it is surely not handled yet.
    channel.disconnectFrom(&client);
    // The warning is the one sign that the call was handled, as a refused request gets no answer.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return !log.warnings().empty(); }));

    EXPECT_EQ(log.warnings(), std::vector<std::string>{std::string(W::unknownTransport) + " " + orvDebugForm(&client)});
    EXPECT_EQ(client.messageCount(), 0u);
    // Refused before the method was invoked, not merely left without an answer.
    EXPECT_TRUE(object.calls().empty());
}

TEST_F(DispatchTest, QueuedEmissionOfATransportDisconnectedMeanwhileIsNotServed)
{
    channel.registerObject("object", &object);
    OrvThread worker;
    worker.start();
    auto *remote = new RecordingTransport;
    remote->moveToThread(&worker);
    channel.connectTo(remote);

    // Tells this thread that deliver() has returned on the worker. Waiting on the future does not
    // run this thread's event loop, so the message stays queued.
    std::promise<void> emitted;
    worker.post([&, remote] {
        remote->deliver(R"({"type":6,"object":"object","method":"touch","args":[],"id":1})");
        emitted.set_value();
    });
    emitted.get_future().wait(); // queued to this thread, not yet handled
    channel.disconnectFrom(remote);

    // Whatever is left in the loop runs now; a probe posted behind it tells when.
    bool drained = false;
    // Queued to an object of this thread after the emission, so once it has run, whatever was
    // queued before it has had its turn. Waiting for a warning would not do here, as there may be
    // none.
    OrvMetaObject::invokeMethod(
        &channel, [&] { drained = true; }, Orv::QueuedConnection);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return drained; }));

    // Never served. The framework drops a call queued on a connection that
    // has ended since; were it delivered, the dispatcher would refuse it.
    EXPECT_EQ(remote->messageCount(), 0u);
    EXPECT_TRUE(object.calls().empty());
    // Passes with no warnings at all; if there are some, each must be the refusal of this
    // transport.
    for (const std::string &warning : log.warnings())
        EXPECT_EQ(warning, std::string(W::unknownTransport) + " " + orvDebugForm(remote));

    // A second promise, since a std::promise can be fulfilled just once. Waiting for it before
    // quit() keeps the deletion from being left in the worker's queue.
    std::promise<void> deleted;
    worker.post([&, remote] {
        delete remote;
        deleted.set_value();
    });
    deleted.get_future().wait();
    worker.quit();
    worker.wait();
}

TEST_F(DispatchTest, MethodDestroyingItsOwnTransportGetsNoResponse)
{
    TransportBreaker breaker;
    breaker.channel = &channel;
    channel.registerObject("breaker", &breaker);
    // Stays connected throughout, to show that the lost answer is not sent to another client and
    // that just the destroyed transport leaves the table.
    RecordingTransport bystander;
    channel.connectTo(&bystander);

    struct Case
    {
        const char *name;
        const char *request;
        bool destroys;
    };
    // The second row reaches the same slot by its index, 4, so both ways of looking up a method
    // meet a requester that vanishes.
    const Case cases[] = {
        {"destroying it", R"({"type":6,"object":"breaker","method":"destroyTransport","args":[],"id":1})", true},
        {"destroying it, called by index", R"({"type":6,"object":"breaker","method":4,"args":[],"id":2})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Not held by a smart pointer, because the slot deletes it; a second owner would delete it
        // again.
        auto *requester = new RecordingTransport;
        std::vector<OrvJsonObject> sent; // outlives the transport
        // Stores into a vector outside the transport, as the transport's own record is gone once
        // the slot has run.
        requester->setSendHook([&](const OrvJsonObject &message) { sent.push_back(message); });
        channel.connectTo(requester);
        breaker.doomed = requester;

        // `requester` dangles when this returns. From here on just `sent`, `breaker`, the
        // bystander and the channel may be looked at.
        requester->deliver(c.request);

        EXPECT_EQ(breaker.doomed, nullptr) << "the method ran";
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(bystander.messageCount(), 0u);
        // The bystander alone is left: the destruction removed the requester's entry without a
        // call to disconnectFrom().
        const OrvList<OrvParlonAbstractTransport *> expected{&bystander};
        EXPECT_EQ(OrvPublisherTableView(channel).listedTransports(), expected);
        EXPECT_TRUE(log.messages().empty());
    }
}

// The counterpart of the destroying case: what decides about the answer is whether the transport
// still exists, not whether the channel still lists it.
TEST_F(DispatchTest, MethodDisconnectingItsOwnTransportIsStillAnswered)
{
    TransportBreaker breaker;
    breaker.channel = &channel;
    breaker.doomed = &client;
    channel.registerObject("breaker", &breaker);
    channel.connectTo(&client);

    client.deliver(R"({"type":6,"object":"breaker","method":"disconnectTransport","args":[],"id":1})");

    // The transport still exists, so the answer reaches it.
    EXPECT_EQ(client.lastResponse().value(keys.data), OrvJsonValue(2));
    EXPECT_TRUE(OrvPublisherTableView(channel).listedTransports().empty());
}

TEST_F(DispatchTest, MethodDestroyingAnotherTransportAnswersTheRequester)
{
    // `channel` stays null in this breaker, as destroyTransport() does not use it.
    TransportBreaker breaker;
    channel.registerObject("breaker", &breaker);
    channel.connectTo(&client);
    auto *other = new RecordingTransport;
    channel.connectTo(other);
    breaker.doomed = other;

    // The table loses an entry while the request of another entry is being served; the requester's
    // own entry and its id must survive that.
    client.deliver(R"({"type":6,"object":"breaker","method":"destroyTransport","args":[],"id":7})");

    EXPECT_EQ(client.lastResponse().value(keys.id), OrvJsonValue(7));
    EXPECT_EQ(client.lastResponse().value(keys.data), OrvJsonValue(1));
    const OrvList<OrvParlonAbstractTransport *> expected{&client};
    EXPECT_EQ(OrvPublisherTableView(channel).listedTransports(), expected);
}

TEST_F(DispatchTest, MethodDestroyingTheChannelGetsNoResponse)
{
    TransportBreaker breaker;
    // A channel of its own from new, because the slot deletes it. The fixture's channel takes no
    // part in this test.
    breaker.channel = new OrvParlon;
    breaker.channel->registerObject("breaker", &breaker);
    breaker.channel->connectTo(&client);

    // When this returns, channel and publisher are gone, while `client` and `breaker` live on;
    // neither is owned by the channel.
    client.deliver(R"({"type":6,"object":"breaker","method":"destroyChannel","args":[],"id":1})");

    EXPECT_EQ(breaker.channel, nullptr) << "the method ran";
    EXPECT_EQ(client.messageCount(), 0u);
    EXPECT_TRUE(log.messages().empty());
}

} // namespace
