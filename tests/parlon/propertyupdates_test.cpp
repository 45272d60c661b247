// Property updates: how changes are coalesced into batches, who receives a
// batch and when (the idle handshake), blocking, the update interval, and
// changes made on other threads.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/base/orvlogging.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/asyncobjects.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using OrvParlonProtocol::keys;

// An interval that never expires during a test: batches are then run by hand.
constexpr int kByHand = 3600 * 1000;

// Goes through the channel's private part, so that a test can run a batch directly with
// sendPendingPropertyUpdates() and does not depend on the timer.
OrvMetaObjectPublisher &publisherOf(OrvParlon &channel) { return *OrvParlonPrivate::get(&channel)->publisher; }

// The publisher answers this message, so a test that counts messages has to clear the client's
// record afterwards or allow for the response.
void init(RecordingTransport &client) { client.deliver(R"({"type":3,"id":0})"); }
// One idle message is good for one burst: it sends whatever is queued and leaves the client busy,
// or, with an empty queue, marks the client idle so that the next batch goes out directly.
void idle(RecordingTransport &client) { client.deliver(R"({"type":4})"); }

// The entries of one property-update message, each compact, sorted (the
// order of entries in a batch is not fixed).
std::vector<std::string> entriesOf(const OrvJsonObject &message)
{
    std::vector<std::string> entries;
    for (const OrvJsonValue &entry : message.value(keys.data).toArray())
        entries.push_back(compact(entry));
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The property-update messages a client received, oldest first.
std::vector<std::vector<std::string>> updatesOf(const RecordingTransport &client)
{
    // The outer vector keeps the message boundaries. Two entries in one message and two messages
    // of one entry each therefore compare as different, which is how the tests tell one batch from
    // two.
    std::vector<std::vector<std::string>> updates;
    for (const OrvJsonObject &message : client.messagesOfType(OrvParlonProtocol::TypePropertyUpdate))
        updates.push_back(entriesOf(message));
    return updates;
}

using Updates = std::vector<std::vector<std::string>>;

// Gives each test one registered object and one connected client that has sent neither init nor
// idle. A test picks its interval and then decides when the client becomes idle, usually through
// startIdleClient().
class PropertyUpdatesTest : public ::testing::Test
{
protected:
    PropertyUpdatesTest()
    {
        channel.registerObject("object", &object);
        channel.connectTo(&client);
    }

    OrvMetaObjectPublisher &publisher() { return publisherOf(channel); }
    size_t queued(RecordingTransport &transport)
    {
        // Counts messages that wait for the client's next idle. Changes not yet made into a batch
        // are counted separately, by pendingUpdateCount().
        return OrvPublisherTableView(publisher()).queuedMessages(&transport);
    }
    // Tracking starts with the first init; the client is then made idle and its record cleared.
    void startIdleClient()
    {
        // The order matters: init has to come before idle, and the record is cleared last so that
        // the init response does not show up in later message counts.
        init(client);
        idle(client);
        client.clear();
        log.clear(); // the descriptions warn about TestObject's untracked properties
    }

    // Members are destroyed in reverse order, so the client goes while the channel still exists,
    // and the object outlives the channel. The log capture comes first and so spans the lifetime
    // of all the others.
    LogCapture log;
    TestObject object;
    OrvParlon channel;
    RecordingTransport client;
};

// ---------------------------------------------------------------------------
// What one batch carries

TEST_F(PropertyUpdatesTest, ManyChangesOfOnePropertyMakeOneEntryWithTheValueAtBatchTime)
{
    channel.setPropertyUpdateInterval(kByHand);
    startIdleClient();

    // Ten emissions of countChanged end with count at 10. The extra emission below passes -1
    // without touching the property, so the two halves of the entry must differ: 10 under the
    // properties, [-1] under the signals.
    for (int value = 1; value <= 10; ++value)
        object.setCount(value);
    // The latest emission's arguments are sent as they were; the property is read anew.
    object.countChanged(-1);
    EXPECT_EQ(client.messageCount(), 0u) << "nothing leaves before the batch";
    publisher().sendPendingPropertyUpdates();

    // Keys are indexes written as strings: "1" under the properties is count, "4" under the
    // signals is its notify signal countChanged.
    EXPECT_EQ(updatesOf(client), (Updates{{R"({"object":"object","properties":{"1":10},"signals":{"4":[-1]}})"}}));
    EXPECT_TRUE(OrvPublisherTableView(publisher()).pendingUpdateCount() == 0);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PropertyUpdatesTest, EntryCarriesTheNotifiedPropertiesAndTheLatestSignalArguments)
{
    // Both objects are locals and the channel is a fixture member, so they are destroyed while
    // still registered with a live channel.
    SharedNotifyObject shared;
    TestCounter counter;
    channel.registerObject("shared", &shared);
    channel.registerObject("counter", &counter);
    channel.setPropertyUpdateInterval(kByHand);
    startIdleClient();

    struct Case
    {
        // Shown by SCOPED_TRACE when a case fails, since all cases share the same expectation
        // line.
        const char *what;
        std::function<void()> change;
        // Must be listed in sorted order, because entriesOf() sorts what was received: the entry
        // for "counter" comes before the one for "object".
        std::vector<std::string> entries;
    };
    // The cases run in order on the same objects, so values carry over from one to the next. An
    // entry still lists only what changed since the last batch: the case that sets count and text
    // does not repeat "3" or "9" from the case before it.
    const Case cases[] = {
        {"one signal notifying two properties",
         [&] { shared.valuesChanged(); },
         {R"({"object":"shared","properties":{"1":1,"2":2},"signals":{"4":[]}})"}},
        {"a bindable property without notify signal",
         [&] { object.setBindableValue(5); },
         {R"({"object":"object","properties":{"9":5},"signals":{}})"}},
        {"a signal emitted twice, and a bindable property",
         [&] {
             // Two emissions, with 3 and then 4, collapse into the single argument list [4]. The
             // bindable property adds "9" to the properties but nothing to the signals, as it has
             // no notify signal.
             object.setX(3);
             object.setX(4);
             object.setBindableValue(6);
         },
         {R"({"object":"object","properties":{"3":4,"9":6},"signals":{"12":[4]}})"}},
        {"two notify signals of one object",
         [&] {
             object.setCount(2);
             object.setText("t");
         },
         {R"({"object":"object","properties":{"1":2,"2":"t"},"signals":{"4":[2],"8":["t"]}})"}},
        {"two objects, one entry each",
         [&] {
             // The change of the other object in between does not split the counter's entry: 8 is
             // overwritten by 9, and each object still has one entry. The enum value Fast travels
             // as the number 1.
             counter.setCount(8);
             object.setMode(TestObject::Fast);
             counter.setCount(9);
         },
         {R"({"object":"counter","properties":{"1":9},"signals":{"4":[9]}})",
          R"({"object":"object","properties":{"7":1},"signals":{"21":[1]}})"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        client.clear();
        // The batch of the previous case left the client busy. Without this idle the next batch
        // would only be queued and updatesOf() would come back empty.
        idle(client);
        c.change();
        publisher().sendPendingPropertyUpdates();
        EXPECT_EQ(updatesOf(client), Updates{c.entries});
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PropertyUpdatesTest, ObjectInASignalArgumentIsNotPublishedButAnObjectPropertyValueIs)
{
    ObjectHolder holder;
    TestCounter inProperty;
    TestCounter inArgument;
    channel.registerObject("holder", &holder);
    channel.setPropertyUpdateInterval(kByHand);
    startIdleClient();
    // Makes sure that the single wrapped id found at the end comes from this batch and not from
    // the init description.
    ASSERT_TRUE(OrvPublisherTableView(publisher()).wrappedIds().empty());

    // The property and the signal argument get different objects, so the checks below can tell
    // which of the two caused a publication.
    holder.setCounterSilently(&inProperty);

    holder.counterChanged(&inArgument);
    publisher().sendPendingPropertyUpdates();

    // Taken apart by hand rather than compared as text through updatesOf(), because the id of the
    // published object is not known in advance.
    const std::vector<OrvJsonObject> messages = client.messagesOfType(OrvParlonProtocol::TypePropertyUpdate);
    ASSERT_EQ(messages.size(), 1u);
    const OrvJsonArray data = messages[0].value(keys.data).toArray();
    ASSERT_EQ(data.size(), 1);
    const OrvJsonObject entry = data.at(0).toObject();
    EXPECT_EQ(compact(entry.value(keys.signals)), R"({"4":[null]})") << "plain conversion, no reference";

    const OrvJsonObject reference = entry.value(keys.properties).toObject().value("1").toObject();
    EXPECT_EQ(reference.value(keys.objectMarker), OrvJsonValue(true));
    const OrvString id = reference.value(keys.id).toString();
    EXPECT_EQ(id.size(), 38);
    EXPECT_TRUE(reference.value(keys.data).isObject()) << "a first publication carries the description";

    ASSERT_EQ(OrvPublisherTableView(publisher()).wrappedIds().size(), 1u);
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedObject(id), &inProperty);
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedTransports(id), OrvList<OrvParlonAbstractTransport *>{&client})
        << "known where its holder is known";
    // Completes the check of the null argument above: the object was not only left out of the
    // message, it was never given an id either.
    EXPECT_FALSE(OrvPublisherTableView(publisher()).hasId(&inArgument));
    EXPECT_TRUE(log.messages().empty());
}

// ---------------------------------------------------------------------------
// Who receives a batch, and when

TEST_F(PropertyUpdatesTest, IdleClientGetsTheNextBatchAndIsThenBusyUntilItsNextIdle)
{
    // Walks one client through the whole handshake: idle, sent to and busy, one batch queued,
    // queue flushed and still busy, then idle again.
    channel.setPropertyUpdateInterval(kByHand);
    startIdleClient();
    EXPECT_TRUE(publisher().isClientIdle(&client));
    EXPECT_EQ(client.messageCount(), 0u) << "idle with an empty queue sends nothing";

    object.setCount(1);
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(updatesOf(client), (Updates{{R"({"object":"object","properties":{"1":1},"signals":{"4":[1]}})"}}))
        << "sent at the end of the batch";
    EXPECT_FALSE(publisher().isClientIdle(&client));

    // The value is read when the batch runs, not when the client finally gets it, so this batch is
    // already a finished message holding 2 while it waits in the queue.
    object.setCount(2);
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(client.messageCount(), 1u) << "busy: the second batch waits";
    EXPECT_EQ(queued(client), 1u);

    idle(client);
    EXPECT_EQ(updatesOf(client), (Updates{{R"({"object":"object","properties":{"1":1},"signals":{"4":[1]}})"},
                                          {R"({"object":"object","properties":{"1":2},"signals":{"4":[2]}})"}}));
    EXPECT_FALSE(publisher().isClientIdle(&client)) << "busy again after its queue went out";
    EXPECT_EQ(queued(client), 0u);

    // The queue is empty this time, so this idle sends nothing and the client stays idle until a
    // batch has something for it.
    idle(client);
    EXPECT_TRUE(publisher().isClientIdle(&client));
    // An empty batch must not use up the idle state. If it did, the client would wait for an
    // update that never came and would have no reason to send idle again.
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(client.messageCount(), 2u) << "a batch without changes sends nothing";
    EXPECT_TRUE(publisher().isClientIdle(&client));
}

TEST_F(PropertyUpdatesTest, ClientThatNeverSentIdleKeepsEveryBatchAndGetsThemOldestFirst)
{
    RecordingTransport silent;
    channel.connectTo(&silent);
    channel.setPropertyUpdateInterval(kByHand);
    EXPECT_FALSE(publisher().isClientIdle(&silent)) << "never seen";
    EXPECT_FALSE(OrvPublisherTableView(publisher()).hasClientState(&silent));
    // Only this client sends init, yet the silent one gets a queue as well: one init starts the
    // tracking for the whole channel.
    init(client);

    // Coalescing works within a batch, not across batches. Running a batch after each change gives
    // three separate messages with the values 1, 2 and 3.
    for (int value = 1; value <= 3; ++value) {
        object.setCount(value);
        publisher().sendPendingPropertyUpdates();
    }
    EXPECT_EQ(silent.messageCount(), 0u);
    EXPECT_EQ(queued(silent), 3u) << "its record was made, busy, by the first batch";
    EXPECT_FALSE(publisher().isClientIdle(&silent));
    EXPECT_EQ(queued(client), 3u) << "no idle after init: busy too";

    // An init does not release the queue, even though its response goes out at once. The three
    // older updates stay behind until the idle below.
    init(silent);
    EXPECT_EQ(silent.messageCount(), 1u) << "the init response only";
    idle(silent);
    EXPECT_EQ(updatesOf(silent), (Updates{{R"({"object":"object","properties":{"1":1},"signals":{"4":[1]}})"},
                                          {R"({"object":"object","properties":{"1":2},"signals":{"4":[2]}})"},
                                          {R"({"object":"object","properties":{"1":3},"signals":{"4":[3]}})"}}));
    EXPECT_EQ(queued(silent), 0u);
    EXPECT_EQ(queued(client), 3u) << "the other client's queue is its own";
}

TEST_F(PropertyUpdatesTest, QueueOfARemovedTransportIsNeverSent)
{
    channel.setPropertyUpdateInterval(kByHand);
    // Starts the tracking but leaves the client busy, so the batch below ends up in the queue.
    init(client); // busy
    object.setCount(1);
    publisher().sendPendingPropertyUpdates();
    ASSERT_EQ(queued(client), 1u);

    channel.disconnectFrom(&client);
    // Uses the same transport object on purpose: state kept under its address would reappear here
    // if the disconnect had left it behind.
    channel.connectTo(&client);
    EXPECT_FALSE(publisher().isClientIdle(&client)) << "connected again: busy, with an empty queue";
    EXPECT_EQ(queued(client), 0u);
    // Would send the old update if it had survived. With nothing queued, this idle simply makes
    // the client idle.
    idle(client);
    EXPECT_EQ(updatesOf(client), Updates{});
    EXPECT_TRUE(publisher().isClientIdle(&client));
}

TEST_F(PropertyUpdatesTest, IdleAnsweredWhileItsBurstIsSentLeavesTheClientIdle)
{
    channel.setPropertyUpdateInterval(kByHand);
    // A client that acknowledges every update inside sendMessage.
    RecordingTransport eager;
    // The hook re-enters the publisher while it is still sending the queue. It reacts to property
    // updates only, so the init response does not make the client idle and both batches below are
    // queued first.
    eager.setSendHook([&eager](const OrvJsonObject &message) {
        if (message.value(keys.type).toInt() == OrvParlonProtocol::TypePropertyUpdate)
            idle(eager);
    });
    channel.connectTo(&eager);
    init(eager);

    object.setCount(1);
    publisher().sendPendingPropertyUpdates();
    object.setCount(2);
    publisher().sendPendingPropertyUpdates();
    ASSERT_EQ(queued(eager), 2u);

    // Sends two messages, and each triggers a nested idle from the hook. The nested calls must
    // neither send a queued message twice nor have their effect undone when the outer call
    // finishes, which would leave the client busy for good.
    idle(eager);
    EXPECT_EQ(updatesOf(eager).size(), 2u) << "each queued batch sent once";
    EXPECT_TRUE(publisher().isClientIdle(&eager));
    EXPECT_EQ(queued(eager), 0u);

    object.setCount(3);
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(updatesOf(eager).size(), 3u) << "idle, so the next batch goes out at once";
    EXPECT_EQ(updatesOf(eager).back(),
              std::vector<std::string>{R"({"object":"object","properties":{"1":3},"signals":{"4":[3]}})"});
}

TEST_F(PropertyUpdatesTest, WrappedObjectUpdatesGoOnlyToTheTransportsThatKnowIt)
{
    RecordingTransport other;
    channel.connectTo(&other);
    channel.setPropertyUpdateInterval(kByHand);
    TestObject child;
    startIdleClient();
    init(other);
    idle(other);
    other.clear();
    log.clear();
    // Publishes the child to the first client only. The returned reference carries the generated
    // id under which the child's updates are sent.
    const OrvString childId = publisher()
                                  .wrapResult(OrvVariant::fromValue(&child), &client, OrvString())
                                  .toObject()
                                  .value(keys.id)
                                  .toString();
    ASSERT_TRUE(OrvPublisherTableView(publisher()).isWrapped(childId));
    // Publishing the child describes another TestObject, which brings the same warnings as before;
    // they are dropped so that the final log check covers only the updates.
    log.clear();

    // Both changes fall into one batch, but the batch is split by audience: the registered object
    // goes to both clients, the wrapped one in a message of its own. The client gets both messages
    // on a single idle, so it turns busy only after the whole burst.
    child.setCount(5);
    object.setCount(6);
    publisher().sendPendingPropertyUpdates();

    const std::string registered = R"({"object":"object","properties":{"1":6},"signals":{"4":[6]}})";
    const std::string wrapped = R"({"object":")" + childId.toStdString()
                                + R"(","properties":{"1":5},"signals":{"4":[5]}})";
    EXPECT_EQ(updatesOf(client), (Updates{{registered}, {wrapped}})) << "the broadcast message first, then its own";
    EXPECT_EQ(updatesOf(other), Updates{{registered}});

    // Only the wrapped object changed: the other client is not even enqueued for.
    client.clear();
    other.clear();
    // Both clients are busy from the batch above. They have to be idle here, so that silence from
    // the second one means it had nothing to get and not that its message is waiting.
    idle(client);
    idle(other);
    child.setCount(7);
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(updatesOf(client).size(), 1u);
    EXPECT_EQ(other.messageCount(), 0u);
    EXPECT_TRUE(publisher().isClientIdle(&other));
    EXPECT_TRUE(log.messages().empty());
}

