// Records that outlive what they name: transports that were disconnected
// first, objects known under several ids. Each is forgotten when its object
// or transport goes, and every id is told of the object's end.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/hostobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using OrvParlonProtocol::keys;
using OrvParlonProtocol::TypeSignal;

// Gives compact JSON to compare with literals, which must match character for character, with
// their keys in alphabetical order. A value that is not an object comes out as an empty one.
std::string text(const OrvJsonValue &value)
{
    return OrvJsonDocument(value.toObject()).toJson(OrvJsonDocument::Compact).toStdString();
}

// A set, so a test does not depend on which id is announced first; identical messages count once.
std::set<std::string> signalMessages(const RecordingTransport &transport)
{
    std::set<std::string> out;
    for (const OrvJsonObject &message : transport.messagesOfType(TypeSignal))
        out.insert(text(message));
    return out;
}

// How a published object goes: destroyed, or deregistered by the host.
struct Ending
{
    const char *what;
    bool destroy; // otherwise deregistered
};
// Both ways must look the same to a client. They differ in who deletes the object afterwards, so
// the tests branch on destroy once more where that matters.
const Ending endings[] = {{"destroyed", true}, {"deregistered", false}};

// The order is the point: the client asks, is disconnected, and only then does the promise finish.
// The answer wraps an object for a transport that is no longer on the channel's list, and that
// record has to go when the transport does.
TEST(DanglingRecordTest, AnswerToADisconnectedClientIsForgottenWithIt)
{
    LogCapture log;
    NodeSource source;
    auto caller = std::make_unique<RecordingTransport>();
    RecordingTransport other;
    OrvParlon channel;
    OrvMetaObjectPublisher &publisher = *OrvParlonPrivate::get(&channel)->publisher;
    channel.registerObject("source", &source);
    channel.connectTo(caller.get());
    channel.connectTo(&other);
    caller->deliver(R"({"type":3,"id":1})");
    other.deliver(R"({"type":3,"id":1})");
    // The answer waits for nodePromise, which leaves the call open across the disconnection.
    caller->deliver(R"({"type":6,"id":7,"object":"source","method":"nodeLater","args":[]})");
    channel.disconnectFrom(caller.get());

    auto node = std::make_unique<WrapNode>();
    source.nodePromise.addResult(node.get());
    source.nodePromise.finish();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return !caller->lastResponse().isEmpty(); }));
    // The answer still reaches the living client that asked.
    const OrvJsonObject reference = caller->lastResponse().value(keys.data).toObject();
    EXPECT_EQ(reference.value(keys.objectMarker), OrvJsonValue(true));
    EXPECT_TRUE(reference.value(keys.data).isObject());
    const OrvString id = reference.value(keys.id).toString();
    // The record exists although the client has left the list, so removal from the list can no
    // longer be what clears it.
    ASSERT_TRUE(OrvPublisherTableView(publisher).isWrapped(id));

    // Kept as a key for the count below and not dereferenced once the transport is gone.
    const OrvParlonAbstractTransport *const callerAddress = caller.get();
    // No disconnectFrom can help here, as the transport was disconnected before the record was
    // made; its destruction alone has to clear it.
    caller.reset();
    EXPECT_FALSE(OrvPublisherTableView(publisher).isWrapped(id)) << "the record still names the destroyed client";
    EXPECT_EQ(OrvPublisherTableView(publisher).wrappedIdCount(const_cast<OrvParlonAbstractTransport *>(callerAddress)),
              0u);

    other.clear();
    node->setValue(3);
    node->pinged();
    node.reset();
    // Gives anything queued by the change, the signal and the destruction a chance to arrive, so
    // that a count of zero means something.
    orvProcessEventsFor(std::chrono::milliseconds(0));
    EXPECT_EQ(other.messageCount(), 0u) << "the other client never knew the object";
    EXPECT_TRUE(log.warnings().empty());
}

