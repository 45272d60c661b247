// Object and transport lifetime: what clients are told when a published
// object goes, and what the publisher forgets when an object or a client goes.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "publisher/signalhandler.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using OrvParlonProtocol::keys;
using OrvParlonProtocol::TypePropertyUpdate;
using OrvParlonProtocol::TypeSignal;
namespace W = OrvParlonWarnings;
using OrvParlonInternal::destroyedSignalIndex;
using Transports = OrvList<OrvParlonAbstractTransport *>;

// The subscription messages below spell this index out as "signal":4, so they must change together
// with it.
constexpr int pingedIndex = 4; // WrapNode::pinged()

// Builds the whole warning text, since the log is compared by equality: for doomed it is the
// constant, a space and "doomed" in double quotes.
std::string unknownObject(const OrvString &id)
{
    return std::string(W::unknownObject) + " \"" + id.toStdString() + "\"";
}

// Holds one channel with a registered factory and two transports that each test connects as it
// needs. Tests that run several cases build a channel of their own for each case and share only
// the log.
class LifetimeTest : public ::testing::Test
{
protected:
    LifetimeTest() { channel.registerObject("factory", &factory); }

    OrvMetaObjectPublisher &publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }

    // Publishes factory's kept node to `client` through a call, and gives its id.
    OrvString keptNodeFor(RecordingTransport &client)
    {
        // The client must already be connected. The response is read straight after deliver(), so
        // the call has to be answered synchronously. The factory hands out the same node each
        // time, so a second client gets the same id and is added to that id's transports.
        client.deliver(R"({"type":6,"id":1,"object":"factory","method":"keptNode","args":[]})");
        const OrvJsonObject reference = client.lastResponse().value(keys.data).toObject();
        EXPECT_TRUE(reference.value(keys.data).isObject());
        return reference.value(keys.id).toString();
    }

    // The list is compared with its order: the tests expect the clients in the order in which they
    // were given the object.
    Transports transportsOf(const OrvString &id) { return OrvPublisherTableView(publisher()).wrappedTransports(id); }

    // True when the publisher keeps nothing keyed by the object or its id
    // (stale ids in wrappedIdsByTransport excepted).
    ::testing::AssertionResult forgotten(const OrvObject *object, const OrvString &id)
    {
        // Looks through the publisher's tables one by one and stops at the first that still has an
        // entry, so a failure names one table even if several are stale. A new table keyed by
        // object or id needs a check here too.
        OrvMetaObjectPublisher &p = publisher();
        if (OrvPublisherTableView(p).hasId(object))
            return ::testing::AssertionFailure() << "still in idsByObject";
        if (p.registeredObjects().count(id))
            return ::testing::AssertionFailure() << "still in objectsById";
        if (OrvPublisherTableView(p).isWrapped(id))
            return ::testing::AssertionFailure() << "still in wrappedById";
        if (OrvPublisherTableView(p).isTracked(object))
            return ::testing::AssertionFailure() << "still in notifySignalProperties";
        if (OrvPublisherTableView(p).hasPendingUpdate(object))
            return ::testing::AssertionFailure() << "still in pendingUpdates";
        if (OrvPublisherTableView(p).observedBindables(object).size())
            return ::testing::AssertionFailure() << "still in bindableObservers";
        if (OrvPublisherTableView(p).watchesDestruction(object))
            return ::testing::AssertionFailure() << "its destruction is still watched";
        return ::testing::AssertionSuccess();
    }

    // Declared first and so destroyed last: the log still captures while the channel and the
    // transports are torn down.
    LogCapture log;
    WrapFactory factory;
    RecordingTransport a;
    RecordingTransport b;
    // Declared last and so destroyed first, while the factory and the transports it refers to
    // still exist.
    OrvParlon channel;
};

// ---------------------------------------------------------------------------
// Registered objects

