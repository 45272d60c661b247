// Extensions a client asks for in its init request. readAfterCall: a call's
// answer comes after the property updates the call caused, within the idle
// pacing; a client that does not ask sees the plain messages, byte for byte.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/asyncobjects.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A counter whose slot changes a notified property and emits a signal.
class EffectCounter : public OrvObject
{
    ORV_OBJECT(EffectCounter, OrvObject)
public:
    int count() const { return m_count; }
    // Stores the value before emitting, so whoever reads the property in reaction sees the new
    // count. There is no check for an equal value: setting the same count again emits again.
    void setCount(int count)
    {
        m_count = count;
        countChanged(count);
    }
    void countChanged(int count) { orvEmit(this, &EffectCounter::countChanged, count); }
    void stepped(int by) { orvEmit(this, &EffectCounter::stepped, by); }
    // Makes two effects in a fixed order, first the change of the notified property and then
    // `stepped`. Clients learn of the first through a batched update and of the second through a
    // signal message, if they connected to it.
    int increment()
    {
        setCount(m_count + 1);
        stepped(1);
        return m_count;
    }
    // A call that leaves nothing to batch, for the cases where an answer has no update to wait
    // for.
    int unchanged() { return m_count; }

private:
    int m_count = 0;
};

} // namespace

// The tests spell out the numbers this order yields: signal 4 is countChanged, signal 5 is stepped
// and property 1 is count. An entry put before them breaks those literals. The notify line is what
// makes an update carry the count together with countChanged.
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
            // Written from the id as JSON, so the id 1 gives "response 1".
            order.push_back("response " + compact(message.value(keys.id)));
            break;
        case OrvParlonProtocol::TypePropertyUpdate:
            // Keeps the whole data of the update, so comparing the order also compares the values
            // it carried.
            order.push_back("update " + compact(message.value(keys.data)));
            break;
        case OrvParlonProtocol::TypeSignal:
            order.push_back("signal");
            break;
        default:
            // A message of another type appears in full, so that it shows up in a failed
            // comparison instead of being skipped.
            order.push_back(compact(message));
        }
    }
    return order;
}

using Order = std::vector<std::string>;

class ReadAfterCallTest : public ::testing::Test
{
protected:
    // The interval is set before the client connects, so updates go out because of a call, an idle
    // or an explicit flush, not because a timer fired.
    ReadAfterCallTest()
    {
        channel.registerObject("counter", &counter);
        channel.setPropertyUpdateInterval(kByHand);
        channel.connectTo(&client);
    }
    OrvMetaObjectPublisher &publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }
    // Brings the client to a known state: initialised, idle and with an empty record. The idle
    // message is needed because a client starts busy, and updates for a busy client are held back.
    void start(const char *initRequest)
    {
        client.deliver(initRequest);
        client.deliver(R"({"type":4})");
        client.clear();
    }
    // Sends the call without running the loop, so a test that looks right afterwards sees just
    // what was sent during the delivery.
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

// Property 1 is the count and signal 4 is countChanged with its argument; both show the value
// after the change.
const char kUpdateTo1[] = R"(update [{"object":"counter","properties":{"1":1},"signals":{"4":[1]}}])";
const char kUpdateTo2[] = R"(update [{"object":"counter","properties":{"1":2},"signals":{"4":[2]}}])";

// Just a literal true inside an object grants the extension. False, a name the host does not know
// and a plain string leave the answer without the `extensions` member altogether.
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
        // A new transport for each row, so that no earlier init has a say; it is disconnected
        // before it goes out of scope.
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
    // Without this the signal would not be sent. countChanged needs no such request, since it
    // travels inside the property update.
    client.deliver(R"({"type":7,"object":"counter","signal":5})"); // stepped
    call("increment", 1);
    // The call raises the count from 0 to 1 and emits stepped, which is sent at once. Then the
    // batch with count 1 goes out, and the held answer follows it.
    EXPECT_EQ(orderOf(client), (Order{"signal", kUpdateTo1, "response 1"}));
    // The call flushed its own changes, so nothing is left that a later batch could send a second
    // time.
    EXPECT_TRUE(OrvPublisherTableView(publisher()).pendingUpdateCount() == 0);
}