// One object gets two ids, a generated one when it is returned to a client and then "node" from
// the host. Its end must be announced under both, and neither id may lead to it afterwards.
TEST(DanglingRecordTest, ObjectWrappedThenRegisteredIsForgottenUnderBothIds)
{
    for (const Ending &c : endings) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        WrapFactory factory;
        RecordingTransport client;
        OrvParlon channel;
        OrvMetaObjectPublisher &publisher = *OrvParlonPrivate::get(&channel)->publisher;
        channel.registerObject("factory", &factory);
        channel.connectTo(&client);
        client.deliver(R"({"type":3,"id":1})");
        client.deliver(R"({"type":6,"id":2,"object":"factory","method":"createNode","args":[]})");
        const std::string wrappedId =
            client.lastResponse().value(keys.data).toObject().value(keys.id).toString().toStdString();
        // The client knows the object only by its id; the publisher's table gives the test the
        // pointer it needs to register and end it.
        auto *node = static_cast<WrapNode *>(OrvPublisherTableView(publisher).wrappedObject(OrvString(wrappedId)));

        channel.registerObject("node", node);
        EXPECT_EQ(log.warnings(),
                  std::vector<std::string>{
                      "Registered new object after initialization, existing clients won't be notified!"});
        // Both ids name it.
        client.deliver(
            ("{\"type\":6,\"id\":3,\"object\":\"" + wrappedId + "\",\"method\":\"ping\",\"args\":[]}").c_str());
        // The generated id still works after the registration. The data is null because ping gives
        // nothing back.
        EXPECT_EQ(client.lastResponse(), jsonObject(R"({"type":10,"id":3,"data":null})"));
        client.clear();
        // Removes the expected registration warning, so that the check further down sees only the
        // one for the unknown id.
        log.clear();

        if (c.destroy)
            delete node;
        else
            channel.deregisterObject(node);

        // One message for each id, naming that id both as the sender and as the argument. The
        // generated id differs from run to run, so its text is put together here.
        EXPECT_EQ(signalMessages(client),
                  (std::set<std::string>{
                      R"({"args":[{"__OrvObject*__":true,"id":"node"}],"object":"node","signal":0,"type":1})",
                      "{\"args\":[{\"__OrvObject*__\":true,\"id\":\"" + wrappedId + "\"}],\"object\":\"" + wrappedId
                          + "\",\"signal\":0,\"type\":1}"}));
        EXPECT_FALSE(OrvPublisherTableView(publisher).isWrapped(OrvString(wrappedId)));
        client.deliver(
            ("{\"type\":6,\"id\":4,\"object\":\"" + wrappedId + "\",\"method\":\"ping\",\"args\":[]}").c_str());
        EXPECT_EQ(log.warnings(), std::vector<std::string>{"Unknown object encountered \"" + wrappedId + "\""});
        // The call to the forgotten id gets a warning in the log and no answer with its id, 4.
        EXPECT_TRUE(client.lastResponse().isEmpty() || client.lastResponse().value(keys.id) != OrvJsonValue(4));
        // Deregistering leaves the object to the host, so the test deletes it here. In the other
        // case it is already gone and the pointer must not be used.
        if (!c.destroy)
            delete node;
    }
}

// Here both ids come from the host, and two clients listen. Each client must get one message per
// id, two apiece.
TEST(DanglingRecordTest, ObjectRegisteredUnderSeveralIdsIsAnnouncedUnderEach)
{
    for (const Ending &c : endings) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        auto object = std::make_unique<TestCounter>();
        RecordingTransport a;
        RecordingTransport b;
        OrvParlon channel;
        channel.registerObject("first", object.get());
        channel.registerObject("second", object.get());
        channel.connectTo(&a);
        channel.connectTo(&b);
        a.deliver(R"({"type":3,"id":1})");
        b.deliver(R"({"type":3,"id":1})");
        a.clear();
        // Both answers to init are dropped, leaving only what the ending sends.
        b.clear();

        // The unique pointer keeps the object in the deregistered case and deletes it at the end
        // of the pass, after the channel is gone.
        if (c.destroy)
            object.reset();
        else
            channel.deregisterObject(object.get());

        const std::set<std::string> expected{
            R"({"args":[{"__OrvObject*__":true,"id":"first"}],"object":"first","signal":0,"type":1})",
            R"({"args":[{"__OrvObject*__":true,"id":"second"}],"object":"second","signal":0,"type":1})"};
        EXPECT_EQ(signalMessages(a), expected);
        EXPECT_EQ(signalMessages(b), expected);
        // One call or one destruction removes every id of the object, not just the first one
        // found.
        EXPECT_TRUE(channel.registeredObjects().empty());
        EXPECT_TRUE(log.warnings().empty());
    }
}

} // namespace
