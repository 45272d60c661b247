// Wrapped objects: objects that reach clients as values get an id, a record of
// the clients that know them and a description in each reference that a
// client may need; deleteLater from a client deletes them.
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
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using OrvParlonProtocol::keys;
namespace W = OrvParlonWarnings;
using OrvParlonInternal::destroyedSignalIndex;
using Transports = OrvList<OrvParlonAbstractTransport *>;

// These numbers must match WrapNode's own member numbering. The first is compared with element 0
// of a property entry in a description; the second is sent as "signal" in a connect request and
// expected back in the signal message.
constexpr int selfPropertyIndex = 1;  // WrapNode::self
constexpr int carriedSignalIndex = 5; // WrapNode::carried(WrapNode*)

// Nothing is connected at first: tests connect the clients they need, in the order they need.
class WrappedObjectsTest : public ::testing::Test
{
protected:
    // The name given here is the "object" that requests use to reach the factory. A registered
    // object gets no wrapped record, so the counts of wrapped ids below leave the factory out.
    WrappedObjectsTest() { channel.registerObject("factory", &factory); }

    // Gives tests the publisher behind the channel, so that they can wrap a value for a chosen
    // client, or for none, without sending a request.
    OrvMetaObjectPublisher &publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }

    // The reference a client receives for the result of `method` on `object`.
    OrvJsonObject call(RecordingTransport &client, const char *object, const char *method)
    {
        // A fresh id for each request lets the check below tell a new answer from an old one: if
        // nothing came back, lastResponse() would still hold an earlier response with a smaller
        // id.
        const int id = nextRequestId++;
        // The names are pasted in unescaped and the method is always quoted, so this helper calls
        // by name, not by index. The first call for keptNode sends
        // {"type":6,"id":1,"object":"factory","method":"keptNode","args":[]}.
        const std::string request = R"({"type":6,"id":)" + std::to_string(id) + R"(,"object":")" + object
                                    + R"(","method":")" + method + R"(","args":[]})";
        client.deliver(request.c_str());
        const OrvJsonObject response = client.lastResponse();
        // This is EXPECT because the ASSERT macros of GoogleTest return without a value and can't
        // be used in a function that returns one. After a mismatch the test therefore goes on with
        // whatever the last response held.
        EXPECT_EQ(response.value(keys.id), OrvJsonValue(id)) << "no response to " << request;
        return response.value(keys.data).toObject();
    }

    OrvJsonObject wrap(OrvObject *object, RecordingTransport *client, const char *parentId = "")
    {
        // The client may be null, which stands for an object met without a transport; parentId
        // then helps to decide which clients it is recorded for.
        return publisher().wrapResult(OrvVariant::fromValue(object), client, OrvString(parentId)).toObject();
    }

    Transports transportsOf(const OrvString &id) { return OrvPublisherTableView(publisher()).wrappedTransports(id); }

    // The ids recorded for a transport; each (transport, id) pair once.
    std::multiset<OrvString> idsKnownTo(OrvParlonAbstractTransport *transport)
    {
        // A multiset keeps duplicates, so a pair recorded twice shows up as an extra element and
        // fails the comparison. A plain set would hide it.
        std::multiset<OrvString> ids;
        // The range below consists of iterators into this container, so it is held in a local
        // variable for as long as the loop runs.
        const auto pairs = OrvPublisherTableView(publisher()).wrappedIdsByTransport();
        const auto range = pairs.equal_range(transport);
        for (auto it = range.first; it != range.second; ++it)
            ids.insert(it->second);
        return ids;
    }

    // The value of property `index` in a description.
    static OrvJsonValue propertyValue(const OrvJsonObject &description, int index)
    {
        // An entry is an array with the property's index at position 0 and its value at position
        // 3. The search goes by that index, so the order of the entries doesn't matter.
        for (const OrvJsonValue &entry : description.value(keys.properties).toArray()) {
            if (entry.toArray().at(0) == OrvJsonValue(index))
                return entry.toArray().at(3);
        }
        return OrvJsonValue(OrvJsonValue::Undefined);
    }

    // Builds a reference with just the marker and the id. Comparing a whole object with it also
    // proves that no description came along.
    static OrvJsonObject reference(const OrvString &id)
    {
        OrvJsonObject ref;
        ref.insert(keys.objectMarker, true);
        ref.insert(keys.id, id);
        return ref;
    }

    int nextRequestId = 1;
    LogCapture log;
    WrapFactory factory;
    RecordingTransport a;
    RecordingTransport b;
    RecordingTransport c;
    // Members are destroyed in reverse order, so the channel, declared last, goes first, while the
    // factory and the transports that it was given still exist.
    OrvParlon channel;
};