// Does not use the fixture, whose constructor already connects a client: the orphan has to be
// published before any transport exists.
TEST(PropertyUpdates, WrappedObjectKnownToNoTransportIsSentToNobody)
{
    LogCapture log;
    TestObject registered;
    TestObject orphan;
    OrvParlon channel;
    channel.setPropertyUpdateInterval(kByHand);
    channel.registerObject("object", &registered);
    OrvMetaObjectPublisher &publisher = publisherOf(channel);
    // Published while no client was connected: its record lists nobody.
    const OrvString orphanId =
        publisher.wrapResult(OrvVariant::fromValue(&orphan), nullptr, OrvString()).toObject().value(keys.id).toString();
    ASSERT_TRUE(OrvPublisherTableView(publisher).wrappedTransports(orphanId).empty());

    RecordingTransport client;
    channel.connectTo(&client);
    init(client);
    idle(client);
    client.clear();
    log.clear(); // the description's warnings about untracked properties
    // The orphan's change is still collected like the other one. It is only when the batch is sent
    // that no receiver is found for it.
    orphan.setCount(3);
    registered.setCount(4);
    publisher.sendPendingPropertyUpdates();

    EXPECT_EQ(updatesOf(client), Updates{{R"({"object":"object","properties":{"1":4},"signals":{"4":[4]}})"}});
    EXPECT_TRUE(OrvPublisherTableView(publisher).pendingUpdateCount() == 0) << "dropped with its batch";
    EXPECT_TRUE(log.messages().empty());
}

