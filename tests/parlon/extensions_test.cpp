// Extensions a client asks for in its init request. readAfterCall: a call's
// answer comes after the property updates the call caused, within the idle
// pacing; a client that does not ask sees the plain messages, byte for byte.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "tests/support/asyncobjects.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A counter whose slot changes a notified property and emits a signal.
class EffectCounter : public OrvObject
{
    ORV_OBJECT(EffectCounter, OrvObject)
public:
    int count() const { return m_count; }
    void setCount(int count)
    {
        m_count = count;
        countChanged(count);
    }
    void countChanged(int count) { orvEmit(this, &EffectCounter::countChanged, count); }
    void stepped(int by) { orvEmit(this, &EffectCounter::stepped, by); }
    int increment()
    {
        setCount(m_count + 1);
        stepped(1);
        return m_count;
    }
    int unchanged() { return m_count; }

private:
    int m_count = 0;
};

} // namespace

ORV_REFLECT(EffectCounter)
    .signal<&EffectCounter::countChanged>({"count"})
    .signal<&EffectCounter::stepped>({"by"})
    .slot<&EffectCounter::increment>()
    .slot<&EffectCounter::unchanged>()
    .property<&EffectCounter::count, &EffectCounter::setCount>()
    .notify<&EffectCounter::countChanged>();

namespace {

using OrvParlonProtocol::keys;

// An interval that never expires during a test: only the call's own batch goes out.
constexpr int kByHand = 3600 * 1000;

const char kAsking[] = R"({"type":3,"id":0,"extensions":{"readAfterCall":true}})";
const char kPlain[] = R"({"type":3,"id":0})";

// "response <id>", "update <count>" or "signal" per message, in the order sent.
std::vector<std::string> orderOf(const RecordingTransport &client)
{
    std::vector<std::string> order;
    for (const OrvJsonObject &message : client.messages()) {
        switch (message.value(keys.type).toInt()) {
        case OrvParlonProtocol::TypeResponse:
            order.push_back("response " + compact(message.value(keys.id)));
            break;
        case OrvParlonProtocol::TypePropertyUpdate:
            order.push_back("update " + compact(message.value(keys.data)));
            break;
        case OrvParlonProtocol::TypeSignal:
            order.push_back("signal");
            break;
        default:
            order.push_back(compact(message));
        }
    }
    return order;
}

using Order = std::vector<std::string>;

class ReadAfterCallTest : public ::testing::Test
{
protected:
    ReadAfterCallTest()
    {
        channel.registerObject("counter", &counter);
        channel.setPropertyUpdateInterval(kByHand);
        channel.connectTo(&client);
    }
    OrvMetaObjectPublisher &publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }
    void start(const char *initRequest)
    {
        client.deliver(initRequest);
        client.deliver(R"({"type":4})");
        client.clear();
    }
    void call(const char *method, int id)
    {
        const std::string text = std::string(R"({"type":6,"object":"counter","method":")") + method
                                 + R"(","args":[],"id":)" + std::to_string(id) + "}";
        client.deliver(text.c_str());
    }

    LogCapture log;
    EffectCounter counter;
    OrvParlon channel;
    RecordingTransport client;
};

const char kUpdateTo1[] = R"(update [{"object":"counter","properties":{"1":1},"signals":{"4":[1]}}])";
const char kUpdateTo2[] = R"(update [{"object":"counter","properties":{"1":2},"signals":{"4":[2]}}])";