// ---------------------------------------------------------------------------
// Ids and references

TEST_F(WrappedObjectsTest, ObjectReturnedTwiceToOneClientKeepsItsIdAndIsDescribedEachTime)
{
    channel.connectTo(&a);
    const OrvJsonObject first = call(a, "factory", "keptNode");
    const OrvJsonObject second = call(a, "factory", "keptNode");

    const OrvString id = first.value(keys.id).toString();
    EXPECT_EQ(second.value(keys.id).toString(), id);
    EXPECT_EQ(first.value(keys.objectMarker), OrvJsonValue(true));
    ASSERT_TRUE(first.value(keys.data).isObject());
    ASSERT_TRUE(second.value(keys.data).isObject());
    // Nothing changes the node between the two calls, so the repeated description must equal the
    // first one in full, not merely be present.
    EXPECT_EQ(second.value(keys.data), first.value(keys.data));
    EXPECT_EQ(first.size(), 3) << "no members beside the marker, the id and the description";

    // One record for two calls: the second call found the existing one instead of making another
    // under a new id.
    EXPECT_EQ(OrvPublisherTableView(publisher()).wrappedIds().size(), 1u);
    EXPECT_EQ(transportsOf(id), Transports{&a});
    EXPECT_EQ(idsKnownTo(&a), std::multiset<OrvString>{id});
    EXPECT_EQ(OrvPublisherTableView(publisher()).idOf(factory.keptNode()), id);
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WrappedObjectsTest, SecondClientGetsTheSameIdAndIsAppended)
{
    channel.connectTo(&a);
    channel.connectTo(&b);
    // A wrapped factory whose "kept" property leads to a second wrapped object:
    // the second client's description publishes that one to it too.
    WrapFactory inner;
    // One call makes two records here. Describing the inner factory means giving the value of its
    // property 1, which is itself an object and so gets wrapped for the same client.
    const OrvJsonObject forA = wrap(&inner, &a);
    const OrvString innerId = forA.value(keys.id).toString();
    // The path is description, then property 1, then the reference stored as its value, then that
    // reference's id. If any step finds nothing, the id comes out empty and the next check stops
    // the test.
    const OrvString keptId = propertyValue(forA.value(keys.data).toObject(), 1).toObject().value(keys.id).toString();
    ASSERT_FALSE(keptId.isEmpty());
    EXPECT_EQ(transportsOf(keptId), Transports{&a});

    const OrvJsonObject forB = wrap(&inner, &b);

    EXPECT_EQ(forB.value(keys.id).toString(), innerId);
    EXPECT_TRUE(forB.value(keys.data).isObject());
    // The first client stays in front and the second follows. The kept node shows the same list
    // although it was never passed to wrap() itself.
    EXPECT_EQ(transportsOf(innerId), (Transports{&a, &b}));
    EXPECT_EQ(transportsOf(keptId), (Transports{&a, &b}));
    EXPECT_EQ(idsKnownTo(&a), (std::multiset<OrvString>{innerId, keptId}));
    EXPECT_EQ(idsKnownTo(&b), (std::multiset<OrvString>{innerId, keptId}));

    // Through the dispatcher as well: the same id for each client, each in the list once.
    const OrvString nodeId = call(a, "factory", "keptNode").value(keys.id).toString();
    EXPECT_EQ(call(b, "factory", "keptNode").value(keys.id).toString(), nodeId);
    // The third call repeats the first client after the second one. It must neither add that
    // client again nor move it, so the list below still reads a, b.
    EXPECT_EQ(call(a, "factory", "keptNode").value(keys.id).toString(), nodeId);
    EXPECT_EQ(transportsOf(nodeId), (Transports{&a, &b}));
}