TEST(PropertyUpdates, ChangeOfAnObjectNoLongerTrackedIsIgnored)
{
    LogCapture log;
    OrvParlon channel;
    RecordingTransport client;
    channel.setPropertyUpdateInterval(kByHand);
    channel.connectTo(&client);
    OrvMetaObjectPublisher &publisher = publisherOf(channel);
    // Allocated on the heap so that it can be destroyed in the middle of the test, while the
    // channel and the client are still in use.
    auto *gone = new TestObject;
    channel.registerObject("gone", gone);
    // Never registered or published, so it covers the other way to be untracked: alive, but
    // unknown to the publisher.
    TestObject stranger;
    init(client);
    idle(client);
    client.clear();

    // What a report queued before the object went would do when it arrives.
    const int bindableIndex = gone->metaObject()->indexOfProperty("bindableValue");
    // The property index is taken before this line, since the meta object can only be asked while
    // the object lives. Afterwards the pointer is no more than an address to look up.
    delete gone;
    publisher.propertyValueChanged(gone, bindableIndex);
    publisher.propertyValueChanged(&stranger, bindableIndex);
    EXPECT_TRUE(OrvPublisherTableView(publisher).pendingUpdateCount() == 0);

    publisher.sendPendingPropertyUpdates();
    EXPECT_EQ(client.messagesOfType(OrvParlonProtocol::TypePropertyUpdate).size(), 0u);
}