TEST_F(LifetimeTest, RegisteredObjectThatGoesIsAnnouncedAndForgotten)
{
    struct Case
    {
        const char *what;
        bool destroy; // otherwise deregistered
        bool clientsConnected;
    } cases[] = {
        {"destroyed after init, two clients", true, true},
        {"deregistered after init, two clients", false, true},
        {"destroyed after init, no client connected", true, false},
        {"deregistered while no client is connected", false, false},
    };
    // One expected message serves both ways of going: a deregistered object is announced to
    // clients just as a destroyed one is, although it still exists.
    const OrvJsonObject destroyedMessage = jsonObject(
        R"({"type":1,"object":"doomed","signal":0,"args":[{"__OrvObject*__":true,"id":"doomed"}]})");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrvParlon host;
        OrvMetaObjectPublisher &p = *OrvParlonPrivate::get(&host)->publisher;
        RecordingTransport first;
        RecordingTransport second;
        auto doomed = std::make_unique<TestObject>();
        // Kept for the lookups after the object went, when doomed.get() may be null. In the
        // destroyed cases it serves as a key and must not be dereferenced.
        const TestObject *const address = doomed.get();
        host.registerObject("doomed", doomed.get());
        host.connectTo(&first);
        host.connectTo(&second);
        first.deliver(R"({"type":3,"id":1})");
        second.deliver(R"({"type":3,"id":2})");
        // The clients leave after init, so they have known the object, but nobody is left to be
        // told of its end.
        if (!c.clientsConnected) {
            host.disconnectFrom(&first);
            host.disconnectFrom(&second);
        }
        // Drops the replies to init, so that the counts below cover just the announcement. The log
        // needs clearing as well, because each case ends by provoking two warnings.
        first.clear();
        second.clear();
        log.clear();

        // reset() leaves doomed null, while deregistering leaves it set; the last block of the
        // case relies on this to tell the two apart.
        if (c.destroy)
            doomed.reset();
        else
            host.deregisterObject(doomed.get());

        for (RecordingTransport *t : {&first, &second}) {
            if (c.clientsConnected) {
                ASSERT_EQ(t->messageCount(), 1u);
                EXPECT_EQ(t->lastMessage(), destroyedMessage);
            } else {
                EXPECT_EQ(t->messageCount(), 0u);
            }
        }
        EXPECT_FALSE(OrvPublisherTableView(p).hasId(address));
        EXPECT_EQ(p.registeredObjects().count("doomed"), 0u);
        EXPECT_FALSE(OrvPublisherTableView(p).isTracked(address));
        EXPECT_EQ(OrvPublisherTableView(p).observedBindables(address).size(), 0u);
        EXPECT_TRUE(log.messages().empty());

        // Messages naming it are refused from now on.
        if (!c.clientsConnected)
            host.connectTo(&first);
        first.deliver(R"({"type":6,"id":3,"object":"doomed","method":"touch","args":[]})");
        first.deliver(R"({"type":7,"object":"doomed","signal":22})");
        // One warning for the call and one for the signal connection, both with the same text. The
        // refused call gets no response either.
        EXPECT_EQ(log.warnings(), std::vector<std::string>(2, unknownObject("doomed")));
        EXPECT_TRUE(first.messagesOfType(OrvParlonProtocol::TypeResponse).empty());
        // A deregistered object lives on untracked: its changes and its end reach nobody.
        if (doomed) {
            first.clear();
            doomed->setCount(9);
            doomed->valuesChanged(1, "late");
            doomed.reset();
            EXPECT_EQ(first.messageCount(), 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// Transports

TEST_F(LifetimeTest, WrappedObjectIsForgottenWhenItsLastClientGoes)
{
    // On the heap, so that the test can destroy it while the channel lives on. The address is kept
    // to look up its entries afterwards.
    auto second = std::make_unique<RecordingTransport>();
    OrvParlonAbstractTransport *const secondAddress = second.get();
    channel.connectTo(&a);
    channel.connectTo(second.get());
    const OrvString id = keptNodeFor(a);
    EXPECT_EQ(keptNodeFor(*second), id);
    ASSERT_EQ(transportsOf(id), (Transports{&a, secondAddress}));

    // One of two clients goes: the id loses that transport but stays known, because the second
    // client still holds it.
    channel.disconnectFrom(&a);
    EXPECT_EQ(transportsOf(id), Transports{secondAddress});
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedIdCount(&a), 0u);
    EXPECT_EQ(OrvPublisherTableView(publisher()).idOf(factory.keptNode()), id);

    second.reset(); // a destroyed transport is removed too
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedIdCount(secondAddress), 0u);
    EXPECT_TRUE(forgotten(factory.keptNode(), id));
    EXPECT_EQ(a.messagesOfType(TypeSignal).size(), 0u) << "a forgotten object is not announced";

    // The host object lives on; met again it is a new wrapped object.
    channel.connectTo(&a);
    const OrvString again = keptNodeFor(a);
    // The old id is not reused, so a reference that a client kept from before cannot come to mean
    // the new entry.
    EXPECT_NE(again, id);
    EXPECT_EQ(transportsOf(again), Transports{&a});
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(LifetimeTest, ObjectDestroyedBeforeItsClientGoesIsSkipped)
{
    channel.connectTo(&a);
    channel.connectTo(&b);
    a.deliver(R"({"type":6,"id":1,"object":"factory","method":"createNode","args":[]})");
    const OrvString goneId = a.lastResponse().value(keys.data).toObject().value(keys.id).toString();
    // The pointer has to be fetched while the id is still known, as the client was given just a
    // reference. The cast relies on createNode() making a WrapNode.
    WrapNode *gone = static_cast<WrapNode *>(OrvPublisherTableView(publisher()).wrappedObject(goneId));
    const OrvString keptId = keptNodeFor(a);
    keptNodeFor(b);

    delete gone;
    ASSERT_FALSE(OrvPublisherTableView(publisher()).isWrapped(goneId));
    // The one signal is the announcement of the deleted node; the kept node has sent none.
    ASSERT_EQ(a.messagesOfType(TypeSignal).size(), 1u);
    // The destroyed object's pair goes with it; only the kept node's stays.
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedIdCount(&a), 1u);

    // Client a knew two ids and one is left, so its removal has to deal with the kept node alone
    // and leave b's claim on it in place.
    channel.disconnectFrom(&a);

    EXPECT_EQ(transportsOf(keptId), Transports{&b});
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedIds().size(), 1u);
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedIdCount(&a), 0u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LifetimeTest, RemovingAClientThatKnowsNoWrappedObjectChangesNothing)
{
    channel.connectTo(&a);
    channel.connectTo(&b);
    const OrvString id = keptNodeFor(a);
    // Plain auto makes a copy, so the later comparison is with the state before the removals and
    // not with the live table itself. It covers the whole table, so even an empty entry added for
    // b would show.
    const auto recorded = OrvPublisherTableView(publisher()).wrappedIdsByTransport();

    channel.disconnectFrom(&b);
    // Called directly to reach the publisher with a transport it has already dropped, and then
    // with null; both must leave the tables as they are.
    publisher().transportRemoved(&b); // a second time
    publisher().transportRemoved(nullptr);

    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedIds().size(), 1u);
    EXPECT_EQ(transportsOf(id), Transports{&a});
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedIdsByTransport(), recorded);
    EXPECT_TRUE(OrvPublisherTableView(publisher()).hasId(factory.keptNode()));
}

