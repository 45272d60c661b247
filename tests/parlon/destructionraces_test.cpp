// Destruction racing other threads: the channel destroyed while published
// objects of other threads emit, and transports of other threads destroyed
// while the channel still lists them.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/hostobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using OrvParlonProtocol::keys;
using OrvParlonProtocol::TypePropertyUpdate;
using OrvParlonProtocol::TypeSignal;

constexpr auto deadline = 5s;

// Runs `work` on `thread` and waits for it to have run, at most `deadline`.
bool runOn(OrvThread &thread, std::function<void()> work, std::chrono::milliseconds bound = deadline)
{
    auto done = std::make_shared<std::promise<void>>();
    thread.post([work = std::move(work), done] {
        work();
        done->set_value();
    });
    return done->get_future().wait_for(bound) == std::future_status::ready;
}

// A worker thread with objects living there: a counter, whose count is safe
// to read from any thread, and an object that emits plain signals.
struct Worker
{
    Worker()
    {
        thread.start();
        counter->moveToThread(&thread);
        emitter->moveToThread(&thread);
    }
    ~Worker()
    {
        EXPECT_TRUE(runOn(thread, [c = counter, e = emitter] {
            delete c;
            delete e;
        }));
        thread.quit();
        thread.wait();
    }
    OrvThread thread;
    TestCounter *counter = new TestCounter;
    TestObject *emitter = new TestObject;
};

// ---------------------------------------------------------------------------
// The channel

TEST(DestructionRaceTest, ChannelDeletedByAnInvokedMethodWhileAWorkerObjectEmits)
{
    LogCapture log;
    Worker worker;
    RecordingTransport client;
    JobHost host;
    auto *channel = new OrvParlon;
    channel->registerObject("host", &host);
    channel->registerObject("worker", worker.counter);
    channel->connectTo(&client);
    client.deliver(R"({"type":3,"id":1})");
    client.deliver(R"({"type":4})");
    bool emittedInTime = false;
    host.job = [&] {
        TestCounter *counter = worker.counter;
        // The emission reaches the publisher on the worker's thread while the
        // method runs; the channel goes before the method returns.
        emittedInTime = runOn(
            worker.thread, [counter] { counter->setCount(1); }, 2s);
        delete channel;
        return true;
    };
    client.deliver(R"({"type":6,"id":2,"object":"host","method":"runJob","args":[]})");
    EXPECT_TRUE(emittedInTime) << "the worker's emission waited for the invoked method";

    // The worker goes on emitting into the void.
    client.clear();
    TestCounter *counter = worker.counter;
    EXPECT_TRUE(runOn(worker.thread, [counter] {
        for (int i = 2; i < 50; ++i)
            counter->setCount(i);
    }));
    orvProcessEventsFor(std::chrono::milliseconds(0));
    EXPECT_EQ(client.messageCount(), 0u) << "nothing reaches a client after the channel went";
    EXPECT_TRUE(log.warnings().empty());
}

TEST(DestructionRaceTest, ChannelDestroyedWhileObjectsOfOtherThreadsEmit)
{
    constexpr int rounds = 20;
    LogCapture log;
    Worker first;
    Worker second;
    RecordingTransport client;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto channel = std::make_unique<OrvParlon>();
        channel->setPropertyUpdateInterval(0);
        channel->registerObject("first", first.counter);
        channel->registerObject("second", second.counter);
        channel->registerObject("firstEmitter", first.emitter);
        channel->registerObject("secondEmitter", second.emitter);
        channel->connectTo(&client);
        client.deliver(R"({"type":3,"id":1})");
        client.deliver(R"({"type":7,"object":"firstEmitter","signal":22})");
        client.deliver(R"({"type":7,"object":"secondEmitter","signal":22})");
        client.deliver(R"({"type":4})");
        log.clear(); // the description's words about untracked properties
        std::atomic<bool> stop{false};
        std::atomic<int> running{0};
        for (Worker *w : {&first, &second}) {
            running.fetch_add(1);
            w->thread.post([counter = w->counter, emitter = w->emitter, &stop, &running] {
                // Notify signals (pending updates) and plain emissions alike.
                for (int i = 0; !stop.load() && i < 100000; ++i) {
                    counter->setCount(i);
                    emitter->valuesChanged(i, "tick");
                }
                running.fetch_sub(1);
            });
        }
        // Let the traffic start, then destroy the channel in the middle of it.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client.messageCount() > 3; }));
        channel.reset();
        const size_t sentBefore = client.messageCount();
        stop.store(true);
        ASSERT_TRUE(orvProcessEventsUntil([&] { return running.load() == 0; }));
        orvProcessEventsFor(std::chrono::milliseconds(0));
        EXPECT_EQ(client.messageCount(), sentBefore) << "a message after the channel's destruction";
        client.clear();
    }
    EXPECT_TRUE(log.warnings().empty());
}

// ---------------------------------------------------------------------------
// Transports of other threads

TEST(DestructionRaceTest, TransportDestroyedInItsThreadIsNotSentToBeforeItsNoticeArrives)
{
    struct Case
    {
        const char *what;
        // What the channel does before its thread has run the destruction notice.
        std::function<void(OrvParlon &, TestObject &)> act;
        int expectedType; // the message the remaining client gets
    } cases[] = {
        {"deregistration's broadcast",
         [](OrvParlon &channel, TestObject &object) { channel.deregisterObject(&object); }, TypeSignal},
        {"a registered object's signal", [](OrvParlon &, TestObject &object) { object.valuesChanged(1, "x"); },
         TypeSignal},
        {"the property-update flush and the clients' queues",
         [](OrvParlon &channel, TestObject &object) {
             object.setCount(7);
             OrvParlonPrivate::get(&channel)->publisher->sendPendingPropertyUpdates();
         },
         TypePropertyUpdate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        OrvThread thread;
        thread.start();
        TestObject object;
        RecordingTransport stays;
        auto *leaving = new RecordingTransport;
        leaving->moveToThread(&thread);
        OrvParlon channel;
        channel.registerObject("object", &object);
        channel.connectTo(&stays);
        channel.connectTo(leaving);
        for (RecordingTransport *t : {&stays, leaving}) {
            t->deliver(R"({"type":3,"id":1})");
            t->deliver(R"({"type":7,"object":"object","signal":22})");
            t->deliver(R"({"type":4})");
            t->clear();
        }
        log.clear(); // the description's words about untracked properties

        ASSERT_TRUE(runOn(thread, [leaving] { delete leaving; }));
        c.act(channel, object);

        ASSERT_EQ(stays.messageCount(), 1u);
        EXPECT_EQ(stays.lastMessage().value(keys.type), OrvJsonValue(c.expectedType));
        ASSERT_TRUE(
            orvProcessEventsUntil([&] { return OrvPublisherTableView(channel).listedTransports().size() == 1; }));
        EXPECT_EQ(OrvPublisherTableView(channel).listedTransports().front(), &stays);
        EXPECT_TRUE(log.warnings().empty());
        channel.disconnectFrom(&stays);
        thread.quit();
        thread.wait();
    }
}

} // namespace
