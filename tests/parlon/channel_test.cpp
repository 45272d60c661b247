// The channel facade and its transports: the list of connected transports,
// registration through the channel, deregistration, and the two settings
// that live on the publisher.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/object/orvreflect.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "publisher/signalhandler.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Hands out objects that the publisher has to wrap.
class ChannelTestFactory : public OrvObject
{
    ORV_OBJECT(ChannelTestFactory, OrvObject)
public:
    // The child goes out as a bare pointer with no registered id, so the publisher has to give it
    // an id before it can describe it to a client.
    OrvObject *makeChild() { return new OrvObject(this); }
};

} // namespace

// The name given here is the one the client's message in wrapChildFor calls by, so the two strings
// must stay the same.
ORV_REFLECT(ChannelTestFactory).slot<&ChannelTestFactory::makeChild>("makeChild");

namespace {

using OrvParlonProtocol::keys;
namespace W = OrvParlonWarnings;
using OrvParlonInternal::destroyedSignalIndex;

// Googletest builds a new fixture for each test, so every test starts with nothing registered, no
// transport connected and no client initialised. The last point matters because registering after
// the first init message (type 3) logs a warning, and many tests here end by expecting an empty
// log.
class ChannelTest : public ::testing::Test
{
protected:
    // Goes through the private class, because the tests set and read state, such as a client's
    // idle flag, on the publisher itself.
    OrvMetaObjectPublisher *publisher() { return OrvParlonPrivate::get(&channel)->publisher; }
    // Each call makes a new table view, so the list shows the moment of the call; ask again after
    // every change.
    OrvList<OrvParlonAbstractTransport *> transports() { return OrvPublisherTableView(channel).listedTransports(); }

    // Publishes a new wrapped object to `transport` through a client's call.
    void wrapChildFor(RecordingTransport &transport)
    {
        // The transport must already be connected, or the call below reaches nobody. Callers that
        // check the log use this before any init message, since a later registration would warn.
        channel.registerObject("factory", &factory);
        transport.deliver(R"({"type":6,"object":"factory","method":"makeChild","args":[],"id":1})");
        // A fatal assertion in a helper returns only from the helper. The calling test goes on, so
        // it has to check the state it depends on itself.
        ASSERT_TRUE(transport.lastResponse().value(keys.data).toObject().contains(keys.objectMarker));
    }