TEST_F(ReadAfterCallTest, PlainClientGetsTheAnswerAtOnceAndTheUpdateWithTheBatch)
{
    start(kPlain);
    call("increment", 1);
    EXPECT_EQ(orderOf(client), (Order{"response 1"}));
    // Stands in for the timer, which does not fire within the test.
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(orderOf(client), (Order{"response 1", kUpdateTo1}));
}

TEST_F(ReadAfterCallTest, BusyClientGetsTheAnswerBehindItsQueueOnItsNextIdle)
{
    start(kAsking);
    // The update this sends makes the client busy, and no idle follows, so the next changes are
    // queued.
    call("increment", 1); // the client is busy now, with update 1 in flight
    client.clear();
    call("increment", 2);
    // Changes nothing, yet must wait as well: sent at once, it would overtake the answer to call
    // 2.
    call("unchanged", 3);
    EXPECT_EQ(orderOf(client), Order{}) << "both answers wait behind update 2";
    client.deliver(R"({"type":4})");
    EXPECT_EQ(orderOf(client), (Order{kUpdateTo2, "response 2", "response 3"}));
    client.clear();
    // The client has not become idle since update 2, but its queue is empty. Waiting depends on
    // what is queued, not on the client being busy.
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
    // A low limit, so that the five calls below run past it and their updates are merged.
    channel.setClientQueueLimit(2);
    start(kAsking);
    call("increment", 1); // busy from here on
    client.clear();
    // Five calls raise the count from 1 to 6. The merged queue keeps just the last value, while
    // none of the five answers may be merged or dropped.
    for (int id = 2; id <= 6; ++id)
        call("increment", id);
    client.deliver(R"({"type":4})");
    const Order order = orderOf(client);
    // One merged update and five answers. It stops the test on any other number, as the next lines
    // index the list.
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
    // Changed directly and not through a call, while the future is still open. Its update waits
    // for the batch, and the answer to the future has to bring that batch along.
    counter.setCount(1);
    async.numberPromise.addResult(7);
    async.numberPromise.finish();
    // Waits for a response that has an id, since the update may be sent first.
    EXPECT_TRUE(orvProcessEventsUntil([this] { return client.lastResponse().contains(keys.id); }));
    EXPECT_EQ(orderOf(client), (Order{kUpdateTo1, "response 1"}));
}

TEST_F(ReadAfterCallTest, ALaterPlainInitOfTheSameTransportEndsTheExtension)
{
    start(kAsking);
    // An init without extensions replaces what the first one granted. The client then has to
    // report idle again, so that a missing update cannot be blamed on a busy client.
    client.deliver(kPlain);
    client.deliver(R"({"type":4})");
    client.clear();
    call("increment", 1);
    // The update stays pending, as for a client that never asked.
    EXPECT_EQ(orderOf(client), (Order{"response 1"}));
}

} // namespace

// ---------------------------------------------------------------------------
// Sessions that resume after a dropped connection

namespace {

// There is no transport member here: a test creates each connection itself and destroys it to play
// a dropped one, while the channel and the counter live on.
class SessionTest : public ::testing::Test
{
protected:
    SessionTest()
    {
        channel.registerObject("counter", &counter);
        channel.setPropertyUpdateInterval(kByHand);
    }
    OrvMetaObjectPublisher &publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }
    // What the publisher serves. For a client granted a session this is the session object, which
    // stays listed when its connection is gone.
    OrvList<OrvParlonAbstractTransport *> served() { return OrvPublisherTableView(publisher()).listedTransports(); }

    // A connection as a server would make it: connected to the channel.
    std::unique_ptr<RecordingTransport> connection()
    {
        auto transport = std::make_unique<RecordingTransport>();
        channel.connectTo(transport.get());
        return transport;
    }
    // Starts a session on `client`; returns its token.
    OrvString start(RecordingTransport &client)
    {
        // The answer to this init is the session's first numbered message, which is why the idle
        // below acknowledges 1. That idle is in turn the first client message the host counts, as
        // the init is not counted.
        client.deliver(R"({"type":3,"id":0,"extensions":{"resume":true}})");
        const OrvJsonObject granted = client.lastResponse().value(keys.extensions).toObject();
        client.deliver(R"({"type":4,"ack":1})");
        return granted.value(keys.resume).toObject().value(keys.token).toString();
    }
    // `received` is the highest number the client has seen from the host, and `resendFrom` is the
    // number of the first message it could send again. After three counted client messages that
    // all arrived, the latter is 4.
    static std::string resumeRequest(const OrvString &token, int received, int resendFrom)
    {
        return R"({"type":3,"id":9,"extensions":{"resume":{"token":")" + token.toStdString() + R"(","received":)"
               + std::to_string(received) + R"(,"resendFrom":)" + std::to_string(resendFrom) + "}}}";
    }
    // A message without a number counts as 0, so an unnumbered answer stays visible in the list.
    static std::vector<std::int64_t> seqsOf(const RecordingTransport &client)
    {
        std::vector<std::int64_t> seqs;
        for (const OrvJsonObject &message : client.messages())
            seqs.push_back(std::int64_t(message.value(keys.seq).toDouble(0)));
        return seqs;
    }

