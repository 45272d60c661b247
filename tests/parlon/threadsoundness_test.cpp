// Faults of threads and of host code that destroys or throws in the middle
// of the publisher's work: an object published half-way, a gate left open by
// an exception, a transport destroyed while it is described for, a signal
// sent on the emitting thread, a destruction announced under a living id.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "publisher/signalhandler.h"
#include "tests/support/hostobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using OrvParlonInternal::destroyedSignalIndex;
using OrvParlonProtocol::keys;
using OrvParlonProtocol::TypeResponse;
using OrvParlonProtocol::TypeSignal;

constexpr int carriedIndex = 5; // WrapNode::carried(WrapNode*)

// A worker thread with a node living there, destroyed there at the end.
struct WorkerEmitter
{
    WorkerEmitter()
    {
        thread.start();
        emitter->moveToThread(&thread);
    }
    ~WorkerEmitter()
    {
        EXPECT_TRUE(runOnThread(thread, [e = emitter] { delete e; }));
        thread.quit();
        thread.wait();
    }
    OrvThread thread;
    WrapNode *emitter = new WrapNode;
};

// ---------------------------------------------------------------------------
// Publishing an object

// The worker wraps the new node while its first description is being built
// on the channel's thread: it must find a whole record, not an id alone.
TEST(ThreadSoundnessTest, ObjectCarriedByAWorkerWhileFirstDescribedIsPublishedWhole)
{
    LogCapture log;
    WorkerEmitter worker;
    HookFactory factory;
    RecordingTransport listener;
    RecordingTransport caller;
    OrvParlon channel;
    channel.registerObject("emitter", worker.emitter);
    channel.registerObject("factory", &factory);
    channel.connectTo(&listener);
    channel.connectTo(&caller);
    listener.deliver(R"({"type":3,"id":1})");
    caller.deliver(R"({"type":3,"id":1})");
    listener.deliver(R"({"type":7,"object":"emitter","signal":5})");
    std::atomic<bool> carried{false};
    bool emittedInTime = false;
    factory.onRead = [&](HookNode *node) {
        if (carried.exchange(true))
            return;
        WrapNode *emitter = worker.emitter;
        emittedInTime = runOnThread(worker.thread, [emitter, node] { emitter->carried(node); });
    };
    caller.deliver(R"({"type":6,"id":2,"object":"factory","method":"make","args":[]})");
    ASSERT_TRUE(emittedInTime);

    const std::vector<OrvJsonObject> signals = listener.messagesOfType(TypeSignal);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].value(keys.signal), OrvJsonValue(carriedIndex));
    const OrvJsonObject reference = signals[0].value(keys.args).toArray().at(0).toObject();
    EXPECT_TRUE(reference.value(keys.data).isObject()) << "a client that never met the node cannot use it";
    const OrvString id = reference.value(keys.id).toString();
    EXPECT_EQ(caller.lastResponse().value(keys.data).toObject().value(keys.id).toString(), id);

    const OrvList<OrvParlonAbstractTransport *> transports = OrvPublisherTableView(channel).wrappedTransports(id);
    EXPECT_NE(std::find(transports.begin(), transports.end(), &listener), transports.end())
        << "the client the signal went to is not told of the node's end";
    EXPECT_NE(std::find(transports.begin(), transports.end(), &caller), transports.end());
}

// ---------------------------------------------------------------------------
// Host code that throws

// A getter that throws while a worker's signal is forwarded unwinds through
// the publisher; destroying the channel afterwards must not wait for it.
TEST(ThreadSoundnessTest, GetterThrowingWhileAWorkersSignalIsForwardedLeavesTheGate)
{
    WorkerEmitter worker;
    HookNode thrower;
    thrower.onRead = [](HookNode *) { throw std::runtime_error("getter failed"); };
    // The channel lives and dies on a thread of its own, so that a wait
    // that never ends is found here instead of hanging the test.
    auto *home = new BoundedThread([&] {
        LogCapture log;
        RecordingTransport client;
        auto channel = std::make_unique<OrvParlon>();
        channel->registerObject("emitter", worker.emitter);
        channel->connectTo(&client);
        client.deliver(R"({"type":3,"id":1})");
        client.deliver(R"({"type":7,"object":"emitter","signal":5})");
        WrapNode *emitter = worker.emitter;
        HookNode *node = &thrower;
        // Caught here when it unwinds through the publisher.
        EXPECT_TRUE(runOnThread(worker.thread, [emitter, node] {
            try {
                emitter->carried(node);
            } catch (const std::runtime_error &) {
            }
        }));
        channel.reset();
    });
    if (!home->finishedWithin(5s)) {
        std::fprintf(stderr, "The channel's destruction waits for a forwarding that ended by an exception\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    delete home;
}

// ---------------------------------------------------------------------------
// A transport destroyed by host code while it is described for

TEST(ThreadSoundnessTest, TransportDestroyedByAGetterWhileItIsDescribedForIsNotRecorded)
{
    struct Case
    {
        const char *name;
        const char *request; // to a HookFactory "factory" and a HookNode "hook"
        bool initFirst;
    };
    const Case cases[] = {
        {"the answer to an init", R"({"type":3,"id":1})", false},
        {"a new wrapped result", R"({"type":6,"id":2,"object":"factory","method":"make","args":[]})", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HookFactory factory;
        HookNode hook;
        OrvParlon channel;
        channel.registerObject("factory", &factory);
        channel.registerObject("hook", &hook);
        OrvPointer<RecordingTransport> client(new RecordingTransport);
        channel.connectTo(client.data());
        if (c.initFirst)
            client->deliver(R"({"type":3,"id":1})");
        // The first getter of a description destroys the requester; the
        // next property holds an object.
        const auto destroyRequester = [client](HookNode *) { delete client.data(); };
        hook.onRead = destroyRequester;
        factory.onRead = destroyRequester;
        client->deliver(c.request);
        EXPECT_TRUE(client.isNull());
        EXPECT_TRUE(OrvPublisherTableView(channel).wrappedIds().empty()) << "a record of the destroyed client";
        // Another client is served afterwards.
        hook.onRead = nullptr;
        factory.onRead = nullptr;
        RecordingTransport next;
        channel.connectTo(&next);
        next.deliver(R"({"type":3,"id":1})");
        next.deliver(R"({"type":6,"id":2,"object":"factory","method":"make","args":[]})");
        EXPECT_TRUE(next.lastResponse().value(keys.data).toObject().value(keys.data).isObject());
    }
}

// ---------------------------------------------------------------------------
// Where signals are sent from

// A transport is called on the channel's thread for an object of that
// thread, whichever thread emits.
TEST(ThreadSoundnessTest, EmissionOnAWorkerOfAnObjectOfTheChannelsThreadIsSentFromTheChannelsThread)
{
    LogCapture log;
    OrvThread worker;
    worker.start();
    RecordingTransport client;
    std::mutex threadsMutex;
    std::vector<OrvThread *> sentFrom;
    client.setSendHook([&](const OrvJsonObject &message) {
        if (message.value(keys.type) != OrvJsonValue(int(TypeSignal)))
            return;
        std::lock_guard lock(threadsMutex);
        sentFrom.push_back(OrvThread::currentThread());
    });
    const auto sent = [&] {
        std::lock_guard lock(threadsMutex);
        return sentFrom;
    };
    OrvParlon channel;
    WrapNode local;
    channel.registerObject("local", &local);
    channel.connectTo(&client);
    client.deliver(R"({"type":3,"id":1})");
    client.deliver(R"({"type":7,"object":"local","signal":4})");
    EXPECT_TRUE(runOnThread(worker, [&local] { local.ping(); }));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return sent().size() == 1; }));
    EXPECT_EQ(sent(), std::vector<OrvThread *>{OrvThread::currentThread()});
    worker.quit();
    worker.wait();
}