TEST_F(WrappedObjectsTest, SelfReferenceCarriesNoDescription)
{
    struct Case
    {
        const char *what;
        bool wrappedBefore;
    } cases[] = {{"newly published", false}, {"already wrapped", true}};
    channel.connectTo(&a);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        WrapNode node;
        // The first case wraps the node once, so the description is made while its record is new.
        // The second wraps it twice, so the reference checked below comes from a node that already
        // has a record.
        if (k.wrappedBefore)
            wrap(&node, &a);

        const OrvJsonObject outer = wrap(&node, &a);

        const OrvString id = outer.value(keys.id).toString();
        ASSERT_TRUE(outer.value(keys.data).isObject());
        // The node's own property leads back to the node. Describing it again at this point would
        // never end, so the inner reference must stop at the id while the outer one carries the
        // description.
        EXPECT_EQ(propertyValue(outer.value(keys.data).toObject(), selfPropertyIndex), OrvJsonValue(reference(id)));
        ASSERT_TRUE(OrvPublisherTableView(publisher()).isWrapped(id));
        // The being-wrapped state must last no longer than the call that set it. By now the node
        // counts as wrapped and nothing else.
        EXPECT_FALSE(OrvPublisherTableView(publisher()).isBeingWrapped(id));
        EXPECT_EQ(transportsOf(id), Transports{&a});
    }
}

// "{" 8-4-4-4-12 hexadecimal digits "}"
bool isBracedUuid(const std::string &text)
{
    // 32 digits, 4 hyphens and 2 braces make 38 characters. Testing the size first also ensures
    // that front() and back() have something to read.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        // The brace takes index 0 and the first eight digits 1 to 8, so the first hyphen is at 9.
        // Each group of four digits moves the next one by five: 14, 19 and 24. The last twelve
        // digits fill 25 to 36.
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        // The cast is needed because std::isxdigit is undefined for negative values other than
        // EOF, and a plain char may be negative.
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

TEST_F(WrappedObjectsTest, IdsAreDistinctUuidsInBraces)
{
    channel.connectTo(&a);
    std::set<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        const std::string id = call(a, "factory", "createNode").value(keys.id).toString().toStdString();
        SCOPED_TRACE(id);
        EXPECT_TRUE(isBracedUuid(id));
        ids.insert(id);
    }
    // The set drops repeated ids, so eight entries after eight calls prove that no two were the
    // same.
    EXPECT_EQ(ids.size(), 8u);
}

// ---------------------------------------------------------------------------
// Which clients a wrapped object is recorded for

TEST_F(WrappedObjectsTest, ObjectMetWithoutTransportGoesToTheOwnersClientsOrToAll)
{
    // This node must be wrapped before the clients connect. Wrapped afterwards without a
    // transport, it would be recorded for both of them, as the "no owner" case shows, and there
    // would be no owner known to nobody.
    WrapNode knownToNobody;
    const OrvString nobodysId = wrap(&knownToNobody, nullptr).value(keys.id).toString();
    ASSERT_EQ(transportsOf(nobodysId), Transports{});
    channel.connectTo(&a);
    channel.connectTo(&b);
    WrapNode knownToB;
    // Both clients are connected by now, but naming one of them records the node for that one
    // alone.
    const OrvString bsId = wrap(&knownToB, &b).value(keys.id).toString();

    struct Case
    {
        const char *what;
        OrvString parentId;
        // The owner's recorded clients are taken if there are some, otherwise the connected ones.
        // With bsId the list is {b}; with nobodysId the owner's list is empty, so the choice falls
        // back to {a, b}.
        Transports expected;
    } cases[] = {
        {"no owner", OrvString(), {&a, &b}},
        {"an unknown owner", OrvString("nobody"), {&a, &b}},
        {"a registered owner", OrvString("factory"), {&a, &b}},
        {"a wrapped owner known to one client", bsId, {&b}},
        {"a wrapped owner known to no client", nobodysId, {&a, &b}},
    };
    // The nodes have to outlive the loop, because two of them are wrapped again further down and
    // the recorded ids are checked once more.
    std::vector<std::unique_ptr<WrapNode>> values;
    std::vector<OrvString> ids;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        values.push_back(std::make_unique<WrapNode>());
        const OrvJsonObject ref =
            publisher().wrapResult(OrvVariant::fromValue(values.back().get()), nullptr, k.parentId).toObject();
        EXPECT_TRUE(ref.value(keys.data).isObject());
        ids.push_back(ref.value(keys.id).toString());
        EXPECT_EQ(transportsOf(ids.back()), k.expected);
        for (RecordingTransport *t : {&a, &b}) {
            const bool listed = std::find(k.expected.begin(), k.expected.end(), t) != k.expected.end();
            // The publisher keeps the relation in both directions, from id to clients and from
            // client to ids. This checks that the second agrees with the list just compared.
            EXPECT_EQ(idsKnownTo(t).count(ids.back()), listed ? 1u : 0u);
        }
    }

    // A client that connects later learns of none of them until one is wrapped for it.
    channel.connectTo(&c);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(transportsOf(ids[i]), cases[i].expected) << cases[i].what;
    EXPECT_TRUE(idsKnownTo(&c).empty());
    wrap(values.front().get(), &c);
    EXPECT_EQ(transportsOf(ids.front()), (Transports{&a, &b, &c}));
    // Wrapping again without a transport adds nobody.
    wrap(values[3].get(), nullptr, "factory");
    // Entry 3 is the node whose owner was known to b alone. For a new object the owner "factory"
    // would give {a, b}, so an unchanged {b} shows that the owner counts only when the record is
    // first made.
    EXPECT_EQ(transportsOf(ids[3]), Transports{&b});
}