    LogCapture log;
    TestObject object;
    ChannelTestFactory factory;
    // Declared last and so destroyed first, while the log, the object and the factory still exist.
    // Transports are locals of the test bodies and go before the channel does.
    OrvParlon channel;
};

TEST_F(ChannelTest, ConnectingTwiceKeepsOneEntryAndOneConnection)
{
    RecordingTransport transport;
    channel.connectTo(&transport);
    channel.connectTo(&transport);
    ASSERT_EQ(transports().size(), 1u);

    transport.deliver(R"({"type":3,"id":1})");
    // A second connection would handle the same message again and make this 2.
    EXPECT_EQ(transport.messageCount(), 1u) << "each message is handled once";

    // One disconnection ends the one connection.
    channel.disconnectFrom(&transport);
    EXPECT_TRUE(transports().empty());
    transport.deliver(R"({"type":3,"id":2})");
    // Still the one answer from before. Had the second connectTo left a connection of its own, the
    // single disconnectFrom would have removed only one of the two, and this would read 2.
    EXPECT_EQ(transport.messageCount(), 1u);

    // Connected again, served again, once.
    channel.connectTo(&transport);
    transport.deliver(R"({"type":3,"id":3})");
    // One more answer, from 1 to 2. A leftover of the earlier connections would show as 3.
    EXPECT_EQ(transport.messageCount(), 2u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ChannelTest, DisconnectingAnUnknownTransportDoesNothing)
{
    RecordingTransport connected;
    RecordingTransport stranger;
    channel.connectTo(&connected);
    // transportRemoved forgets a client's flow-control state; an idle stranger shows whether it ran.
    publisher()->setClientIsIdle(true, &stranger);

    channel.disconnectFrom(&stranger);
    // Null is passed over in silence here, while connectTo(nullptr) logs a warning; the empty log
    // at the end of the test holds that difference.
    channel.disconnectFrom(nullptr);

    EXPECT_TRUE(publisher()->isClientIdle(&stranger)) << "transportRemoved must not run";
    ASSERT_EQ(transports().size(), 1u);
    EXPECT_EQ(transports().front(), &connected);
    connected.deliver(R"({"type":3,"id":1})");
    EXPECT_EQ(connected.messageCount(), 1u);
    EXPECT_TRUE(log.messages().empty());
}

// A transport that dies while connected has three kinds of record to clear: its place in the list,
// the wrapped object published to it and its idle flag. The test sets up all three, destroys the
// transport without disconnecting it, and checks each one.
TEST_F(ChannelTest, DeletedTransportIsForgottenOnce)
{
    // Held by a pointer so that it can be destroyed in the middle of the test, while the channel
    // and the second transport live on.
    auto transport = std::make_unique<RecordingTransport>();
    RecordingTransport survivor;
    channel.connectTo(transport.get());
    channel.connectTo(&survivor);
    wrapChildFor(*transport);
    // Type 4 is the client's idle message; it creates the flow-control record that has to vanish
    // with the transport.
    transport->deliver(R"({"type":4})");
    ASSERT_EQ(OrvPublisherTableView(*publisher()).wrappedIds().size(), 1u);
    ASSERT_TRUE(publisher()->isClientIdle(transport.get()));

    // Converted to the base pointer while the object is still alive. After the reset it is only
    // compared and looked up, and must never be dereferenced.
    OrvParlonAbstractTransport *const gone = transport.get();
    transport.reset();

    ASSERT_EQ(transports().size(), 1u);
    EXPECT_EQ(transports().front(), &survivor);
    EXPECT_TRUE(OrvPublisherTableView(*publisher()).wrappedIds().empty()) << "the client's wrapped object is forgotten";
    EXPECT_EQ(OrvPublisherTableView(*publisher()).wrappedIdCount(gone), 0u);
    EXPECT_FALSE(publisher()->isClientIdle(gone));

    // The address serves only as a key from now on; a second removal would forget this again.
    publisher()->setClientIsIdle(true, gone);
    channel.disconnectFrom(static_cast<OrvParlonAbstractTransport *>(gone));
    // The flag survives because the destruction already took the transport off the list, so
    // disconnecting the same address finds no entry and removes nothing.
    EXPECT_TRUE(publisher()->isClientIdle(gone));
    EXPECT_EQ(transports().size(), 1u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ChannelTest, MessageNamingAnotherConnectedTransportIsAnsweredThere)
{
    RecordingTransport sender;
    RecordingTransport named;
    channel.connectTo(&sender);
    channel.connectTo(&named);

    // The second argument is the transport handed along with the message. The answer and the idle
    // flag go by that argument, not by the transport that emitted the signal.
    sender.deliver(jsonObject(R"({"type":3,"id":5})"), &named);
    EXPECT_EQ(sender.messageCount(), 0u);
    ASSERT_EQ(named.messageCount(), 1u);
    EXPECT_EQ(named.lastResponse().value(keys.id), OrvJsonValue(5));

    sender.deliver(jsonObject(R"({"type":4})"), &named);
    EXPECT_TRUE(publisher()->isClientIdle(&named));
    EXPECT_FALSE(publisher()->isClientIdle(&sender));
}

TEST_F(ChannelTest, TransportEmittingBeforeItIsConnectedReachesNobody)
{
    channel.registerObject("object", &object);
    RecordingTransport early;
    // Each of the three messages would leave its own trace if it were handled: init an answer, the
    // method call an entry in the object's calls, and idle a flag on the publisher.
    early.deliver(R"({"type":3,"id":1})");
    early.deliver(R"({"type":6,"object":"object","method":"touch","args":[],"id":2})");
    early.deliver(R"({"type":4})");

    EXPECT_EQ(early.messageCount(), 0u);
    EXPECT_TRUE(object.calls().empty());
    EXPECT_FALSE(publisher()->isClientIdle(&early));
    EXPECT_FALSE(OrvPublisherTableView(*publisher()).updatesInitialized());
    EXPECT_TRUE(log.messages().empty());

    channel.connectTo(&early);
    early.deliver(R"({"type":3,"id":3})");
    // One answer, not two: the init message sent before the connection was dropped, not kept for
    // later.
    EXPECT_EQ(early.messageCount(), 1u);
}

TEST_F(ChannelTest, RegisterObjectsRegistersEveryEntryAndNothingForAnEmptyHash)
{
    RecordingTransport transport;
    channel.connectTo(&transport);
    // Init comes first on purpose, so that the number of warnings tells how many registrations
    // took place.
    transport.deliver(R"({"type":3,"id":1})");

    // After the first init every registration warns; an empty hash registers nothing.
    channel.registerObjects({});
    EXPECT_TRUE(channel.registeredObjects().empty());
    EXPECT_TRUE(log.messages().empty());

    TestCounter counter;
    channel.registerObjects({{"object", &object}, {"counter", &counter}});
    // Compared as a hash, so the order in which the entries were registered plays no part.
    const OrvHash<OrvString, OrvObject *> expected{{"object", &object}, {"counter", &counter}};
    EXPECT_EQ(channel.registeredObjects(), expected);
    EXPECT_EQ(log.count(W::registeredAfterInit), 2);

    // A copy: changing it changes nothing registered.
    OrvHash<OrvString, OrvObject *> copy = channel.registeredObjects();
    copy.clear();
    EXPECT_EQ(channel.registeredObjects(), expected);
}

TEST_F(ChannelTest, RegisteredObjectsListsNoWrappedObject)
{
    RecordingTransport transport;
    channel.connectTo(&transport);
    // The publisher now knows two objects, the factory under its registered id and the child under
    // a generated one; only the first may appear in the list.
    wrapChildFor(transport);
    const OrvHash<OrvString, OrvObject *> expected{{"factory", &factory}};
    EXPECT_EQ(channel.registeredObjects(), expected);
}

TEST_F(ChannelTest, DeregisteringWithoutTransportSendsNothingAndForgets)
{
    auto doomed = std::make_unique<TestObject>();
    channel.registerObject("object", doomed.get());
    // Runs before any transport is connected, so there is nobody to tell, yet the id and the
    // object's record must still be removed.
    channel.deregisterObject(doomed.get());

    EXPECT_TRUE(channel.registeredObjects().empty());
    EXPECT_FALSE(OrvPublisherTableView(*publisher()).hasId(doomed.get()));

    // Nothing of it is left to tell a client later.
    RecordingTransport transport;
    channel.connectTo(&transport);
    transport.deliver(R"({"type":3,"id":1})");
    EXPECT_TRUE(transport.lastResponse().value(keys.data).toObject().isEmpty());
    doomed->setCount(3);
    doomed.reset();
    // The one message is the answer to init. The changed count and the destruction add nothing,
    // which shows that no connection to the object was left behind.
    EXPECT_EQ(transport.messageCount(), 1u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(ChannelTest, DeregisteringWithTwoTransportsTellsBoth)
{
    RecordingTransport first;
    RecordingTransport second;
    auto doomed = std::make_unique<TestObject>();
    channel.registerObject("object", doomed.get());
    channel.connectTo(&first);
    channel.connectTo(&second);
    // Only the first client sends init. The second is told of the end all the same, so the
    // broadcast goes by the connected transports and not by who has initialised.
    first.deliver(R"({"type":3,"id":1})");
    // Drops the answer to init, so that both transports start from zero messages.
    first.clear();

    channel.deregisterObject(doomed.get());

    for (RecordingTransport *transport : {&first, &second}) {
        SCOPED_TRACE(transport == &first ? "first" : "second");
        ASSERT_EQ(transport->messageCount(), 1u);
        const OrvJsonObject message = transport->lastMessage();
        EXPECT_EQ(message.value(keys.type), OrvJsonValue(int(OrvParlonProtocol::TypeSignal)));
        EXPECT_EQ(message.value(keys.object), OrvJsonValue("object"));
        // Deregistering is announced as the object's destroyed signal, although the object is
        // still alive at this point.
        EXPECT_EQ(message.value(keys.signal), OrvJsonValue(destroyedSignalIndex));
    }
    EXPECT_TRUE(channel.registeredObjects().empty());
    // The object lives on, untracked: its destruction later tells nobody.
    first.clear();
    second.clear();
    doomed.reset();
    EXPECT_EQ(first.messageCount() + second.messageCount(), 0u);
}

TEST_F(ChannelTest, DeregisteringNullIsRefusedWithAWarning)
{
    RecordingTransport transport;
    channel.registerObject("object", &object);
    // The order matters: the pass without a transport has to come first, because the second pass
    // connects one and it stays connected.
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "a transport is connected" : "no transport is connected");
        if (connected)
            channel.connectTo(&transport);
        log.clear();
        channel.deregisterObject(nullptr);
        // Exactly one warning in both passes, so the refusal does not depend on whether there is a
        // client to tell.
        EXPECT_EQ(log.warnings(), std::vector<std::string>{W::nullObjectDeregistration});
        EXPECT_EQ(transport.messageCount(), 0u);
        const OrvHash<OrvString, OrvObject *> expected{{"object", &object}};
        EXPECT_EQ(channel.registeredObjects(), expected);
    }
}

TEST_F(ChannelTest, NullArgumentsAreRefusedWithAWarning)
{
    RecordingTransport transport;
    channel.connectTo(&transport);
    struct Case
    {
        const char *name;
        std::function<void()> call;
        // The full text of the one warning expected. For registrations that is the constant, a
        // space and the id in double quotes.
        std::string warning;
    };
    // The same null object is tried by three routes, the channel's single and bulk registration
    // and the publisher's own, and all must give the same warning with the id in it.
    const Case cases[] = {
        {"connectTo(nullptr)", [&] { channel.connectTo(nullptr); }, W::nullTransport},
        {"registerObject(id, nullptr)", [&] { channel.registerObject("ghost", nullptr); },
         std::string(W::nullObjectRegistration) + " \"ghost\""},
        {"registerObjects with a null entry",
         [&] {
             channel.registerObjects({{"ghost", nullptr}});
         },
         std::string(W::nullObjectRegistration) + " \"ghost\""},
        {"the publisher's registerObject(id, nullptr)", [&] { publisher()->registerObject("ghost", nullptr); },
         std::string(W::nullObjectRegistration) + " \"ghost\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.call();
        EXPECT_EQ(log.warnings(), std::vector<std::string>{c.warning});
        // Checked after every case, so that a null let into the list or the registry is reported
        // under the case that put it there.
        ASSERT_EQ(transports().size(), 1u);
        EXPECT_EQ(transports().front(), &transport);
        EXPECT_TRUE(channel.registeredObjects().empty());
    }

    // Nothing poisoned: init describes nothing and a deregistration broadcasts to the one client.
    log.clear();
    transport.deliver(R"({"type":3,"id":1})");
    // An id kept with a null object would show up as a key here, so the answer has to be an empty
    // object.
    EXPECT_EQ(transport.lastResponse().value(keys.data), OrvJsonValue(OrvJsonObject()));
    channel.registerObject("object", &object);
    // Clears the answer to init, so that the count below holds the deregistration broadcast alone.
    transport.clear();
    // The broadcast runs over every listed transport, so a null entry left by connectTo would be
    // met here.
    channel.deregisterObject(&object);
    EXPECT_EQ(transport.messageCount(), 1u);
}

TEST_F(ChannelTest, BlockUpdatesChangeIsRelayedFromThePublisherOnlyOnChange)
{
    std::vector<std::string> emissions;
    OrvObject::connect(publisher(), &OrvMetaObjectPublisher::blockUpdatesChanged, [&](bool block) {
        emissions.push_back(std::string("publisher:") + (block ? "true" : "false"));
    });
    // The channel's emission is a relay inside the publisher's: by then the publisher holds the value.
    OrvObject::connect(&channel, &OrvParlon::blockUpdatesChanged, [&](bool block) {
        emissions.push_back(std::string("channel:") + (block ? "true" : "false"));
        // Checked inside the handler, because after the step has finished the value would be right
        // even if the signal had come too early.
        EXPECT_EQ(publisher()->blockUpdates(), block);
    });

    struct Step
    {
        const char *name;
        std::function<void()> action;
        std::vector<std::string> expected; // as a set: observers run in connection order
    };
    // The steps share one channel and build on each other. Starting from false, the value after
    // each step is false, true, true, false, true, true, true, so moving or removing a step
    // changes what the later ones must expect.
    const Step steps[] = {
        {"setting the current value", [&] { channel.setBlockUpdates(false); }, {}},
        {"changing it on the channel", [&] { channel.setBlockUpdates(true); }, {"channel:true", "publisher:true"}},
        {"setting it again", [&] { channel.setBlockUpdates(true); }, {}},
        {"changing it on the publisher",
         [&] { publisher()->setBlockUpdates(false); },
         {"channel:false", "publisher:false"}},
        {"changing it through the channel's reflected property",
         [&] {
             const OrvMetaObject *mo = channel.metaObject();
             mo->property(mo->indexOfProperty("blockUpdates")).write(&channel, OrvVariant(true));
         },
         {"channel:true", "publisher:true"}},
        {"setting the current value through the publisher's bindable",
         [&] { publisher()->bindableBlockUpdates().setValue(true); },
         {}},
        {"an emission of the publisher alone",
         [&] { publisher()->blockUpdatesChanged(true); },
         {"channel:true", "publisher:true"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        emissions.clear();
        step.action();
        // Makes the result independent of connection order. The expected lists are written in the
        // same sorted order, channel before publisher.
        std::sort(emissions.begin(), emissions.end());
        EXPECT_EQ(emissions, step.expected);
    }
    EXPECT_TRUE(channel.blockUpdates());
    // The last real change was the write through the reflected property. The bare emission at the
    // end was relayed but set nothing, so both sides still read true.
    EXPECT_TRUE(publisher()->blockUpdates());
}

TEST_F(ChannelTest, BindableHandlesReachThePublishersMembers)
{
    OrvProperty<bool> paused{false};
    OrvProperty<int> interval{20};
    std::vector<bool> relayed;
    OrvObject::connect(&channel, &OrvParlon::blockUpdatesChanged, [&](bool block) { relayed.push_back(block); });

    channel.bindableBlockUpdates().setBinding([&] { return paused.value(); });
    channel.bindablePropertyUpdateInterval().setBinding([&] { return interval.value() * 2; });

    // The bindings live on the publisher's members.
    EXPECT_TRUE(publisher()->bindableBlockUpdates().hasBinding());
    EXPECT_TRUE(publisher()->bindablePropertyUpdateInterval().hasBinding());
    // The binding is evaluated as soon as it is set: 20 * 2 = 40.
    EXPECT_EQ(publisher()->propertyUpdateInterval(), 40);

    paused.setValue(true);
    interval.setValue(5);
    EXPECT_TRUE(publisher()->blockUpdates());
    EXPECT_EQ(publisher()->propertyUpdateInterval(), 10);
    // The channel reads the publisher's value, 5 * 2 = 10, and holds none of its own that could
    // differ.
    EXPECT_EQ(channel.propertyUpdateInterval(), 10);
    // Setting the binding gave false, the value already there, so nothing was emitted then. Only
    // the change of paused to true was relayed.
    EXPECT_EQ(relayed, std::vector<bool>{true});

    // The channel's reflected properties hand out the same handles.
    const OrvMetaObject *mo = channel.metaObject();
    const OrvUntypedBindable reflected = mo->property(mo->indexOfProperty("propertyUpdateInterval")).bindable(&channel);
    // Equal data pointers mean the same property, where equal values could also come from two
    // separate ones.
    EXPECT_EQ(reflected.data(), publisher()->bindablePropertyUpdateInterval().data());

    // A write on the publisher removes the binding made through the channel.
    publisher()->setPropertyUpdateInterval(70);
    EXPECT_FALSE(channel.bindablePropertyUpdateInterval().hasBinding());
    interval.setValue(1);
    // With the binding still in place, an interval of 1 would have made this 2; the written 70
    // stays.
    EXPECT_EQ(channel.propertyUpdateInterval(), 70);
}

// Does without the fixture, because the channel itself has to be destroyed halfway while the
// transport and the objects outlive it.
TEST(ChannelShutdownTest, DestroyingTheChannelTellsNobodyAndLeavesTransportsAndObjectsUsable)
{
    LogCapture log;
    RecordingTransport transport;
    TestCounter watched;
    auto doomed = std::make_unique<TestCounter>();
    auto channel = std::make_unique<OrvParlon>();
    channel->registerObject("watched", &watched);
    channel->registerObject("doomed", doomed.get());
    channel->connectTo(&transport);
    transport.deliver(R"({"type":3,"id":1})");
    // Type 7 subscribes the client to a signal of the watched object, so one more connection is
    // live when the channel goes.
    transport.deliver(R"({"type":7,"object":"watched","signal":4})");
    transport.deliver(R"({"type":4})");
    watched.setCount(1); // a change waiting for the next batch
    transport.clear();

    // Destroyed with a connected client, a subscription and a pending change, each of which could
    // otherwise cause a message on the way out.
    channel.reset();

    EXPECT_EQ(transport.messageCount(), 0u);
    // Nothing reaches the gone publisher any more.
    watched.setCount(2);
    // One check for each kind of connection: a property change, the destruction of a registered
    // object and a message from the transport.
    doomed.reset();
    transport.deliver(R"({"type":3,"id":2})");
    EXPECT_EQ(transport.messageCount(), 0u);
    EXPECT_TRUE(log.messages().empty());
}

} // namespace