// ---------------------------------------------------------------------------
// Destruction under an id another object holds

TEST(ThreadSoundnessTest, NoDestroyedMessageUnderAnIdThatAnotherLivingObjectHolds)
{
    struct Case
    {
        const char *name;
        bool deregister; // otherwise destroyed
    };
    for (const Case c : {Case{"destroyed", false}, Case{"deregistered", true}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        RecordingTransport client;
        OrvParlon channel;
        auto first = std::make_unique<TestCounter>();
        TestCounter second;
        channel.registerObject("x", first.get());
        channel.registerObject("x", &second);
        channel.connectTo(&client);
        client.deliver(R"({"type":3,"id":1})");
        client.clear();
        if (c.deregister)
            channel.deregisterObject(first.get());
        else
            first.reset();
        for (const OrvJsonObject &message : client.messagesOfType(TypeSignal))
            EXPECT_NE(message.value(keys.object), OrvJsonValue("x")) << "the client drops the living object's proxy";
        EXPECT_EQ(channel.registeredObjects().at("x"), &second);
        client.deliver(R"({"type":6,"id":2,"object":"x","method":"increment","args":[]})");
        EXPECT_EQ(client.lastResponse().value(keys.id), OrvJsonValue(2));
    }
}

// ---------------------------------------------------------------------------
// Objects of other threads

// The observer of a bindable property of a worker's object is attached and
// released on the worker; its reports reach the channel's thread.
TEST(ThreadSoundnessTest, BindableOfAWorkersObjectIsObservedFromItsThread)
{
    LogCapture log;
    OrvThread worker;
    worker.start();
    auto *object = new TestObject;
    object->moveToThread(&worker);
    RecordingTransport client;
    {
        OrvParlon channel;
        channel.setPropertyUpdateInterval(0);
        channel.registerObject("object", object);
        channel.connectTo(&client);
        client.deliver(R"({"type":3,"id":1})");
        // The value a property update reported for the bindable (index 9), or -1.
        const auto reported = [&] {
            int value = -1;
            for (const OrvJsonObject &message : client.messagesOfType(OrvParlonProtocol::TypePropertyUpdate)) {
                const OrvJsonObject entry = message.value(keys.data).toArray().at(0).toObject();
                const OrvJsonObject properties = entry.value(keys.properties).toObject();
                if (properties.contains("9"))
                    value = properties.value("9").toInt(-1);
            }
            return value;
        };
        for (int value = 1; value <= 3; ++value) {
            SCOPED_TRACE(value);
            client.deliver(R"({"type":4})");
            ASSERT_TRUE(runOnThread(worker, [object, value] { object->setBindableValue(value); }));
            ASSERT_TRUE(orvProcessEventsUntil([&] { return reported() == value; })) << "the change was not reported";
        }
    }
    // Released there with the channel: a change now reaches nobody.
    EXPECT_TRUE(runOnThread(worker, [object] { object->setBindableValue(4); }));
    orvProcessEventsFor(std::chrono::milliseconds(0));
    EXPECT_TRUE(runOnThread(worker, [object] { delete object; }));
    worker.quit();
    worker.wait();
}

TEST(ThreadSoundnessTest, RegistrationFromAnotherThreadIsRefused)
{
    LogCapture log;
    OrvParlon channel;
    TestCounter counter;
    BoundedThread other([&] { channel.registerObject("counter", &counter); });
    ASSERT_TRUE(other.finishedWithin(5s));
    EXPECT_TRUE(channel.registeredObjects().empty());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  "Refusing to register an object from a thread other than the channel's, under the id "
                                  "\"counter\""});
}

} // namespace