TEST_F(WrappedObjectsTest, ObjectMetInASignalArgumentGoesToTheEmittersClients)
{
    // A signal message goes to the emitter's clients only; its argument is
    // recorded for them, or for every client when the emitter has none.
    struct Case
    {
        const char *what;
        bool emitterKnownToSecond; // otherwise known to no client
    };
    const Case cases[] = {{"emitter known to one client", true}, {"emitter known to no client", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case needs its own channel, because one of them has to wrap the emitter while no
        // client is connected yet.
        OrvParlon host;
        RecordingTransport first;
        RecordingTransport second;
        OrvMetaObjectPublisher &p = *OrvParlonPrivate::get(&host)->publisher;
        WrapNode emitter;
        if (!k.emitterKnownToSecond)
            p.wrapResult(OrvVariant::fromValue(&emitter), nullptr, OrvString());
        host.connectTo(&first);
        host.connectTo(&second);
        // Wrapping after both have connected, and for one of them by name, gives the emitter a
        // list of exactly one client.
        if (k.emitterKnownToSecond)
            p.wrapResult(OrvVariant::fromValue(&emitter), &second, OrvString());
        const OrvString emitterId = OrvPublisherTableView(p).idOf(&emitter);
        const std::string connect = R"({"type":7,"object":")" + emitterId.toStdString() + R"(","signal":)"
                                    + std::to_string(carriedSignalIndex) + "}";
        // The request comes from the first client in both cases, even where only the second knows
        // the emitter. Who receives the signal is thus shown to depend on the emitter's record and
        // not on who asked for the connection.
        first.deliver(connect.c_str());

        WrapNode *child = emitter.makeChild();
        // The child has no record until this emission. The checks follow without running the event
        // loop, so wrapping and sending must both happen during the emit itself.
        emitter.carried(child);

        ASSERT_TRUE(OrvPublisherTableView(p).hasId(child));
        const OrvString childId = OrvPublisherTableView(p).idOf(child);
        ASSERT_TRUE(OrvPublisherTableView(p).isWrapped(childId));
        const Transports expected = k.emitterKnownToSecond ? Transports{&second} : Transports{&first, &second};
        EXPECT_EQ(OrvPublisherTableView(p).wrappedTransports(childId), expected);

        // With an emitter that no client knows, nobody receives a message, yet the child is still
        // recorded for both clients. The two lists are therefore kept apart.
        const std::vector<RecordingTransport *> told = k.emitterKnownToSecond
                                                           ? std::vector<RecordingTransport *>{&second}
                                                           : std::vector<RecordingTransport *>{};
        for (RecordingTransport *t : {&first, &second}) {
            const bool isTold = std::find(told.begin(), told.end(), t) != told.end();
            const std::vector<OrvJsonObject> signalMessages = t->messagesOfType(OrvParlonProtocol::TypeSignal);
            ASSERT_EQ(signalMessages.size(), isTold ? 1u : 0u);
            if (!isTold)
                continue;
            const OrvJsonObject message = signalMessages.front();
            EXPECT_EQ(message.value(keys.object).toString(), emitterId);
            EXPECT_EQ(message.value(keys.signal), OrvJsonValue(carriedSignalIndex));
            const OrvJsonObject argument = message.value(keys.args).toArray().at(0).toObject();
            EXPECT_EQ(argument.value(keys.id).toString(), childId);
            EXPECT_TRUE(argument.value(keys.data).isObject());
        }
    }
}

TEST_F(WrappedObjectsTest, ObjectMetInASignalArgumentOfARegisteredObjectGoesToAll)
{
    channel.connectTo(&a);
    channel.connectTo(&b);
    // Only a asks for the connection, but both clients get the signal, since the emitter is a
    // registered object and has no client list to narrow the delivery.
    a.deliver(R"({"type":7,"object":"factory","signal":4})");
    WrapNode *node = factory.createNode();
    factory.nodeSent(node);

    const OrvString id = OrvPublisherTableView(publisher()).idOf(node);
    EXPECT_EQ(transportsOf(id), (Transports{&a, &b}));
    for (RecordingTransport *t : {&a, &b}) {
        const std::vector<OrvJsonObject> messages = t->messagesOfType(OrvParlonProtocol::TypeSignal);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages.front().value(keys.object), OrvJsonValue("factory"));
        EXPECT_EQ(messages.front().value(keys.args).toArray().at(0).toObject().value(keys.id).toString(), id);
    }
}