TEST_F(LifetimeTest, SignalsOfWrappedObjectsGoOnlyToTheClientsThatRemain)
{
    RecordingTransport c;
    for (RecordingTransport *t : {&a, &b, &c})
        channel.connectTo(t);
    // All three clients know the kept node, while the node created next is known to b alone.
    // Removing b must therefore shorten the first one's list and forget the second entirely.
    const OrvString sharedId = keptNodeFor(a);
    keptNodeFor(b);
    keptNodeFor(c);
    b.deliver(R"({"type":6,"id":1,"object":"factory","method":"createNode","args":[]})");
    const OrvString onlyBsId = b.lastResponse().value(keys.data).toObject().value(keys.id).toString();
    WrapNode *onlyBs = static_cast<WrapNode *>(OrvPublisherTableView(publisher()).wrappedObject(onlyBsId));
    // Only a asks for the kept node's signal, yet c is expected to receive it below: the
    // connection belongs to the object, and its signal goes to the clients that know the object.
    a.deliver(("{\"type\":7,\"object\":\"" + sharedId.toStdString() + "\",\"signal\":4}").c_str());
    b.deliver(("{\"type\":7,\"object\":\"" + onlyBsId.toStdString() + "\",\"signal\":4}").c_str());

    channel.disconnectFrom(&b);
    EXPECT_EQ(transportsOf(sharedId), (Transports{&a, &c}));
    for (RecordingTransport *t : {&a, &b, &c})
        t->clear();

    // The messages are counted right after the emission with no event processing between, so
    // delivery has to be synchronous.
    factory.keptNode()->ping();
    onlyBs->ping(); // forgotten with b: its connections went too

    EXPECT_EQ(a.messageCount(), 1u);
    EXPECT_EQ(c.messageCount(), 1u);
    EXPECT_EQ(b.messageCount(), 0u);
    EXPECT_EQ(a.lastMessage(), c.lastMessage());
    EXPECT_EQ(a.lastMessage().value(keys.object).toString(), sharedId);
    EXPECT_EQ(a.lastMessage().value(keys.signal), OrvJsonValue(pingedIndex));

    // c is local to the test and ends before the fixture's channel does, so it is taken out first.
    channel.disconnectFrom(&c);
}

