// How the host reads a client's message: which messages are answered, which
// are dropped, and the warning each rejection writes.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/base/orvlogging.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using OrvParlonProtocol::keys;
namespace W = OrvParlonWarnings;

// A printf-style warning text with the message's indented JSON in place of %s.
std::string withJson(const char *format, const std::string &indentedJson)
{
    std::string text(format);
    const size_t at = text.find("%s");
    // EXPECT_NE only records the failure and lets the code go on. If a format has no %s, replace()
    // then gets npos and throws std::out_of_range, so the test stops there and never compares a
    // half-made text.
    EXPECT_NE(at, std::string::npos) << format;
    return text.replace(at, 2, indentedJson);
}

// The id comes in with its own double quotes, as the warning prints it: R"("ghost")" gives the
// warning text, one space, then "ghost". The empty id is therefore passed as two quote characters,
// not as an empty string.
std::string unknownObject(const char *quotedId) { return std::string(W::unknownObject) + " " + quotedId; }

// One channel with one connected client and one registered object, "object".
struct Host
{
    Host()
    {
        channel.registerObject("object", &object);
        channel.connectTo(&client);
    }
    OrvMetaObjectPublisher *publisher() { return OrvParlonPrivate::get(&channel)->publisher; }

    // Members are destroyed in reverse order: the client goes while the channel it is connected to
    // still exists, then the channel, then the object registered with it. The log comes first here
    // so that it outlives the other three.
    LogCapture log;
    TestObject object;
    OrvParlon channel;
    RecordingTransport client;
};

TEST(ProtocolTest, ResponseEchoesTheIdUnchanged)
{
    // Each entry is JSON text that is spliced in unquoted, so the string ids bring their own
    // quotes. The list mixes numbers, strings, an object, an array, null and a bool, because an id
    // may be any JSON value.
    const char *const ids[] = {"7",    "-2.5", R"("abc")", R"("")", R"({"k":[1,{"n":null}]})", R"([1,"x",null])",
                               "null", "true"};
    const char *const requests[] = {
        R"({"type":3,"id":%s})",
        R"({"type":6,"object":"object","method":"add","args":[2,3],"id":%s})",
    };
    for (const char *request : requests) {
        for (const char *id : ids) {
            std::string text(request);
            text.replace(text.find("%s"), 2, id);
            SCOPED_TRACE(text);
            // A new host for each pair, so the count of one below can only be the answer to this
            // request.
            Host host;
            host.client.deliver(text.c_str());
            ASSERT_EQ(host.client.messageCount(), 1u);
            const OrvJsonObject response = host.client.lastMessage();
            EXPECT_EQ(response.size(), 3) << "a response has type, id and data only";
            EXPECT_EQ(response.value(keys.type), OrvJsonValue(int(OrvParlonProtocol::TypeResponse)));
            // Compared as parsed values, so an id of 7 that came back as "7" would fail. The null
            // entry matters too: an id that is present but null still gets an answer, whereas the
            // table in the next test shows that a missing id gets none.
            EXPECT_EQ(response.value(keys.id), jsonValue(id));
            EXPECT_TRUE(response.contains(keys.data));
        }
    }
}