// ---------------------------------------------------------------------------
// deleteLater

TEST_F(WrappedObjectsTest, DeleteLaterDeletesAWrappedObjectAndTellsItsClients)
{
    channel.connectTo(&a);
    channel.connectTo(&b);
    // The values are pieces of JSON, one a quoted name and one a bare index, so the request below
    // puts no quotes around them. Both forms must lead to the same deletion.
    for (const char *method : {R"("deleteLater")", "3"}) {
        SCOPED_TRACE(method);
        // The node is created directly and not through a request, so a becomes its only client by
        // the wrap below and b can serve as the one that must hear nothing.
        WrapNode *node = factory.createNode();
        OrvPointer<WrapNode> watch(node);
        const OrvString id = wrap(node, &a).value(keys.id).toString();
        // The second pass uses the same clients and log. Without clearing, it would count the
        // first pass's destroyed signal and its unknown-object warning as its own.
        a.clear();
        b.clear();
        log.clear();

        const std::string request = R"({"type":6,"id":7,"object":")" + id.toStdString() + R"(","method":)" + method
                                    + R"(,"args":[]})";
        a.deliver(request.c_str());

        // The answer is sent before the object is gone, so the caller gets a normal null result
        // even though its target is about to disappear.
        EXPECT_EQ(a.lastResponse(), jsonObject(R"({"type":10,"id":7,"data":null})"));
        ASSERT_TRUE(watch) << "deleted later, not at once";
        EXPECT_TRUE(OrvPublisherTableView(publisher()).isWrapped(id));
        // The deletion waits in the event queue, so events have to be processed until the guarded
        // pointer turns null.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return watch.isNull(); }));

        const std::vector<OrvJsonObject> told = a.messagesOfType(OrvParlonProtocol::TypeSignal);
        // The client never sent a connect request for this signal. Having the object in its record
        // is enough to be told of the destruction.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told.front().value(keys.object).toString(), id);
        EXPECT_EQ(told.front().value(keys.signal), OrvJsonValue(destroyedSignalIndex));
        const OrvJsonArray args = told.front().value(keys.args).toArray();
        ASSERT_EQ(args.size(), 1);
        EXPECT_EQ(args.at(0).toObject().value(keys.id).toString(), id);
        EXPECT_TRUE(args.at(0).toObject().value(keys.data).isObject()) << "its record still existed";
        EXPECT_EQ(b.messageCount(), 0u) << "b never knew it";

        EXPECT_FALSE(OrvPublisherTableView(publisher()).isWrapped(id));
        // The pointer no longer refers to a live object and must not be dereferenced; it serves
        // only as a key to show that nothing is left under it.
        EXPECT_FALSE(OrvPublisherTableView(publisher()).hasId(node));
        EXPECT_FALSE(OrvPublisherTableView(publisher()).isTracked(node));
        EXPECT_TRUE(log.warnings().empty());
        const std::string again = R"({"type":6,"id":8,"object":")" + id.toStdString()
                                  + R"(","method":"ping","args":[]})";
        // A late call to the deleted id must end in one warning that quotes the id, which shows
        // that the id no longer leads to an object.
        a.deliver(again.c_str());
        EXPECT_EQ(log.warnings(),
                  std::vector<std::string>{std::string(W::unknownObject) + " \"" + id.toStdString() + "\""});
    }
}

} // namespace
