// Client initialisation and registration: what init describes, when
// tracking of registered objects starts, and how long the publisher watches
// a registered object.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "publisher/signalhandler.h"
#include "tests/support/asyncobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using OrvParlonProtocol::keys;
namespace W = OrvParlonWarnings;
using OrvParlonInternal::destroyedSignalIndex;

// Some requests below write this index as a literal 4, so both have to change if TestObject gets
// another signal ahead of this one.
constexpr int countChangedIndex = 4; // TestObject's notify signal of "count"

// Gives the names as a sorted set, so comparisons do not depend on the order of the members.
std::set<std::string> memberNames(const OrvJsonObject &object)
{
    std::set<std::string> names;
    for (const auto &[key, value] : object)
        names.insert(key.toStdString());
    return names;
}

// Takes an init's answer as text, as the WebSocket transport does; the text
// is read back and recorded as a message too.
class TextTransport : public RecordingTransport
{
    ORV_OBJECT(TextTransport, RecordingTransport)

public:
    bool sendsCompactText() const override { return true; }
    void sendCompactText(OrvByteArray text) override
    {
        // Copied before the base class gets the text, because the next line moves it away.
        texts.push_back(text.toStdString());
        OrvParlonAbstractTransport::sendCompactText(std::move(text));
    }

    // Kept apart from the recorded messages: one answer shows up both here and, read back, among
    // the messages.
    std::vector<std::string> texts;
};

// Says it takes text but keeps the default, which reads the text back and
// sends the object.
class DefaultTextTransport : public RecordingTransport
{
    ORV_OBJECT(DefaultTextTransport, RecordingTransport)

public:
    bool sendsCompactText() const override { return true; }
};

} // namespace

ORV_REFLECT(TextTransport);
ORV_REFLECT(DefaultTextTransport);

namespace {

// Registers and connects nothing by itself, since the order of registering, connecting and
// initialising is what these tests vary. The channel is declared after the objects and so is
// destroyed before them.
class InitializationTest : public ::testing::Test
{
protected:
    OrvMetaObjectPublisher *publisher() { return OrvParlonPrivate::get(&channel)->publisher; }

    OrvJsonObject initialize(RecordingTransport &client, int id = 1)
    {
        client.deliver(jsonObject(("{\"type\":3,\"id\":" + std::to_string(id) + "}").c_str()));
        const OrvJsonObject response = client.lastResponse();
        // Makes sure the response belongs to this request and is not one left over from an earlier
        // init.
        EXPECT_EQ(response.value(keys.id), OrvJsonValue(id));
        return response.value(keys.data).toObject();
    }

    // The destroyed-signal messages a client received for `id`.
    static int destroyedMessages(const RecordingTransport &client, const char *id)
    {
        int n = 0;
        // Each comparison yields a bool that is added as 0 or 1. Comparing signal and object
        // together keeps other signals, and other objects' destruction, out of the count.
        for (const OrvJsonObject &m : client.messagesOfType(OrvParlonProtocol::TypeSignal))
            n += m.value(keys.object) == OrvJsonValue(id) && m.value(keys.signal) == OrvJsonValue(destroyedSignalIndex);
        return n;
    }

    // Waits for the next property update of `id` that reaches `client`.
    static bool receivesPropertyUpdateOf(const RecordingTransport &client, const char *id)
    {
        // Runs the event loop until an update is found and returns false if the wait ends without
        // one. It searches everything recorded so far, so an update that arrived before the call
        // counts as well; clear the client first if only a new one will do.
        return orvProcessEventsUntil([&] {
            for (const OrvJsonObject &m : client.messagesOfType(OrvParlonProtocol::TypePropertyUpdate)) {
                // One update message carries a list of entries, each naming its object, so every
                // entry has to be looked at.
                for (const OrvJsonValue &entry : m.value(keys.data).toArray()) {
                    if (entry[keys.object] == OrvJsonValue(id))
                        return true;
                }
            }
            return false;
        });
    }