TEST(ProtocolTest, MessagesAndTheirOutcomes)
{
    struct Case
    {
        const char *message;
        std::vector<std::string> warnings; // exact texts, in order
    };
    const Case cases[] = {
        // "type" must be a whole number: a string of digits is no valid type.
        {R"({"type":"4"})", {}},
        {R"({"type":"3","id":1})", {}},
        {R"({"type":"6","object":"object","method":"touch","args":[],"id":1})", {}},
        {R"({"type":4.5})", {}},
        {R"({"type":3.0})", {withJson(W::missingId, "{\n    \"type\": 3\n}\n")}},

        // init and invokeMethod without "id": the whole message, indented, in the warning.
        {R"({"type":3})", {withJson(W::missingId, "{\n    \"type\": 3\n}\n")}},
        {R"({"type":6,"object":"object","method":"touch","args":[]})",
         {withJson(W::missingId, "{\n    \"args\": [],\n    \"method\": \"touch\",\n    \"object\": \"object\",\n"
                                 "    \"type\": 6\n}\n")}},

        // No "type" at all.
        {R"({})", {withJson(W::missingType, "{}\n")}},
        {R"({"id":1,"object":"object"})",
         {withJson(W::missingType, "{\n    \"id\": 1,\n    \"object\": \"object\"\n}\n")}},

        // An object that is neither registered nor wrapped, whatever the type.
        {R"({"type":6,"object":"ghost","method":"touch","args":[],"id":1})", {unknownObject(R"("ghost")")}},
        {R"({"type":7,"object":"ghost","signal":4})", {unknownObject(R"("ghost")")}},
        {R"({"type":8,"object":"ghost","signal":4})", {unknownObject(R"("ghost")")}},
        {R"({"type":9,"object":"ghost","property":6,"value":1})", {unknownObject(R"("ghost")")}},
        {R"({"type":1,"object":"ghost","signal":4})", {unknownObject(R"("ghost")")}},
        {R"({"type":2,"object":"ghost","data":[]})", {unknownObject(R"("ghost")")}},
        {R"({"type":10,"object":"ghost","id":1,"data":null})", {unknownObject(R"("ghost")")}},
        {R"({"type":0,"object":"ghost"})", {unknownObject(R"("ghost")")}},
        {R"({"type":11,"object":"ghost"})", {unknownObject(R"("ghost")")}},
        {R"({"type":"9","object":"ghost"})", {unknownObject(R"("ghost")")}},
        // "object" that is not a string names the empty id.
        {R"({"type":9,"object":5,"property":6,"value":1})", {unknownObject(R"("")")}},
        // Registered ids are matched exactly.
        {R"({"type":9,"object":"Object","property":6,"value":1})", {unknownObject(R"("Object")")}},

        // No "object": dropped without a word for every type that needs one.
        {R"({"type":6,"method":"touch","args":[],"id":1})", {}},
        {R"({"type":7,"signal":4})", {}},
        {R"({"type":8,"signal":4})", {}},
        {R"({"type":9,"property":6,"value":1})", {}},
        {R"({"type":1,"signal":4})", {}},
        {R"({"type":2,"data":[]})", {}},
        {R"({"type":10,"id":1,"data":null})", {}},
        {R"({"type":0})", {}},
        {R"({"type":-1})", {}},
        {R"({"type":11,"id":1})", {}},
        {R"({"type":2147483648})", {}},

        // A known object with a type that carries no action.
        {R"({"type":1,"object":"object","signal":4,"args":[1]})", {}},
        {R"({"type":2,"object":"object","data":[]})", {}},
        {R"({"type":10,"object":"object","id":1,"data":null})", {}},
        {R"({"type":0,"object":"object","method":"touch","args":[],"id":1})", {}},
        {R"({"type":11,"object":"object","method":"touch","args":[],"id":1})", {}},
        {R"({"type":-6,"object":"object","method":"touch","args":[],"id":1})", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Host host;
        host.client.deliver(c.message);
        EXPECT_EQ(host.log.warnings(), c.warnings);
        // The line above compares warnings only. Equal sizes here mean that nothing else was
        // logged, so the cases with an empty list must be completely silent.
        EXPECT_EQ(host.log.messages().size(), c.warnings.size());
        EXPECT_EQ(host.client.messageCount(), 0u);
        // Nothing else happened: no call, no write, no idle client, no init.
        EXPECT_TRUE(host.object.calls().empty());
        // Property 6 is the one that sets plain(), and the type 9 cases in the table try to write
        // 1 to it. A zero shows that none of those writes landed on the registered object.
        EXPECT_EQ(host.object.plain(), 0);
        // The cases with "4" and 4.5 as the type would show here if either were converted to the
        // whole number 4.
        EXPECT_FALSE(host.publisher()->isClientIdle(&host.client));
        EXPECT_FALSE(OrvPublisherTableView(*host.publisher()).updatesInitialized());
    }
}

TEST(ProtocolTest, InvokeWithoutIdInvokesNothingAndInitWithoutIdStartsNoTracking)
{
    Host host;
    host.client.deliver(R"({"type":3})");
    host.client.deliver(R"({"type":6,"object":"object","method":"touch","args":[]})");
    EXPECT_EQ(host.client.messageCount(), 0u);
    EXPECT_TRUE(host.object.calls().empty());
    EXPECT_FALSE(OrvPublisherTableView(*host.publisher()).updatesInitialized());
    EXPECT_TRUE(OrvPublisherTableView(*host.publisher()).trackedObjects() == 0);

    // The same requests with an id are served.
    host.client.deliver(R"({"type":6,"object":"object","method":"touch","args":[],"id":1})");
    // Exactly one call: the request without an id was dropped for good, not kept back and run once
    // a valid one arrived.
    EXPECT_EQ(host.object.calls(), std::vector<std::string>{"touch()"});
    host.client.deliver(R"({"type":3,"id":2})");
    EXPECT_TRUE(OrvPublisherTableView(*host.publisher()).updatesInitialized());
    // Two answers for four messages, one for each request that carried an id.
    EXPECT_EQ(host.client.messageCount(), 2u);
}

TEST(ProtocolTest, KnownObjectMessagesAreCarriedOut)
{
    Host host;
    // A property write gets no answer, so the count of 2 at the end of the test comes from the two
    // invocations alone.
    host.client.deliver(R"({"type":9,"object":"object","property":6,"value":12})");
    EXPECT_EQ(host.object.plain(), 12);
    host.client.deliver(R"({"type":6,"object":"object","method":"touch","id":1})");
    EXPECT_EQ(host.object.calls(), std::vector<std::string>{"touch()"}) << "missing args are an empty array";
    // Two things differ from the call before: the method is given by its index, 17, instead of its
    // name, and args is an object. The call must still end up as a plain touch().
    host.client.deliver(R"({"type":6,"object":"object","method":17,"args":{"a":1},"id":2})");
    EXPECT_EQ(host.object.calls(), (std::vector<std::string>{"touch()", "touch()"})) << "args not an array: empty";
    EXPECT_EQ(host.client.messageCount(), 2u);
    EXPECT_TRUE(host.log.warnings().empty());
}

TEST(ProtocolTest, MessageOfAnUnknownTransportIsRefused)
{
    Host host;
    RecordingTransport stranger;
    // A valid init request that a connected client would have answered, so the sender is the only
    // possible reason for refusing it.
    const OrvJsonObject init = jsonObject(R"({"type":3,"id":1})");
    const std::string warning = std::string(W::unknownTransport) + " " + orvDebugForm(&stranger);

    // Through a connected transport naming the stranger, and by a direct call.
    host.client.deliver(init, &stranger);
    host.publisher()->handleMessage(init, &stranger);
    // A null transport takes the same path as an unknown one: it is refused with the same warning,
    // which then ends in the debug form of a null pointer.
    host.publisher()->handleMessage(init, nullptr);

    EXPECT_EQ(
        host.log.warnings(),
        (std::vector<std::string>{warning, warning, std::string(W::unknownTransport) + " " + orvDebugForm(nullptr)}));
    // The refusal is told to nobody: neither the connected client that carried the message nor the
    // stranger it named gets an answer.
    EXPECT_EQ(host.client.messageCount() + stranger.messageCount(), 0u);
    EXPECT_FALSE(OrvPublisherTableView(*host.publisher()).updatesInitialized());
}

TEST(ProtocolTest, UnknownTransportIsCheckedBeforeEverythingElse)
{
    Host host;
    RecordingTransport stranger;
    // This message has two more faults: it has no type, and it names an object that is not
    // registered. Either would bring its own warning, so a single warning about the transport
    // proves that the sender is checked first.
    host.client.deliver(jsonObject(R"({"object":"ghost"})"), &stranger);
    EXPECT_EQ(host.log.warnings(),
              std::vector<std::string>{std::string(W::unknownTransport) + " " + orvDebugForm(&stranger)});
}

} // namespace