TEST_F(ReadAfterCallTest, InitAnswerGrantsOnlyWhatWasAsked)
{
    const struct
    {
        const char *request;
        bool granted;
    } cases[] = {
        {kAsking, true},
        {kPlain, false},
        {R"({"type":3,"id":0,"extensions":{"readAfterCall":false}})", false},
        {R"({"type":3,"id":0,"extensions":{"somethingElse":true}})", false},
        {R"({"type":3,"id":0,"extensions":"readAfterCall"})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        RecordingTransport other;
        channel.connectTo(&other);
        other.deliver(c.request);
        const OrvJsonObject answer = other.lastResponse();
        EXPECT_EQ(answer.contains(keys.extensions), c.granted);
        if (c.granted) {
            EXPECT_EQ(compact(answer.value(keys.extensions)), R"({"readAfterCall":true})");
        }
        channel.disconnectFrom(&other);
    }
}

TEST_F(ReadAfterCallTest, AnswerOfAnIdleClientFollowsTheUpdateTheCallCaused)
{
    start(kAsking);
    client.deliver(R"({"type":7,"object":"counter","signal":5})"); // stepped
    call("increment", 1);
    EXPECT_EQ(orderOf(client), (Order{"signal", kUpdateTo1, "response 1"}));
    EXPECT_TRUE(publisher().pendingUpdates.empty());
}

TEST_F(ReadAfterCallTest, PlainClientGetsTheAnswerAtOnceAndTheUpdateWithTheBatch)
{
    start(kPlain);
    call("increment", 1);
    EXPECT_EQ(orderOf(client), (Order{"response 1"}));
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(orderOf(client), (Order{"response 1", kUpdateTo1}));
}

TEST_F(ReadAfterCallTest, BusyClientGetsTheAnswerBehindItsQueueOnItsNextIdle)
{
    start(kAsking);
    call("increment", 1); // the client is busy now, with update 1 in flight
    client.clear();
    call("increment", 2);
    call("unchanged", 3);
    EXPECT_EQ(orderOf(client), Order{}) << "both answers wait behind update 2";
    client.deliver(R"({"type":4})");
    EXPECT_EQ(orderOf(client), (Order{kUpdateTo2, "response 2", "response 3"}));
    client.clear();
    call("unchanged", 4);
    EXPECT_EQ(orderOf(client), (Order{"response 4"})) << "nothing queued: answered at once";
}

TEST_F(ReadAfterCallTest, AnswerWithoutChangesNeitherBatchesNorWaits)
{
    start(kAsking);
    call("unchanged", 1);
    EXPECT_EQ(orderOf(client), (Order{"response 1"}));
}

TEST_F(ReadAfterCallTest, AQueueMergedPastItsLimitKeepsItsAnswersAfterTheUpdates)
{
    channel.setClientQueueLimit(2);
    start(kAsking);
    call("increment", 1); // busy from here on
    client.clear();
    for (int id = 2; id <= 6; ++id)
        call("increment", id);
    client.deliver(R"({"type":4})");
    const Order order = orderOf(client);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], R"(update [{"object":"counter","properties":{"1":6},"signals":{"4":[6]}}])");
    EXPECT_EQ((Order(order.begin() + 1, order.end())),
              (Order{"response 2", "response 3", "response 4", "response 5", "response 6"}));
}

TEST_F(ReadAfterCallTest, FutureAnswerFollowsTheUpdatesMadeBeforeItFinished)
{
    registerAsyncTypes();
    AsyncObject async;
    channel.registerObject("async", &async);
    start(kAsking);
    client.deliver(R"({"type":6,"object":"async","method":"number","args":[],"id":1})");
    counter.setCount(1);
    async.numberPromise.addResult(7);
    async.numberPromise.finish();
    EXPECT_TRUE(orvProcessEventsUntil([this] { return client.lastResponse().contains(keys.id); }));
    EXPECT_EQ(orderOf(client), (Order{kUpdateTo1, "response 1"}));
}

TEST_F(ReadAfterCallTest, ALaterPlainInitOfTheSameTransportEndsTheExtension)
{
    start(kAsking);
    client.deliver(kPlain);
    client.deliver(R"({"type":4})");
    client.clear();
    call("increment", 1);
    EXPECT_EQ(orderOf(client), (Order{"response 1"}));
}

} // namespace