// ---------------------------------------------------------------------------
// Blocking updates

TEST_F(PropertyUpdatesTest, BlockedChangesAreKeptAndLeaveInOneBatchWhenUnblocked)
{
    channel.setPropertyUpdateInterval(kByHand);
    std::vector<bool> announced;
    // Records each announcement with its value, so the test sees both that the signal fires once
    // per switch and what it carries.
    OrvObject::connect(&channel, &OrvParlon::blockUpdatesChanged, &channel,
                       [&announced](bool block) { announced.push_back(block); });
    startIdleClient();
    // Left pending on purpose, with its timer running, so that blocking has both a timer to stop
    // and an older change to keep.
    object.setCount(1);
    ASSERT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive());

    channel.setBlockUpdates(true);
    EXPECT_FALSE(OrvPublisherTableView(publisher()).updateTimerActive());
    EXPECT_EQ(announced, std::vector<bool>{true});
    object.setCount(2);
    object.setText("blocked");
    object.setBindableValue(11);
    // Even a direct call sends nothing and queues nothing while blocked, and the collected changes
    // stay where they are.
    publisher().sendPendingPropertyUpdates();
    EXPECT_FALSE(OrvPublisherTableView(publisher()).updateTimerActive()) << "changes do not start it while blocked";
    EXPECT_EQ(client.messageCount(), 0u);
    EXPECT_EQ(queued(client), 0u);
    // The count is by object, not by property: count, text and the bindable value have all
    // changed, but they belong to one object.
    EXPECT_EQ(OrvPublisherTableView(publisher()).pendingUpdateCount(), 1u) << "still collected";

    // Unblocking runs a batch at once, without waiting for the timer. The count of 1 set before
    // the block never leaves, because 2 replaced it in the same pending entry.
    channel.setBlockUpdates(false);
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
    EXPECT_EQ(
        updatesOf(client),
        (Updates{
            {R"({"object":"object","properties":{"1":2,"2":"blocked","9":11},"signals":{"4":[2],"8":["blocked"]}})"}}));
    EXPECT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PropertyUpdatesTest, BlockedUpdatesStillDeliverWhatWasQueuedBefore)
{
    channel.setPropertyUpdateInterval(kByHand);
    init(client); // busy
    object.setCount(1);
    publisher().sendPendingPropertyUpdates();
    ASSERT_EQ(queued(client), 1u);

    channel.setBlockUpdates(true);
    object.setCount(2);
    // Blocking stops new batches from being made, so the queue keeps its one message and the count
    // of 2 stays pending.
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(queued(client), 1u);

    // The block does not hold back messages that are already made: an idle still flushes the
    // queue.
    idle(client);
    EXPECT_EQ(updatesOf(client), Updates{{R"({"object":"object","properties":{"1":1},"signals":{"4":[1]}})"}});

    // The client is busy again: what was held back waits for its next idle.
    channel.setBlockUpdates(false);
    // Unblocking turned the pending change into a message, but the client has been busy since the
    // flush, so the message is queued.
    EXPECT_EQ(queued(client), 1u);
    idle(client);
    EXPECT_EQ(updatesOf(client), (Updates{{R"({"object":"object","properties":{"1":1},"signals":{"4":[1]}})"},
                                          {R"({"object":"object","properties":{"1":2},"signals":{"4":[2]}})"}}));
}