    LogCapture log;
    TestObject object;
    TestCounter counter;
    OrvParlon channel;
    RecordingTransport client;
};

TEST_F(InitializationTest, InitWithoutObjectsAnswersAnEmptyObjectAndInitializes)
{
    channel.connectTo(&client);
    ASSERT_FALSE(OrvPublisherTableView(*publisher()).updatesInitialized());
    client.deliver(R"({"type":3,"id":9})");

    ASSERT_EQ(client.messageCount(), 1u);
    const OrvJsonObject response = client.lastMessage();
    EXPECT_EQ(response.value(keys.type), OrvJsonValue(int(OrvParlonProtocol::TypeResponse)));
    EXPECT_EQ(response.value(keys.id), OrvJsonValue(9));
    EXPECT_EQ(response.value(keys.data), OrvJsonValue(OrvJsonObject()));
    EXPECT_TRUE(OrvPublisherTableView(*publisher()).updatesInitialized());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(InitializationTest, TwoClientsAreDescribedUnderTheSameIds)
{
    RecordingTransport second;
    TestCounter other;
    channel.registerObject("other", &other);
    channel.registerObject("counter", &counter);
    channel.connectTo(&client);
    channel.connectTo(&second);

    const OrvJsonObject first = initialize(client);
    EXPECT_TRUE(OrvPublisherTableView(*publisher()).updatesInitialized());
    EXPECT_TRUE(OrvPublisherTableView(*publisher()).isTracked(&other));
    EXPECT_TRUE(OrvPublisherTableView(*publisher()).isTracked(&counter));
    const OrvJsonObject again = initialize(second, 2);

    EXPECT_EQ(memberNames(first), (std::set<std::string>{"counter", "other"}));
    EXPECT_EQ(memberNames(again), memberNames(first));
    EXPECT_EQ(again, first);
    for (const char *id : {"other", "counter"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(first.value(id).toObject().contains(keys.methods));
    }
    EXPECT_TRUE(log.messages().empty());

    // Tracking was set up once, by the first init: one change, one update per client.
    client.deliver(R"({"type":4})");
    second.deliver(R"({"type":4})");
    counter.setCount(5);
    ASSERT_TRUE(receivesPropertyUpdateOf(client, "counter"));
    ASSERT_TRUE(receivesPropertyUpdateOf(second, "counter"));
    EXPECT_EQ(client.messagesOfType(OrvParlonProtocol::TypePropertyUpdate).size(), 1u);
    EXPECT_EQ(second.messagesOfType(OrvParlonProtocol::TypePropertyUpdate).size(), 1u);
}

// Inits in a row, each answer dropped once written (as a text transport
// does): every answer shows the values and registrations of its moment, as
// descriptions made from scratch do, and an answer another client still
// holds stays as it was sent.
TEST_F(InitializationTest, InitsInARowDescribeTheirMoment)
{
    TestCounter first;
    auto later = std::make_unique<TestCounter>();
    channel.registerObject("a", &first);
    channel.registerObject("b", &object);
    channel.registerObject("c", &counter);
    channel.connectTo(&client);
    const auto text = [](const OrvJsonObject &o) {
        return OrvJsonDocument(o).toJson(OrvJsonDocument::Compact).toStdString();
    };
    const auto fresh = [&] {
        OrvJsonObject expected;
        for (const auto &[id, registered] : channel.registeredObjects())
            expected.insert(id, publisher()->classInfoForObject(registered, &client));
        return text(expected);
    };
    const auto answer = [&] {
        const std::string written = text(initialize(client));
        client.clear();
        return written;
    };

    struct Step
    {
        const char *what;
        std::function<void()> change;
    };
    RecordingTransport keeper;
    const auto keptAnswer = [&] { return text(keeper.lastResponse().value(keys.data).toObject()); };
    std::string kept;
    const Step steps[] = {
        {"first init", [] {}},
        {"unchanged", [] {}},
        {"values changed",
         [&] {
             first.setCount(3);
             object.setCount(7);
             counter.setCount(-2);
         }},
        {"another client keeps its answer",
         [&] {
             channel.connectTo(&keeper);
             keeper.deliver(R"({"type":3,"id":5})");
             kept = keptAnswer();
             EXPECT_EQ(kept, fresh());
             first.setCount(11);
         }},
        {"an object of another class registered in between", [&] { channel.registerObject("b0", later.get()); }},
        {"an object deregistered", [&] { channel.deregisterObject(&first); }},
        {"an object destroyed", [&] { later.reset(); }},
        {"an object registered under an existing id", [&] { channel.registerObject("c", &first); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::string expected = fresh();
        EXPECT_EQ(answer(), expected);
        EXPECT_EQ(answer(), expected) << "a second time";
    }
    EXPECT_EQ(keptAnswer(), kept);
}

// An answer sent as text is the text of the answer built as an object: ids
// that need escapes and sort by their bytes, a class with enums and notify
// entries of every kind, a property that cannot notify, one that holds an
// unregistered object; the first init, which sets up tracking, and later
// ones, registrations changed, any id of the request.
TEST_F(InitializationTest, AnswerSentAsTextIsTheAnswerWritten)
{
    std::vector<std::string> ids = {"",
                                    "\"quoted\"",
                                    "back\\slash",
                                    "tab\tand\nbreak",
                                    "\x01",
                                    "\x7f",
                                    "\xc3\xa9t\xc3\xa9",
                                    "\xf0\x9f\x98\x80",
                                    "Z",
                                    "z",
                                    "a"};
    for (int i = 0; i < 150; ++i)
        ids.push_back("item" + std::to_string(i));
    // Ids alike in their first eight bytes, and shorter ones, are in byte order too.
    for (const char *id : {"longidentifier-b", "longidentifier-a", "longiden", "longide", "longiden\x7f",
                           "longiden\x01", "longiden\xc3\xa9", "longidentifier"})
        ids.push_back(id);
    std::vector<std::unique_ptr<TestCounter>> counters;
    for (const std::string &id : ids) {
        counters.push_back(std::make_unique<TestCounter>());
        counters.back()->setCount(int(counters.size()));
        channel.registerObject(OrvString::fromUtf8(id), counters.back().get());
    }
    object.setText("line\nbreak \"quoted\"");
    channel.registerObject("object", &object);
    TestCounter held;
    ObjectHolder holder;
    holder.setCounterSilently(&held);
    channel.registerObject("holder", &holder);
    TextTransport text;
    RecordingTransport plain;
    channel.connectTo(&text);
    channel.connectTo(&plain);
    const auto written = [](const OrvJsonObject &o) {
        return OrvJsonDocument(o).toJson(OrvJsonDocument::Compact).toStdString();
    };

    struct Step
    {
        const char *what;
        const char *request;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"first init", R"({"type":3,"id":1})", [] {}},
        {"values changed", R"({"type":3,"id":2})",
         [&] {
             counters[3]->setCount(-40);
             object.setMode(TestObject::Fast);
         }},
        {"an object gone", R"({"type":3,"id":3})", [&] { counters[70].reset(); }},
        {"an object registered", R"({"type":3,"id":4})", [&] { channel.registerObject("counter", &counter); }},
        {"a text id", R"({"type":3,"id":"x\"y"})", [] {}},
        {"a null id", R"({"type":3,"id":null})", [] {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        text.clear();
        // What the change sent (an object's end, a signal, also as text) is not the answer.
        text.texts.clear();
        text.deliver(step.request);
        plain.deliver(step.request);
        ASSERT_EQ(text.texts.size(), 1u);
        const OrvJsonObject answer = plain.lastResponse();
        EXPECT_EQ(text.texts.back(), written(answer));
        EXPECT_EQ(answer.value(keys.data).toObject().size(), orvsizetype(channel.registeredObjects().size()));
        text.texts.clear();
    }
    // A transport that leaves the text to the default gets the answer as an object.
    DefaultTextTransport defaulted;
    channel.connectTo(&defaulted);
    defaulted.deliver(R"({"type":3,"id":7})");
    plain.deliver(R"({"type":3,"id":7})");
    EXPECT_EQ(defaulted.lastResponse(), plain.lastResponse());
    // The first init, answered as text, set up tracking.
    text.deliver(R"({"type":4})");
    object.setCount(12);
    EXPECT_TRUE(receivesPropertyUpdateOf(text, "object"));
}

TEST_F(InitializationTest, RegistrationAfterInitWarnsOnlyWithAConnectedTransport)
{
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "a transport is connected" : "no transport is connected");
        OrvParlon host;
        RecordingTransport first;
        RecordingTransport later;
        TestCounter late;
        OrvMetaObjectPublisher *const p = OrvParlonPrivate::get(&host)->publisher;
        host.connectTo(&first);
        first.deliver(R"({"type":3,"id":1})");
        if (!connected)
            host.disconnectFrom(&first);
        log.clear();

        host.registerObject("late", &late);

        if (connected)
            EXPECT_EQ(log.warnings(), std::vector<std::string>{W::registeredAfterInit});
        else
            EXPECT_TRUE(log.messages().empty());
        EXPECT_EQ(first.messageCount(), 1u) << "existing clients are not told";

        // Tracked from now on: a client that initialises later (which only
        // describes) gets the object's property updates.
        host.connectTo(&later);
        later.deliver(R"({"type":3,"id":2})");
        EXPECT_TRUE(later.lastResponse().value(keys.data).toObject().contains("late"));
        later.deliver(R"({"type":4})");
        late.setCount(3);
        EXPECT_TRUE(receivesPropertyUpdateOf(later, "late"));
        EXPECT_TRUE(OrvPublisherTableView(*p).isTracked(&late));
    }
}

TEST_F(InitializationTest, RegisteringUnderAnExistingIdNamesTheNewObject)
{
    auto first = std::make_unique<TestCounter>();
    channel.registerObject("shared", first.get());
    channel.registerObject("shared", &object);
    channel.connectTo(&client);

    const OrvHash<OrvString, OrvObject *> expected{{"shared", &object}};
    EXPECT_EQ(channel.registeredObjects(), expected);
    ASSERT_TRUE(OrvPublisherTableView(*publisher()).hasId(first.get())) << "the first object keeps its id";
    EXPECT_EQ(OrvPublisherTableView(*publisher()).idOf(first.get()), OrvString("shared"));

    const OrvJsonObject data = initialize(client);
    EXPECT_EQ(memberNames(data), std::set<std::string>{"shared"});
    client.deliver(R"({"type":6,"object":"shared","method":"add","args":[2,3],"id":2})");
    EXPECT_EQ(client.lastResponse().value(keys.data), OrvJsonValue(5));

    // The first object going away leaves the id with the new one.
    first.reset();
    EXPECT_EQ(channel.registeredObjects(), expected);
    client.deliver(R"({"type":6,"object":"shared","method":"add","args":[4,5],"id":3})");
    EXPECT_EQ(client.lastResponse().value(keys.data), OrvJsonValue(9));
}

TEST_F(InitializationTest, ObjectRegisteredUnderTwoIdsIsForgottenUnderBoth)
{
    for (const bool initialized : {false, true}) {
        SCOPED_TRACE(initialized ? "after init" : "before init");
        OrvParlon host;
        RecordingTransport transport;
        host.connectTo(&transport);
        if (initialized)
            transport.deliver(R"({"type":3,"id":1})");
        auto doomed = std::make_unique<TestCounter>();
        host.registerObject("first", doomed.get());
        host.registerObject("second", doomed.get());
        // Destroyed without being deregistered: the channel has to notice by itself and drop both
        // ids.
        doomed.reset();

        EXPECT_TRUE(host.registeredObjects().empty());
        // Describing goes through the registered objects, so an id left behind would lead this
        // init to a destroyed object.
        transport.deliver(R"({"type":3,"id":2})");
        EXPECT_EQ(transport.lastResponse().value(keys.data), OrvJsonValue(OrvJsonObject()));
    }
}

// Registered objects are watched from registration on, not from the first init.
TEST_F(InitializationTest, RegisteredObjectDestroyedBeforeInitLeavesNothingBehind)
{
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "a transport is connected" : "no transport is connected");
        OrvParlon host;
        RecordingTransport transport;
        OrvMetaObjectPublisher *const p = OrvParlonPrivate::get(&host)->publisher;
        if (connected)
            host.connectTo(&transport);
        auto doomed = std::make_unique<TestObject>();
        host.registerObject("doomed", doomed.get());
        const OrvObject *const address = doomed.get();
        doomed.reset();

        EXPECT_TRUE(host.registeredObjects().empty());
        EXPECT_FALSE(OrvPublisherTableView(*p).hasId(address));
        EXPECT_FALSE(p->signalHandlerFor(&host).isConnected(address, destroyedSignalIndex));

        host.connectTo(&transport);
        transport.deliver(R"({"type":3,"id":1})");
        EXPECT_EQ(transport.lastResponse().value(keys.data), OrvJsonValue(OrvJsonObject()));
        transport.deliver(R"({"type":6,"object":"doomed","method":"touch","args":[],"id":2})");
        EXPECT_TRUE(log.contains(std::string(W::unknownObject) + " \"doomed\""));
        log.clear();
    }
}

// A client's disconnectFromSignal for the destroyed signal cannot drop the publisher's own connection.
TEST_F(InitializationTest, ClientCannotStopThePublisherWatchingForDestruction)
{
    struct Case
    {
        const char *name;
        bool initialize;
        std::vector<const char *> requests;
    };
    const Case cases[] = {
        {"before init", false, {R"({"type":8,"object":"doomed","signal":0})"}},
        {"after init",
         true,
         {R"({"type":8,"object":"doomed","signal":0})", R"({"type":8,"object":"doomed","signal":0})"}},
        {"after the client's own connect and disconnect",
         true,
         {R"({"type":7,"object":"doomed","signal":0})", R"({"type":8,"object":"doomed","signal":0})",
          R"({"type":8,"object":"doomed","signal":0})"}},
        {"after a disconnect of every OrvObject signal",
         true,
         {R"({"type":8,"object":"doomed","signal":0})", R"({"type":8,"object":"doomed","signal":1})",
          R"({"type":8,"object":"doomed","signal":2})"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrvParlon host;
        RecordingTransport transport;
        host.connectTo(&transport);
        auto doomed = std::make_unique<TestObject>();
        host.registerObject("doomed", doomed.get());
        if (c.initialize)
            transport.deliver(R"({"type":3,"id":1})");
        for (const char *request : c.requests)
            transport.deliver(request);
        log.clear();
        transport.clear();

        doomed.reset();

        EXPECT_EQ(destroyedMessages(transport, "doomed"), 1);
        EXPECT_TRUE(host.registeredObjects().empty());
        transport.deliver(R"({"type":9,"object":"doomed","property":6,"value":1})");
        EXPECT_EQ(log.warnings(), std::vector<std::string>{std::string(W::unknownObject) + " \"doomed\""});
    }
}

TEST_F(InitializationTest, ClientCannotStopPropertyTracking)
{
    channel.registerObject("object", &object);
    channel.connectTo(&client);
    initialize(client);
    client.deliver(R"({"type":4})");
    // The client never connected to this signal, so both disconnects are stray. The publisher
    // listens to the same signal to learn of changes to the count.
    client.deliver(R"({"type":8,"object":"object","signal":4})");
    client.deliver(R"({"type":8,"object":"object","signal":4})");
    SignalHandler<OrvMetaObjectPublisher> &handler = publisher()->signalHandlerFor(&object);
    EXPECT_TRUE(handler.isConnected(&object, countChangedIndex));
    // Stray disconnects do not eat a later request of the client.
    client.deliver(R"({"type":7,"object":"object","signal":4})");
    // One connect gives a count of one. Had the two stray disconnects been counted below zero,
    // they would have swallowed it.
    EXPECT_EQ(handler.connectionCount(&object, countChangedIndex), 1);

    // A connection that is still listed proves little by itself, so a real change has to reach the
    // client as well.
    object.setCount(8);
    EXPECT_TRUE(receivesPropertyUpdateOf(client, "object"));
}

// The first init tracks each object as its class's description says, on
// either way of answering; objects of one class may share that, but a change
// of one of them is still its own, and an object tracked before from a
// description of its own keeps what that added.
TEST_F(InitializationTest, FirstInitTracksEachObjectAsItsDescriptionWould)
{
    const auto expected = OrvHash<int, OrvSet<int>>{{2, {0}}, {4, {1}}, {8, {2}}, {12, {3}}, {21, {7}}};
    for (const bool asText : {false, true}) {
        SCOPED_TRACE(asText ? "answered as text" : "answered as an object");
        OrvParlon parlon;
        OrvMetaObjectPublisher *p = OrvParlonPrivate::get(&parlon)->publisher;
        TestObject first;
        TestObject second;
        TestObject tracked;
        // Tracked before any init from a description naming another notify signal for "text".
        p->initializePropertyUpdates(&tracked, jsonObject(R"({"properties": [[2,"text",[1,22],""]]})"));
        parlon.registerObject("first", &first);
        parlon.registerObject("second", &second);
        parlon.registerObject("tracked", &tracked);
        TextTransport text;
        RecordingTransport plain;
        RecordingTransport &used = asText ? static_cast<RecordingTransport &>(text) : plain;
        parlon.connectTo(&used);
        used.deliver(R"({"type":3,"id":1})");
        ASSERT_EQ(text.texts.size(), asText ? 1u : 0u);

        const OrvPublisherTableView view(*p);
        for (const TestObject *o : {&first, &second}) {
            EXPECT_EQ(view.notifySignalProperties(o), expected);
            EXPECT_EQ(view.observedBindables(o), OrvList<int>{9});
            for (const auto &[signal, properties] : expected)
                EXPECT_TRUE(p->signalHandlerFor(o).isConnected(o, signal)) << signal;
        }
        auto merged = expected;
        merged[22].insert(2);
        EXPECT_EQ(view.notifySignalProperties(&tracked), merged);

        used.deliver(R"({"type":4})");
        second.setCount(5);
        EXPECT_TRUE(view.hasPendingUpdate(&second));
        EXPECT_FALSE(view.hasPendingUpdate(&first));
        EXPECT_EQ(view.pendingPropertyIndices(&second), OrvSet<int>{1});
        EXPECT_TRUE(receivesPropertyUpdateOf(used, "second"));
    }
}

} // namespace