    LogCapture log;
    EffectCounter counter;
    OrvParlon channel;
};

TEST_F(SessionTest, AClientThatAsksGetsATokenAndNumberedMessages)
{
    auto client = connection();
    client->deliver(R"({"type":3,"id":0,"extensions":{"resume":true}})");
    const OrvJsonObject answer = client->lastResponse();
    const OrvJsonObject resume = answer.value(keys.extensions).toObject().value(keys.resume).toObject();
    EXPECT_EQ(resume.value(keys.token).toString().size(), 64) << "two random uuids in hex";
    EXPECT_EQ(resume.value(keys.grace).toInt(), 30000);
    EXPECT_TRUE(answer.value(keys.data).toObject().contains(OrvString("counter"))) << "a fresh session is described";
    EXPECT_EQ(answer.value(keys.seq).toInt(), 1);
    ASSERT_EQ(served().size(), 1);
    // The session stands between the connection and the publisher; this is what lets the
    // connection be replaced later.
    EXPECT_NE(served().front(), client.get()) << "the channel serves the session, not the connection";

    client->deliver(R"({"type":4,"ack":1})");
    client->deliver(R"({"type":6,"object":"counter","method":"increment","args":[],"id":1})");
    // The change of the count is still waiting for its batch, so just the init answer and the
    // call's answer are numbered so far.
    EXPECT_EQ(seqsOf(*client), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(client->lastResponse().value(keys.ack).toInt(), 2) << "the host has two of the client's messages";
}

TEST_F(SessionTest, AReconnectWithTheTokenGoesOnAndGetsWhatWasMissed)
{
    auto first = connection();
    const OrvString token = start(*first);
    first->deliver(R"({"type":7,"object":"counter","signal":5})"); // stepped
    first->clear();
    first->deliver(R"({"type":6,"object":"counter","method":"increment","args":[],"id":1})"); // signal 2, answer 3
    // The session outlives this and goes on numbering, though nothing can be sent at the moment.
    first.reset();                            // dropped: what follows is kept for the client
    counter.increment();                      // signal 4
    publisher().sendPendingPropertyUpdates(); // the client was idle: update 5

    auto second = connection();
    // The client had seen up to seq 2 and sent 3 messages (idle, connect, call), all received.
    second->deliver(resumeRequest(token, 2, 4).c_str());
    const std::vector<OrvJsonObject> messages = second->messages();
    // The answer to the resume and three missed messages, numbers 3 to 5, as the client had seen
    // up to 2.
    ASSERT_EQ(messages.size(), 4u);
    const OrvJsonObject answer = messages[0];
    EXPECT_EQ(answer.value(keys.id).toInt(), 9);
    EXPECT_EQ(compact(answer.value(keys.data)), "{}") << "no descriptions: the page keeps its proxies";
    EXPECT_EQ(compact(answer.value(keys.extensions).toObject().value(keys.resume)),
              R"({"grace":30000,"received":3,"resumed":true,"token":")" + token.toStdString() + R"("})");
    // The answer to a resume stands outside the numbering, so it leaves no gap between 2 and 3.
    EXPECT_FALSE(answer.contains(keys.seq));
    EXPECT_EQ(seqsOf(*second), (std::vector<std::int64_t>{0, 3, 4, 5})) << "the answer, then what was missed, in order";
    EXPECT_EQ(messages[1].value(keys.id).toInt(), 1) << "the call's answer";
    EXPECT_EQ(compact(messages[3].value(keys.data)),
              R"([{"object":"counter","properties":{"1":2},"signals":{"4":[2]}}])");
    ASSERT_EQ(served().size(), 1) << "the same session, carried by the new connection";

    // Busy with update 5 until the client's idle; the next batch waits for it.
    second->clear();
    // Raises the count to 3. The signal goes out at once as number 6, but the update is held back,
    // because update 5 has not been followed by an idle.
    counter.increment();
    publisher().sendPendingPropertyUpdates();
    EXPECT_EQ(seqsOf(*second), (std::vector<std::int64_t>{6})) << "only the signal";
    // Acknowledges everything up to 6 and reports idle in one message, which releases the held
    // update as number 7.
    second->deliver(R"({"type":4,"ack":6})");
    EXPECT_EQ(seqsOf(*second), (std::vector<std::int64_t>{6, 7}));
}

TEST_F(SessionTest, AnUnknownTokenOrOneWithGapsStartsAfresh)
{
    auto first = connection();
    const OrvString token = start(*first);
    // Leaves a session that has sent one message and received one, the idle; the numbers in the
    // rows are measured against that.
    first.reset();
    const struct
    {
        // 99 is beyond the one message sent. In the last row the host needs the client's message 2
        // next, but the client can only resend from 5, so 2 to 4 would be lost.
        const char *what;
        std::string request;
    } cases[] = {
        {"unknown token", resumeRequest(OrvString("0123"), 0, 1)},
        {"the client claims messages never sent", resumeRequest(token, 99, 2)},
        {"the client lacks messages the host never got", resumeRequest(token, 1, 5)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto again = connection();
        again->deliver(c.request.c_str());
        const OrvJsonObject answer = again->lastResponse();
        const OrvJsonObject resume = answer.value(keys.extensions).toObject().value(keys.resume).toObject();
        EXPECT_FALSE(resume.contains(keys.resumed));
        // Instead of being refused, the client is given a new session with a token of its own and
        // the full descriptions.
        EXPECT_NE(resume.value(keys.token).toString(), token);
        EXPECT_TRUE(answer.value(keys.data).toObject().contains(OrvString("counter")));
    }
    for (const std::string &line : log.messages())
        EXPECT_EQ(line.find(token.toStdString()), std::string::npos) << "a token is never logged";
}

TEST_F(SessionTest, PastTheGracePeriodTheSessionIsForgotten)
{
    // Set before the session starts, and short enough for the test to wait until it has run out.
    channel.setSessionGracePeriod(1);
    auto first = connection();
    const OrvString token = start(*first);
    first.reset();
    // The end of the session needs the loop to run; dropping the connection alone does not bring
    // it about.
    ASSERT_TRUE(orvProcessEventsUntil([this] { return served().empty(); })) << "the session ends";
    EXPECT_EQ(publisher().sessionFor(token), nullptr);
    auto again = connection();
    // The numbers fit the old session exactly, received 1 and resend from 2, so nothing but its
    // end explains that it is not resumed.
    again->deliver(resumeRequest(token, 1, 2).c_str());
    EXPECT_FALSE(
        again->lastResponse().value(keys.extensions).toObject().value(keys.resume).toObject().contains(keys.resumed));
}

TEST_F(SessionTest, WithoutAGracePeriodNoSessionIsGranted)
{
    channel.setSessionGracePeriod(0);
    auto client = connection();
    client->deliver(R"({"type":3,"id":0,"extensions":{"resume":true}})");
    EXPECT_FALSE(client->lastResponse().contains(keys.extensions));
    // With no session granted, the publisher serves the connection itself.
    EXPECT_EQ(served().front(), client.get());
}

TEST_F(SessionTest, ADetachedSessionThatOverflowsEnds)
{
    auto first = connection();
    start(*first);
    first.reset();
    ASSERT_EQ(served().size(), 1u);
    // A plain pointer to a session the publisher owns. It must not be used after the loop below
    // has run, because the session ends there.
    auto *session = served().front();
    // Nobody is connected to take these messages, so the session has to keep them until it reaches
    // its bound. The pointer is used through all 1100 calls, so the session must not be destroyed
    // inside sendMessage().
    for (int i = 0; i < 1100; ++i)
        session->sendMessage(jsonObject(R"({"type":1,"object":"counter","signal":5,"args":[0]})"));
    ASSERT_TRUE(orvProcessEventsUntil([this] { return served().empty(); }))
        << "it can no longer give the client all it missed";
}

} // namespace