// ---------------------------------------------------------------------------
// The update interval

TEST_F(PropertyUpdatesTest, IntervalZeroSendsOneBatchPerPassOfTheEventLoop)
{
    channel.setPropertyUpdateInterval(0);
    startIdleClient();
    // Setting the interval started a zero timer; let it run out.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return !OrvPublisherTableView(publisher()).updateTimerActive(); }));

    // Four changes to three properties within one pass of the loop, which the single timer started
    // by the first of them turns into one entry.
    object.setCount(1);
    object.setCount(2);
    object.setText("zero");
    object.setBindableValue(3);
    EXPECT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive());
    EXPECT_EQ(client.messageCount(), 0u) << "never inside the change";

    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.messageCount() > 0; }));
    EXPECT_FALSE(OrvPublisherTableView(publisher()).updateTimerActive()) << "a zero timer stops after its batch";
    // One more pass gives an unwanted second batch the chance to show up before the messages are
    // compared.
    OrvThread::currentThread()->processEvents();
    EXPECT_EQ(
        updatesOf(client),
        (Updates{{R"({"object":"object","properties":{"1":2,"2":"zero","9":3},"signals":{"4":[2],"8":["zero"]}})"}}));

    idle(client);
    object.setCount(4);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return updatesOf(client).size() == 2; }));
    EXPECT_FALSE(OrvPublisherTableView(publisher()).updateTimerActive());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PropertyUpdatesTest, NegativeIntervalSendsABatchForEveryChange)
{
    channel.setPropertyUpdateInterval(-1);
    startIdleClient();

    object.setCount(1);
    EXPECT_EQ(updatesOf(client), Updates{{R"({"object":"object","properties":{"1":1},"signals":{"4":[1]}})"}})
        << "inside the change";
    // These two changes are not merged, although the client is busy and neither can be sent yet: a
    // negative interval makes a batch per change, whatever the state of the client.
    object.setCount(2);
    object.setBindableValue(4);
    EXPECT_EQ(queued(client), 2u) << "two more batches, waiting for the busy client";
    EXPECT_FALSE(OrvPublisherTableView(publisher()).updateTimerActive());

    idle(client);
    EXPECT_EQ(updatesOf(client), (Updates{{R"({"object":"object","properties":{"1":1},"signals":{"4":[1]}})"},
                                          {R"({"object":"object","properties":{"1":2},"signals":{"4":[2]}})"},
                                          {R"({"object":"object","properties":{"9":4},"signals":{}})"}}));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PropertyUpdatesTest, ChangingTheIntervalRestartsTheTimer)
{
    // No interval is set first, so this part runs with the channel's default one.
    startIdleClient();
    EXPECT_FALSE(OrvPublisherTableView(publisher()).updateTimerActive());

    channel.setPropertyUpdateInterval(kByHand);
    EXPECT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive()) << "started even with nothing pending";
    // A restarted timer gets a new id, so comparing ids shows whether it was restarted, which
    // updateTimerActive() alone cannot tell.
    const int first = OrvPublisherTableView(publisher()).updateTimerId();
    object.setCount(1);
    EXPECT_EQ(OrvPublisherTableView(publisher()).updateTimerId(), first) << "a change does not restart a running timer";

    channel.setPropertyUpdateInterval(kByHand * 2);
    const int second = OrvPublisherTableView(publisher()).updateTimerId();
    EXPECT_NE(second, first);
    EXPECT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive());
    channel.setPropertyUpdateInterval(kByHand * 2);
    EXPECT_EQ(OrvPublisherTableView(publisher()).updateTimerId(), second) << "the same value is no change";

    // The restart takes the new period: with the old one nothing would come.
    channel.setPropertyUpdateInterval(1);
    // The change delivered here is the count of 1 made further up. It stayed pending through both
    // restarts, so changing the interval neither sends nor loses what was collected.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.messageCount() > 0; }));
    EXPECT_EQ(updatesOf(client), Updates{{R"({"object":"object","properties":{"1":1},"signals":{"4":[1]}})"}});
    EXPECT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive()) << "a positive interval keeps it running";

    // A negative interval leaves a running timer alone; it expires once more and stops.
    channel.setPropertyUpdateInterval(-1);
    EXPECT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive());
    // The stop happens when the timer expires, so the loop has to run. The period still in force
    // is the 1 set before, which keeps the wait short.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return !OrvPublisherTableView(publisher()).updateTimerActive(); }));

    // Blocking stops it; unblocking starts it again.
    channel.setPropertyUpdateInterval(kByHand);
    EXPECT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive());
    channel.setBlockUpdates(true);
    EXPECT_FALSE(OrvPublisherTableView(publisher()).updateTimerActive());
    // The new value is accepted during the block but does not start a timer; that is left to the
    // unblocking below.
    channel.setPropertyUpdateInterval(kByHand * 3);
    EXPECT_FALSE(OrvPublisherTableView(publisher()).updateTimerActive()) << "not while blocked";
    channel.setBlockUpdates(false);
    EXPECT_TRUE(OrvPublisherTableView(publisher()).updateTimerActive());
    EXPECT_TRUE(log.messages().empty());
}