// ---------------------------------------------------------------------------
// Pending property updates

TEST_F(LifetimeTest, ChangesOfAnObjectDestroyedBeforeTheBatchAreNotSent)
{
    struct Case
    {
        const char *what;
        std::function<void(TestObject &)> change;
    } cases[] = {
        {"a notify signal", [](TestObject &o) { o.setCount(3); }},
        // The report of a bindable changed in another thread is queued to the
        // publisher's thread, and arrives after the object went.
        {"a bindable changed in another thread",
         [](TestObject &o) { std::thread([&o] { o.setBindableValue(4); }).join(); }},
        {"both",
         [](TestObject &o) {
             o.setCount(5);
             // join() ends the thread before the caller destroys the object, so the reference
             // stays valid and just the queued report outlives the object.
             std::thread([&o] { o.setBindableValue(6); }).join();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrvParlon host;
        RecordingTransport client;
        // Its update shows that the batch was sent. Without it, a batch rightly left empty would
        // look the same as one that had not gone out yet.
        TestCounter marker;
        auto doomed = std::make_unique<TestObject>();
        host.registerObject("doomed", doomed.get());
        host.registerObject("marker", &marker);
        host.connectTo(&client);
        client.deliver(R"({"type":3,"id":1})");
        client.deliver(R"({"type":4})");

        // These three steps run before any events are processed, so the doomed object's changes
        // are still waiting when it goes, and the marker's change joins the same batch.
        c.change(*doomed);
        doomed.reset();
        marker.setCount(1);

        ASSERT_TRUE(orvProcessEventsUntil([&] { return !client.messagesOfType(TypePropertyUpdate).empty(); }));
        const std::vector<OrvJsonObject> updates = client.messagesOfType(TypePropertyUpdate);
        // Exactly one message with one entry, the marker's: an entry for the destroyed object
        // would make it two.
        ASSERT_EQ(updates.size(), 1u);
        const OrvJsonArray entries = updates.front().value(keys.data).toArray();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.at(0).toObject().value(keys.object), OrvJsonValue("marker"));
        // Nothing may stay behind for the destroyed object either, since a leftover entry would be
        // keyed by an address that is no longer valid.
        EXPECT_TRUE(OrvPublisherTableView(*OrvParlonPrivate::get(&host)->publisher).pendingUpdateCount() == 0);
        host.disconnectFrom(&client);
    }
}

} // namespace