// ---------------------------------------------------------------------------
// Changes on other threads

TEST(PropertyUpdatesThreads, ChangeOnAnotherThreadIsSentFromThePublishersThread)
{
    struct Case
    {
        const char *what;
        int interval;
        // A plain function pointer is enough, because the lambdas below capture nothing and
        // convert to it.
        void (*change)(TestObject *object); // five changes, on the object's thread
        const char *entry;
    };
    const auto countToFive = [](TestObject *object) {
        for (int value = 1; value <= 5; ++value)
            object->setCount(value);
    };
    const auto bindableToFive = [](TestObject *object) {
        for (int value = 1; value <= 5; ++value)
            object->setBindableValue(value);
    };
    // The count goes from 1 to 5 on the worker, and the entry shows 5 in both halves: the property
    // as read at batch time and the arguments of the last emission.
    const char *const notified = R"({"object":"remote","properties":{"1":5},"signals":{"4":[5]}})";
    const char *const bound = R"({"object":"remote","properties":{"9":5},"signals":{}})";
    const Case cases[] = {
        {"notify signal, positive interval", 1, countToFive, notified},
        {"notify signal, interval 0", 0, countToFive, notified},
        {"notify signal, negative interval", -1, countToFive, notified},
        {"bindable property, positive interval", 1, bindableToFive, bound},
        {"bindable property, interval 0", 0, bindableToFive, bound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        OrvParlon channel;
        RecordingTransport client;
        // The hook runs on whichever thread sends. If an update did leave from the worker, it
        // would write to the vector while this thread reads it, so both sides take the lock.
        std::mutex mutex;
        std::vector<std::thread::id> updateThreads;
        client.setSendHook([&](const OrvJsonObject &message) {
            if (message.value(keys.type).toInt() != OrvParlonProtocol::TypePropertyUpdate)
                return;
            std::lock_guard lock(mutex);
            updateThreads.push_back(std::this_thread::get_id());
        });
        channel.setPropertyUpdateInterval(c.interval);
        channel.connectTo(&client);

        OrvThread worker;
        worker.start();
        auto *remote = new TestObject;
        // Moved before it is registered, so the publisher meets an object that already belongs to
        // another thread.
        remote->moveToThread(&worker);
        channel.registerObject("remote", remote);
        init(client);
        idle(client);
        log.clear(); // the description's warnings about untracked properties

        // All changes are made before this thread looks at its loop again.
        std::promise<void> changed;
        // The references captured here stay valid because this thread waits on the promise before
        // it leaves the scope.
        worker.post([&changed, &c, remote] {
            c.change(remote);
            changed.set_value();
        });
        // Blocks without running the event loop, so none of the five changes can be handled early.
        // That is why one batch is expected even with the interval -1, where changes on the
        // publisher's own thread would make one batch each.
        changed.get_future().wait();
        ASSERT_TRUE(orvProcessEventsUntil([&] {
            std::lock_guard lock(mutex);
            return !updateThreads.empty();
        }));
        // The wait above ends with the first update. This extra pass lets a second one arrive,
        // which would then fail the comparison of thread ids or the check of the queue.
        OrvThread::currentThread()->processEvents();
        {
            std::lock_guard lock(mutex);
            // Checks two things at once: exactly one update was sent, and it was sent from this
            // thread.
            EXPECT_EQ(updateThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
        }
        EXPECT_EQ(updatesOf(client), Updates{{c.entry}});
        {
            OrvMetaObjectPublisher &publisher = publisherOf(channel);
            EXPECT_TRUE(OrvPublisherTableView(publisher).queuedMessages(&client) == 0)
                << "one batch for all five changes";
        }

        std::promise<void> deleted;
        // The object belongs to the worker, so it is deleted there, while the worker's loop still
        // runs and before the thread is told to quit.
        worker.post([&] {
            delete remote;
            deleted.set_value();
        });
        deleted.get_future().wait();
        worker.quit();
        // The thread has to be finished before its object goes out of scope at the end of the
        // iteration.
        worker.wait();
        EXPECT_TRUE(log.messages().empty()) << "no timer started from the wrong thread";
    }
}

} // namespace
