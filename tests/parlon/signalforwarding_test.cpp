// Signal forwarding: clients' connect and disconnect requests, what an
// emission becomes (a signal message, a pending property update, nothing),
// who receives it, and the per-thread signal handlers.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "publisher/signalhandler.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using OrvParlonProtocol::keys;
using OrvParlonProtocol::TypeSignal;
namespace W = OrvParlonWarnings;
using OrvParlonInternal::destroyedSignalIndex;
using Handler = SignalHandler<OrvMetaObjectPublisher>;

// TestObject's signals (testobjects.h)
constexpr int countChangedIndex = 4;    // notify of count
// These numbers are positions among the methods of the class, slots included: index 9, used
// further down, is the slot reset(int). Adding a method ahead of one of these signals shifts its
// number.
constexpr int protectedSignalIndex = 6; // no arguments
constexpr int unregisteredSignalIndex = 19;
constexpr int valuesChangedIndex = 22; // (int number, OrvString text), notifies nothing
// WrapNode's (wrappedobjects.h)
constexpr int pingedIndex = 4;

// Fills a warning format that takes a number and then a text, in that order. snprintf cuts the
// result to 255 characters and always ends it with a null, so a longer warning would compare
// unequal instead of overrunning the buffer.
std::string printf1(const char *format, int number, const char *text)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, number, text);
    return buffer;
}

// Takes messages as compact text, as the WebSocket transport does, and
// keeps each shared text it is handed (RecordingTransport records objects).
class SharedTextTransport : public RecordingTransport
{
    ORV_OBJECT(SharedTextTransport, RecordingTransport)

public:
    // Answering true moves this client to the text path: signal messages then arrive through
    // sendSharedText(), and the recorder of the base class stays empty, which
    // SignalTextIsTheMessageWritten checks with a message count of 0.
    bool sendsCompactText() const override { return true; }
    void sendSharedText(const OrvParlonSharedText &text) override
    {
        std::lock_guard lock(m_mutex);
        // Keeps the shared pointer, not a copy of the characters, so a test can compare addresses
        // and tell whether several clients were handed the very same text.
        m_texts.push_back(text);
    }
    // Returns a copy made under the lock, so the caller can walk through it while further texts
    // arrive.
    std::vector<OrvParlonSharedText> texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    void clearTexts()
    {
        std::lock_guard lock(m_mutex);
        m_texts.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<OrvParlonSharedText> m_texts;
};

} // namespace

// This stands at global scope, which is why the unnamed namespace is closed above and opened again
// below.
ORV_REFLECT(SharedTextTransport);

namespace {

// Builds a request by joining strings, without any escaping, so the object id must not contain
// quotes or backslashes. Type 7 asks to connect to a signal and type 8 to disconnect, so
// request(7, "object", 22) gives {"type":7,"object":"object","signal":22}.
std::string request(int type, const std::string &object, int signal)
{
    return R"({"type":)" + std::to_string(type) + R"(,"object":")" + object + R"(","signal":)" + std::to_string(signal)
           + "}";
}

class SignalForwardingTest : public ::testing::Test
{
protected:
    // Only a is connected at the start. Tests that need a second receiver connect b themselves.
    SignalForwardingTest()
    {
        channel.registerObject("object", &object);
        channel.connectTo(&a);
    }

    OrvMetaObjectPublisher &publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }
    // Handlers are kept per thread, so this is the handler for the thread that object lives in. It
    // also serves other objects of that thread, and some tests ask it about those.
    Handler &handler() { return publisher().signalHandlerFor(&object); }

    LogCapture log;
    TestObject object;
    RecordingTransport a;
    RecordingTransport b;
    // Declared last and so destroyed first, while the object, both transports and the log still
    // exist. Locals of a test body are gone even earlier, which is why several tests deregister or
    // disconnect theirs before they return.
    OrvParlon channel;
};

// ---------------------------------------------------------------------------
// Requests

TEST_F(SignalForwardingTest, RequestsAreCountedOverOneConnection)
{
    struct Step
    {
        const char *what;
        int type;
        bool connected;
        int count; // -1: no entry
    } steps[] = {
        {"a disconnect for a signal never connected", 8, false, -1},
        {"first connect", 7, true, 1},
        {"second connect", 7, true, 2},
        {"first disconnect", 8, true, 1},
        {"second disconnect", 8, false, -1},
        {"a disconnect too many", 8, false, -1},
        {"connect again", 7, true, 1},
    };
    // The counts run -1, 1, 2, 1, -1, -1, 1. The last disconnect removes the entry instead of
    // leaving it at 0, and a surplus disconnect does not push the count below that, so the next
    // connect starts again at 1.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        a.deliver(request(step.type, "object", valuesChangedIndex).c_str());
        EXPECT_EQ(handler().isConnected(&object, valuesChangedIndex), step.connected);
        EXPECT_EQ(handler().connectionCount(&object, valuesChangedIndex), step.count);

        // One message per emission however many requests share the connection.
        a.clear();
        object.valuesChanged(3, "x");
        EXPECT_EQ(a.messagesOfType(TypeSignal).size(), step.connected ? 1u : 0u);
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(SignalForwardingTest, ObjectWithoutRequestsLeavesNoEntryBehind)
{
    // An object the publisher does not watch: its entry is the clients' alone.
    TestObject plain;
    // The handler is called directly because plain has no id that a client's message could name.
    Handler &h = publisher().signalHandlerFor(&plain);
    h.connectTo(&plain, valuesChangedIndex);
    h.connectTo(&plain, valuesChangedIndex);
    h.connectTo(&plain, protectedSignalIndex);
    // One of two requests is withdrawn, so the connection has to stay. The second disconnect below
    // is the one that ends it.
    h.disconnectFrom(&plain, valuesChangedIndex);
    EXPECT_TRUE(h.isConnected(&plain, valuesChangedIndex));
    h.disconnectFrom(&plain, valuesChangedIndex);
    h.disconnectFrom(&plain, protectedSignalIndex);
    EXPECT_EQ(h.connectionCount(&plain, valuesChangedIndex), -1);
    EXPECT_EQ(h.connectionCount(&plain, protectedSignalIndex), -1);

    a.clear();
    // An object without an id has its signals sent to every client, as a later test shows. If one
    // of the connections were still there, a would receive a message here, so the count of 0 is a
    // real check.
    plain.valuesChanged(1, "gone");
    plain.emitProtectedSignal();
    EXPECT_EQ(a.messageCount(), 0u);
}

TEST_F(SignalForwardingTest, ConnectToAnIndexThatNamesNoSignalWarnsAndRecordsNothing)
{
    // Read from the meta object instead of written as a number, so this case stays one past the
    // end when TestObject gains methods.
    const int methodCount = object.metaObject()->methodCount();
    struct Case
    {
        const char *what;
        std::string message;
        int index;
        std::string warning;
    } cases[] = {
        {"index -1", request(7, "object", -1), -1, printf1(W::cannotFindSignal, -1, "TestObject")},
        {"no signal member", R"({"type":7,"object":"object"})", -1, printf1(W::cannotFindSignal, -1, "TestObject")},
        {"one past the methods", request(7, "object", methodCount), methodCount,
         printf1(W::cannotFindSignal, methodCount, "TestObject")},
        // A slot is no signal: the framework refuses, and a later request tries again.
        {"a slot", request(7, "object", 9), 9,
         std::string(W::connectFailed) + " " + printed(&object) + R"_( "reset" "reset(int)")_"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case because the exact list of warnings is compared, and an earlier
        // refusal would otherwise still be in it.
        log.clear();
        a.deliver(c.message.c_str());
        EXPECT_EQ(log.warnings(), std::vector<std::string>{c.warning});
        EXPECT_FALSE(handler().isConnected(&object, c.index));
        // Accepts -1, no entry, as well as 0, an entry that holds no request. What matters is that
        // the refused request was not counted.
        EXPECT_LE(handler().connectionCount(&object, c.index), 0);
        EXPECT_EQ(a.messageCount(), 0u) << "no answer to a connect request";
    }
    // Ordinary requests for the same object still work.
    a.deliver(request(7, "object", valuesChangedIndex).c_str());
    EXPECT_EQ(handler().connectionCount(&object, valuesChangedIndex), 1);
}

// ---------------------------------------------------------------------------
// What an emission becomes

TEST_F(SignalForwardingTest, EmissionBecomesASignalMessage)
{
    struct Case
    {
        const char *what;
        int signal;
        // A plain function pointer is enough because the lambdas capture nothing: the emitting
        // object is passed in as an argument.
        void (*emit)(TestObject &);
        const char *message;
    } cases[] = {
        {"no arguments: no args member", protectedSignalIndex, [](TestObject &o) { o.emitProtectedSignal(); },
         R"({"type":1,"object":"object","signal":6})"},
        {"arguments in order", valuesChangedIndex, [](TestObject &o) { o.valuesChanged(7, "seven"); },
         R"({"type":1,"object":"object","signal":22,"args":[7,"seven"]})"},
        {"empty text", valuesChangedIndex, [](TestObject &o) { o.valuesChanged(0, ""); },
         R"({"type":1,"object":"object","signal":22,"args":[0,""]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last two cases ask for the same signal, so its count is 2 by the end. One message
        // per emission must hold for that case as well.
        a.deliver(request(7, "object", c.signal).c_str());
        a.clear();
        c.emit(object);
        ASSERT_EQ(a.messageCount(), 1u);
        // Compares parsed objects, so the order of members in the expected text does not matter.
        // It does decide that a signal without arguments has no args member at all, not an empty
        // one.
        EXPECT_EQ(a.lastMessage(), jsonObject(c.message));
    }
}

TEST_F(SignalForwardingTest, VariantArgumentIsForwardedAsTheValueItHolds)
{
    WrapFactory factory;
    channel.registerObject("factory", &factory);
    a.deliver(request(7, "factory", 7).c_str()); // valueSent(OrvVariant)
    // The pointer keeps its own class, TestObject, when it is put in the variant. The channel must
    // still recognise it as the object registered under "object" and send a reference to that id.
    TestObject *typed = &object;
    struct Case
    {
        const char *what;
        OrvVariant value;
        const char *args;
    } cases[] = {
        {"number", OrvVariant(2.5), "[2.5]"},
        {"text", OrvVariant(OrvString("s")), R"(["s"])"},
        {"list", OrvVariant(OrvVariantList{OrvVariant(1), OrvVariant("a")}), R"([[1,"a"]])"},
        {"registered object", OrvVariant::fromValue(typed), R"([{"__OrvObject*__":true,"id":"object"}])"},
        {"invalid", OrvVariant(), "[null]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a.clear();
        factory.valueSent(c.value);
        ASSERT_EQ(a.messageCount(), 1u);
        // args is the list of signal arguments, and valueSent has one. A list in the variant
        // therefore stays nested, [[1,"a"]], and is not spread over several arguments, while an
        // invalid variant keeps its place as null.
        EXPECT_EQ(compact(a.lastMessage().value(keys.args)), c.args);
    }
    // The factory is a local and dies at the end of this body, before the channel of the fixture
    // does, so it is taken out of the channel first.
    channel.deregisterObject(&factory);
}

TEST_F(SignalForwardingTest, SignalTextIsTheMessageWritten)
{
    // Plain arguments are written as text where they lie; the others go the
    // value path. Either way the text is the message's, byte for byte.
    WrapFactory factory;
    channel.registerObject("factory", &factory);
    SharedTextTransport text;
    channel.connectTo(&text);
    // Only a sends connect requests. The text client never asks, yet it receives the signals too:
    // for registered objects a connection serves all the connected clients, not just the one that
    // requested it.
    a.deliver(request(7, "factory", 7).c_str()); // valueSent(OrvVariant)
    a.deliver(request(7, "object", valuesChangedIndex).c_str());
    TestObject *typed = &object;
    // The keys are listed out of order on purpose. The expected text sorts them by their bytes: b,
    // a and q"k come out as a, b, q"k, and in the inner map Z (0x5A) precedes z (0x7A), which
    // precedes the two-byte letter starting with 0xC3.
    const OrvVariantMap nested{
        {"b", OrvVariant(1)},
        {"a", OrvVariant(OrvVariantMap{{"z", OrvVariant(OrvVariantList{OrvVariant(1), OrvVariant("x")})},
                                       {"\xc3\xa9", OrvVariant(true)},
                                       {"Z", OrvVariant(OrvVariantMap())}})},
        {"q\"k", OrvVariant(OrvVariantList())},
    };
    struct Case
    {
        const char *what;
        std::function<void()> emit;
        const char *text;
    } cases[] = {
        {"int", [&] { factory.valueSent(OrvVariant(7)); }, R"({"args":[7],"object":"factory","signal":7,"type":1})"},
        {"doubles",
         [&] {
             // Doubles near 1.77e15 are 0.25 apart, so the last literal is stored as
             // 1767225600123456.75. One decimal, .8, is enough to read the same double back, and
             // that is what must be written.
             factory.valueSent(OrvVariant(
                 OrvVariantList{OrvVariant(2.5), OrvVariant(-0.1), OrvVariant(1e300), OrvVariant(1767225600123456.8)}));
         },
         R"({"args":[[2.5,-0.1,1e+300,1767225600123456.8]],"object":"factory","signal":7,"type":1})"},
        {"float, unsigned, long long, bool",
         [&] {
             // Numbers pass through double. 0.1f widens to 0.10000000149011612, and
             // -9007199254740993 is one beyond 2^53, where odd integers cannot be held, so it
             // comes out as -9007199254740992. 4000000000 exceeds the range of a signed 32-bit int
             // and must not turn negative.
             factory.valueSent(OrvVariant(OrvVariantList{OrvVariant(0.1f), OrvVariant(4000000000u),
                                                         OrvVariant(-9007199254740993LL), OrvVariant(false)}));
         },
         R"({"args":[[0.10000000149011612,4000000000,-9007199254740992,false]],"object":"factory","signal":7,"type":1})"},
        {"text with escapes", [&] { factory.valueSent(OrvVariant(OrvString("q\"b\\s\n\x01\xc3\xa9"))); },
         R"({"args":["q\"b\\s\n\u0001)"
         "\xc3\xa9"
         R"("],"object":"factory","signal":7,"type":1})"},
        {"bytes", [&] { factory.valueSent(OrvVariant(OrvByteArray("raw"))); },
         R"({"args":["raw"],"object":"factory","signal":7,"type":1})"},
        {"nested maps and lists", [&] { factory.valueSent(OrvVariant(nested)); },
         R"({"args":[{"a":{"Z":{},"z":[1,"x"],")"
         "\xc3\xa9"
         R"(":true},"b":1,"q\"k":[]}],"object":"factory","signal":7,"type":1})"},
        {"typed arguments", [&] { object.valuesChanged(-3, "three"); },
         R"({"args":[-3,"three"],"object":"object","signal":22,"type":1})"},
        {"an invalid value (the value path)",
         [&] {
             // The 1 could be written directly, but the invalid value after it cannot. The result
             // must be one whole message, with nothing left over from a text already begun.
             factory.valueSent(OrvVariant(OrvVariantList{OrvVariant(1), OrvVariant()}));
         },
         R"({"args":[[1,null]],"object":"factory","signal":7,"type":1})"},
        {"an object (the value path)", [&] { factory.valueSent(OrvVariant::fromValue(typed)); },
         R"({"args":[{"__OrvObject*__":true,"id":"object"}],"object":"factory","signal":7,"type":1})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a.clear();
        text.clearTexts();
        c.emit();
        ASSERT_EQ(a.messageCount(), 1u);
        ASSERT_EQ(text.texts().size(), 1u);
        EXPECT_EQ(text.texts().front()->toStdString(), c.text);
        // The client that takes objects got the same emission. Its message in compact form must
        // equal the same expected text, which ties the two ways of writing to each other.
        EXPECT_EQ(compact(a.lastMessage()), c.text);
    }
    EXPECT_EQ(text.messageCount(), 0u) << "a transport that takes text gets no objects";
    channel.deregisterObject(&factory);
}

TEST_F(SignalForwardingTest, OneEmissionIsWrittenOnceForAllClients)
{
    WrapFactory factory;
    channel.registerObject("factory", &factory);
    a.deliver(request(7, "factory", 7).c_str()); // valueSent(OrvVariant)
    // The channel is given the address of each transport. Holding them by pointer keeps those
    // addresses fixed while the vector grows.
    std::vector<std::unique_ptr<SharedTextTransport>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<SharedTextTransport>());
        channel.connectTo(clients.back().get());
    }
    TestObject *typed = &object;
    // Written where it lies, and through the value path.
    for (const OrvVariant &value : {OrvVariant(1), OrvVariant::fromValue(typed)}) {
        SCOPED_TRACE(value.typeName());
        a.clear();
        for (auto &client : clients)
            client->clearTexts();
        factory.valueSent(value);
        // One text for every client that takes text, one object for the others.
        const OrvParlonSharedText first = clients.front()->texts().at(0);
        for (auto &client : clients) {
            ASSERT_EQ(client->texts().size(), 1u);
            // Compares addresses, not contents: equal texts written separately for each client
            // would fail here.
            EXPECT_EQ(client->texts().front().get(), first.get());
        }
        EXPECT_EQ(a.messageCount(), 1u);
    }
    channel.deregisterObject(&factory);
}

TEST_F(SignalForwardingTest, EmissionsFollowTheClientsAsTheyComeAndGo)
{
    // The clients an emission goes to are kept as a list, made again when
    // they change: every change must show in the next emission.
    auto c = std::make_unique<RecordingTransport>();
    // Keeps the address of c after c itself is destroyed. From then on it serves only for
    // comparison and must not be dereferenced.
    RecordingTransport *const gone = c.get();
    const auto receivers = [&] {
        std::vector<const RecordingTransport *> got;
        for (const RecordingTransport *t : {&a, &b, gone}) {
            // When c has been reset, the first half is false for its address, and the && stops
            // before t is dereferenced. The order of these two conditions is what keeps the
            // destroyed transport from being read.
            if ((t != gone || c) && !t->messagesOfType(TypeSignal).empty())
                got.push_back(t);
        }
        // The list follows the fixed order a, b, gone of the loop, not the order of delivery. That
        // is why the steps after a has reconnected still expect a before b.
        return got;
    };
    using Got = std::vector<const RecordingTransport *>;
    a.deliver(request(7, "object", valuesChangedIndex).c_str());
    struct Step
    {
        const char *what;
        std::function<void()> change;
        Got expected;
    } steps[] = {
        {"one client", [] {}, Got{&a}},
        {"two more",
         [&] {
             channel.connectTo(&b);
             channel.connectTo(c.get());
         },
         Got{&a, &b, gone}},
        {"one disconnected", [&] { channel.disconnectFrom(&a); }, Got{&b, gone}},
        {"one destroyed", [&] { c.reset(); }, Got{&b}},
        {"connected again", [&] { channel.connectTo(&a); }, Got{&a, &b}},
        {"connected twice", [&] { channel.connectTo(&a); }, Got{&a, &b}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Cleared after the change and before the emission, so messages caused by connecting or
        // disconnecting are not mistaken for the signal.
        a.clear();
        b.clear();
        if (c)
            c->clear();
        object.valuesChanged(1, "x");
        EXPECT_EQ(receivers(), step.expected);
        // receivers() tells only who got something. The exact count also catches a double
        // delivery, such as one caused by connecting a twice in the last step.
        for (const RecordingTransport *t : step.expected)
            EXPECT_EQ(t->messagesOfType(TypeSignal).size(), 1u);
    }
}

TEST_F(SignalForwardingTest, NotifySignalOfATrackedPropertyIsHeldForTheNextUpdate)
{
    // The init request starts the tracking of properties. Without it the notify signal would have
    // no pending update to be held in.
    a.deliver(R"({"type":3,"id":1})");
    a.deliver(R"({"type":4})");
    // The client asking for the notify signal itself changes nothing.
    a.deliver(request(7, "object", countChangedIndex).c_str());
    a.clear();

    object.setCount(5);
    object.setCount(6);

    EXPECT_TRUE(a.messagesOfType(TypeSignal).empty());
    // No events have been processed since setCount(), so the update has not been sent yet and its
    // stored arguments can still be looked at.
    ASSERT_TRUE(OrvPublisherTableView(publisher()).hasPendingUpdate(&object));
    // A reference into the publisher's own table, so it is read before the event loop below runs
    // and the pending update is sent.
    const auto &stored = OrvPublisherTableView(publisher()).pendingSignalArguments(&object);
    ASSERT_EQ(stored.count(countChangedIndex), 1u);
    EXPECT_EQ(stored.at(countChangedIndex), OrvVariantList{OrvVariant(6)})
        << "the latest emission replaces the earlier";

    ASSERT_TRUE(
        orvProcessEventsUntil([&] { return !a.messagesOfType(OrvParlonProtocol::TypePropertyUpdate).empty(); }));
    const OrvJsonObject entry =
        a.messagesOfType(OrvParlonProtocol::TypePropertyUpdate).front().value(keys.data).toArray().at(0).toObject();
    // Signals are keyed by signal index and properties by property index: signal 4 carried 6, and
    // property 1 now reads 6. The earlier value 5 appears in neither.
    EXPECT_EQ(compact(entry.value(keys.signals)), R"({"4":[6]})");
    EXPECT_EQ(compact(entry.value(keys.properties)), R"({"1":6})");
    EXPECT_TRUE(a.messagesOfType(TypeSignal).empty());
}

TEST_F(SignalForwardingTest, WithoutTransportsEmissionsAreDroppedButDestructionIsNot)
{
    auto doomed = std::make_unique<TestObject>();
    // Kept as a key for the lookups after the object is gone. It is only compared there, never
    // dereferenced.
    TestObject *const address = doomed.get();
    channel.registerObject("doomed", address);
    a.deliver(R"({"type":3,"id":1})");
    a.deliver(request(7, "doomed", valuesChangedIndex).c_str());
    // The last client leaves, but the signal connections remain, so the emissions below still
    // reach the handler and have to be dropped there or in the publisher.
    channel.disconnectFrom(&a);
    a.clear();

    doomed->valuesChanged(1, "dropped");
    doomed->setCount(4); // a notify signal: not even kept for later
    EXPECT_FALSE(OrvPublisherTableView(publisher()).hasPendingUpdate(address));

    doomed.reset();
    EXPECT_EQ(a.messageCount(), 0u);
    // The tables are keyed by address, and the allocator may give the same address to a later
    // object. An entry left behind would give that object the id, tracking or connections of this
    // one, so each table is checked.
    EXPECT_FALSE(OrvPublisherTableView(publisher()).hasId(address));
    EXPECT_EQ(publisher().registeredObjects().count("doomed"), 0u);
    EXPECT_FALSE(OrvPublisherTableView(publisher()).isTracked(address));
    EXPECT_FALSE(handler().isConnected(address, valuesChangedIndex));
    EXPECT_FALSE(handler().isConnected(address, destroyedSignalIndex));
}

// ---------------------------------------------------------------------------
// Who receives it

TEST_F(SignalForwardingTest, WrappedObjectsSignalReachesItsClientsInTheirOrder)
{
    std::vector<std::string> order;
    const auto record = [&](const char *name) {
        // The name is captured by value because the parameter ends when record() returns. The list
        // is captured by reference, so the hooks may run only while this test body is active.
        return [&, name](const OrvJsonObject &message) {
            // Answers and other messages go through the same hook, so only signal messages are
            // noted.
            if (message.value(keys.type) == OrvJsonValue(int(TypeSignal)))
                order.push_back(name);
        };
    };
    RecordingTransport c;
    a.setSendHook(record("a"));
    b.setSendHook(record("b"));
    c.setSendHook(record("c"));

    // Known to nobody: wrapped before any client connected.
    channel.disconnectFrom(&a);
    WrapNode silent;
    OrvMetaObjectPublisher &p = publisher();
    // Wrapping with a null transport gives the object an id but no client to send to, which leaves
    // it with an empty client list.
    const OrvString silentId =
        p.wrapResult(OrvVariant::fromValue(&silent), nullptr, OrvString()).toObject().value(keys.id).toString();
    for (RecordingTransport *t : {&a, &b, &c})
        channel.connectTo(t);

    WrapNode node;
    // Wrapped for c first and then for a, although the clients connected in the order a, b, c. The
    // expected order c, a shows that delivery follows the object's own list. b is not on it and
    // receives nothing.
    p.wrapResult(OrvVariant::fromValue(&node), &c, OrvString());
    const OrvString nodeId =
        p.wrapResult(OrvVariant::fromValue(&node), &a, OrvString()).toObject().value(keys.id).toString();
    a.deliver(request(7, nodeId.toStdString(), pingedIndex).c_str());
    // b asks for the signal of the silent object, so a connection does exist. That makes the empty
    // result below a matter of the client list, not of a missing connection.
    b.deliver(request(7, silentId.toStdString(), pingedIndex).c_str());

    node.ping();
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(a.lastMessage(), c.lastMessage());
    // The second wrapping returned nodeId and the message carries it, so both clients know the
    // node under one id.
    EXPECT_EQ(a.lastMessage().value(keys.object).toString(), nodeId);

    order.clear();
    silent.ping();
    EXPECT_TRUE(order.empty()) << "an empty list is not a broadcast";

    channel.disconnectFrom(&c); // before c goes
    // Both transports belong to the fixture and outlive the list that their hooks write to, so the
    // hooks are removed before that list is destroyed.
    a.setSendHook(nullptr);
    b.setSendHook(nullptr);
}

TEST_F(SignalForwardingTest, EmissionOfAnObjectWithoutIdGoesToEveryClient)
{
    channel.connectTo(&b);
    TestObject stranger;
    Handler &h = publisher().signalHandlerFor(&stranger);
    // Connected at the handler directly, since an object that was neither registered nor wrapped
    // has no id to put in a request.
    h.connectTo(&stranger, valuesChangedIndex);

    stranger.valuesChanged(2, "who");

    for (RecordingTransport *t : {&a, &b}) {
        ASSERT_EQ(t->messageCount(), 1u);
        // The object member is still present, but empty. Having no id means every client, which
        // differs from a wrapped object whose client list is empty: that one reaches nobody.
        EXPECT_EQ(t->lastMessage(), jsonObject(R"({"type":1,"object":"","signal":22,"args":[2,"who"]})"));
    }
    // remove() drops the object's connections at once, without a matching disconnect for each
    // request.
    h.remove(&stranger);
    EXPECT_EQ(h.connectionCount(&stranger, valuesChangedIndex), -1);
    stranger.valuesChanged(3, "none");
    // The messages were not cleared, so the 1 is the first emission and the second one added
    // nothing.
    EXPECT_EQ(a.messageCount(), 1u);
}

// ---------------------------------------------------------------------------
// Argument types

TEST_F(SignalForwardingTest, ObjectsOfOneClassShareTheArgumentTypesOfASignal)
{
    TestObject second;
    channel.registerObject("second", &second);
    // Drops whatever registering the second object may have logged, so the comparison below sees
    // only the warnings of the connect requests.
    log.clear();
    a.deliver(request(7, "object", unregisteredSignalIndex).c_str());
    a.deliver(request(7, "second", unregisteredSignalIndex).c_str());
    // The same request repeated for the same object: neither a second object of the class nor a
    // second request may bring the warning back.
    a.deliver(request(7, "second", unregisteredSignalIndex).c_str());

    // Named by its C++ type and its parameter, and once for the class.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  "Don't know how to handle 'TestUnregistered payload', use orvRegisterMetaType to "
                                  "register it."});

    // Still forwarded, with null in the place of what cannot be read.
    for (TestObject *emitter : {&object, &second}) {
        a.clear();
        emitter->unregisteredSignal(TestUnregistered{5});
        ASSERT_EQ(a.messageCount(), 1u);
        // The unreadable argument becomes null instead of being left out, so the arguments keep
        // their number and positions.
        EXPECT_EQ(compact(a.lastMessage().value(keys.args)), "[null]");
    }
    EXPECT_EQ(log.warnings().size(), 1u);
}

// ---------------------------------------------------------------------------
// Threads

// A worker thread, and a client that notes the thread each signal message is sent from.
struct ThreadedClient
{
    ThreadedClient()
    {
        worker.start();
        // The hook runs on whichever thread sends the message, so currentThread() inside it is the
        // sending thread. It captures this, so the struct has to stay where it was built.
        client.setSendHook([this](const OrvJsonObject &message) {
            if (message.value(keys.type) != OrvJsonValue(int(TypeSignal)))
                return;
            // Two threads may send at the same time, and the test reads the list from a third
            // place, sentFrom(), so all of them go through this mutex.
            std::lock_guard lock(threadsMutex);
            sendingThreads.push_back(OrvThread::currentThread());
        });
    }
    std::vector<OrvThread *> sentFrom()
    {
        std::lock_guard lock(threadsMutex);
        return sendingThreads;
    }

    // The list and its mutex are declared after the worker and the client, so they are destroyed
    // before them. The tests therefore stop the worker and disconnect the client before this
    // struct goes.
    OrvThread worker;
    RecordingTransport client;
    std::mutex threadsMutex;
    std::vector<OrvThread *> sendingThreads;
};

TEST(SignalForwardingThreadTest, ObjectsOfAnotherThreadAreServedFromThere)
{
    LogCapture log;
    ThreadedClient threaded;
    OrvThread &worker = threaded.worker;
    RecordingTransport &client = threaded.client;
    const auto sentFrom = [&] { return threaded.sentFrom(); };

    OrvParlon channel;
    OrvMetaObjectPublisher &publisher = *OrvParlonPrivate::get(&channel)->publisher;
    WrapNode local;
    WrapNode *remote = new WrapNode;
    // Moved before it is registered, so its connections are made to the handler of the worker from
    // the start. ObjectMovedToAnotherThreadIsStillServedThere covers the opposite order.
    remote->moveToThread(&worker);
    // Becomes null when the object is destroyed, which lets the test observe the deletion on the
    // worker without touching the dead object.
    OrvPointer<WrapNode> remoteAlive(remote);
    channel.registerObject("local", &local);
    channel.registerObject("remote", remote);
    channel.connectTo(&client);
    client.deliver(R"({"type":3,"id":1})");
    for (const char *id : {"local", "remote"}) {
        client.deliver(request(7, id, pingedIndex).c_str());
        client.deliver(request(7, id, 5).c_str()); // carried(WrapNode*)
    }

    // One handler per thread, each living there.
    Handler &localHandler = publisher.signalHandlerFor(&local);
    Handler &remoteHandler = publisher.signalHandlerFor(remote);
    EXPECT_NE(&localHandler, &remoteHandler);
    EXPECT_EQ(localHandler.thread(), OrvThread::currentThread());
    EXPECT_EQ(remoteHandler.thread(), &worker);
    EXPECT_TRUE(remoteHandler.isConnected(remote, pingedIndex));
    EXPECT_FALSE(localHandler.isConnected(remote, pingedIndex));
    {
        EXPECT_EQ(OrvPublisherTableView(publisher).signalHandlerCount(), 2u);
    }

    // The local signal is forwarded within this call, before the worker is given anything to do,
    // so the order of the two threads checked below is certain.
    local.ping();
    worker.post([remote] { remote->ping(); });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return sentFrom().size() == 2; }));
    EXPECT_EQ(sentFrom(), (std::vector<OrvThread *>{OrvThread::currentThread(), &worker}));

    // An object argument is published from the emitting thread, under the lock.
    worker.post([remote] { remote->carried(remote->makeChild()); });
    local.carried(local.makeChild());
    // Four messages: the two pings from before and one carried() from each object.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.messagesOfType(TypeSignal).size() == 4; }));
    std::vector<OrvString> childIds;
    bool remoteChildFirst = false;
    for (const OrvJsonObject &message : client.messagesOfType(TypeSignal)) {
        if (message.value(keys.signal) != OrvJsonValue(5))
            continue;
        const OrvJsonObject argument = message.value(keys.args).toArray().at(0).toObject();
        // The client has not met either child before, so the message holds its description next to
        // the id, not the bare id.
        EXPECT_TRUE(argument.value(keys.data).isObject());
        // childIds is still empty only at the first carried() message. If that one came from
        // "remote", childIds[0] is the remote child, otherwise it is childIds[1].
        if (childIds.empty())
            remoteChildFirst = message.value(keys.object) == OrvJsonValue("remote");
        childIds.push_back(argument.value(keys.id).toString());
    }
    ASSERT_EQ(childIds.size(), 2u);
    EXPECT_NE(childIds[0], childIds[1]);
    {
        EXPECT_EQ(OrvPublisherTableView(publisher).wrappedIds().size(), 2u);
    }

    // Destroyed there and forgotten from there: the object, then its child.
    worker.post([remote] { delete remote; });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return sentFrom().size() == 6; }));
    EXPECT_TRUE(remoteAlive.isNull());
    EXPECT_FALSE(channel.registeredObjects().count("remote"));
    {
        EXPECT_EQ(OrvPublisherTableView(publisher).wrappedIds().size(), 1u);
        EXPECT_EQ(OrvPublisherTableView(publisher).objectsWithIds(), 2u) << "local and its child";
    }
    const std::vector<OrvThread *> threads = sentFrom();
    EXPECT_EQ(threads[4], &worker);
    EXPECT_EQ(threads[5], &worker);
    const std::vector<OrvJsonObject> messages = client.messagesOfType(TypeSignal);
    ASSERT_EQ(messages.size(), 6u);
    // The parent announces its destruction before its child does, so message 4 names "remote" and
    // message 5 the child, which is found by the position noted above.
    EXPECT_EQ(messages[4].value(keys.object), OrvJsonValue("remote"));
    EXPECT_EQ(messages[4].value(keys.signal), OrvJsonValue(destroyedSignalIndex));
    EXPECT_EQ(messages[5].value(keys.object).toString(), childIds[remoteChildFirst ? 0 : 1]);
    EXPECT_EQ(messages[5].value(keys.signal), OrvJsonValue(destroyedSignalIndex));
    EXPECT_TRUE(log.warnings().empty());

    // The worker is stopped and waited for before the locals go, so it cannot still be forwarding
    // through the channel while that is being destroyed.
    worker.quit();
    worker.wait();
    channel.disconnectFrom(&client);
}

// Forwarding on the object's thread runs while the channel's thread changes
// the tables it reads: clients coming and going, requests for other signals.
TEST(SignalForwardingThreadTest, EmissionsOnAnotherThreadWhileClientsComeAndGo)
{
    constexpr int emissions = 300;
    constexpr int rounds = 40;
    LogCapture log;
    OrvThread worker;
    worker.start();
    RecordingTransport stays;
    RecordingTransport comes;
    OrvParlon channel;
    auto *remote = new TestObject;
    remote->moveToThread(&worker);
    channel.registerObject("remote", remote);
    channel.connectTo(&stays);
    stays.deliver(R"({"type":3,"id":1})");
    // This transport stays connected the whole time, so it must miss nothing. The other one is
    // there only to change the tables.
    stays.deliver(request(7, "remote", valuesChangedIndex).c_str());
    log.clear(); // the description's words about untracked properties

    std::atomic<bool> done{false};
    // done is captured by reference and lives in this function. The loop below does not end before
    // it is set, so the worker never writes to a dead variable.
    worker.post([remote, &done] {
        for (int i = 0; i < emissions; ++i)
            remote->valuesChanged(i, "tick");
        done.store(true);
    });
    // Runs for at least 40 rounds and, beyond that, until the worker is done. A fast worker
    // therefore cannot cut the rounds short, and a slow one has changes going on through its last
    // emission.
    for (int i = 0; i < rounds || !done.load(); ++i) {
        channel.connectTo(&comes);
        // Asks for another signal of the same object and takes the request back, so the handler's
        // entry for the object changes while the worker emits, yet the connection that the worker
        // uses is left alone.
        comes.deliver(request(7, "remote", protectedSignalIndex).c_str());
        comes.deliver(request(8, "remote", protectedSignalIndex).c_str());
        channel.disconnectFrom(&comes);
        OrvThread::currentThread()->processEvents();
    }

    const std::vector<OrvJsonObject> received = stays.messagesOfType(TypeSignal);
    // An emission is forwarded on the worker within the call itself, and done is set after the
    // last one. So when the loop ends, all 300 must be there, with none lost and none doubled.
    ASSERT_EQ(received.size(), size_t(emissions));
    for (int i = 0; i < emissions; ++i)
        ASSERT_EQ(received[size_t(i)].value(keys.args).toArray().at(0), OrvJsonValue(i)) << "in order";
    // How many reach the client that comes and goes depends on timing and may be none. Only the
    // upper limit is certain: at most one message for each emission.
    EXPECT_LE(comes.messagesOfType(TypeSignal).size(), size_t(emissions));
    EXPECT_TRUE(log.warnings().empty());

    std::atomic<bool> deleted{false};
    // Deleted on its own thread. The flag is set after the destructor has returned, so once the
    // wait below is over the forwarding of the destruction is finished too.
    worker.post([remote, &deleted] {
        delete remote;
        deleted.store(true);
    });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return deleted.load(); }));
    worker.quit();
    worker.wait();
    channel.disconnectFrom(&stays);
}

// An object may move to another thread after it was published; its
// connections were made to the handler of its first thread, which forwards
// its emissions there, all but its destruction.
TEST(SignalForwardingThreadTest, ObjectMovedToAnotherThreadIsStillServedThere)
{
    LogCapture log;
    ThreadedClient threaded;
    OrvThread &worker = threaded.worker;
    RecordingTransport &client = threaded.client;
    const auto sentFrom = [&] { return threaded.sentFrom(); };

    OrvParlon channel;
    OrvMetaObjectPublisher &publisher = *OrvParlonPrivate::get(&channel)->publisher;
    WrapNode *moving = new WrapNode;
    OrvPointer<WrapNode> alive(moving);
    channel.registerObject("moving", moving);
    channel.connectTo(&client);
    client.deliver(R"({"type":3,"id":1})");
    client.deliver(request(7, "moving", pingedIndex).c_str());
    // Moved after the connect request, so the connections already lead to the handler of the
    // test's thread, and they are not made again for the worker.
    moving->moveToThread(&worker);

    // Forwarded by that handler, on its thread.
    worker.post([moving] { moving->ping(); });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return sentFrom().size() == 1; }));
    EXPECT_EQ(sentFrom().back(), OrvThread::currentThread());

    // Its destruction is told while it is being destroyed, not dropped with it.
    worker.post([moving] { delete moving; });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return alive.isNull(); }));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return sentFrom().size() == 2; }));
    // Unlike the ping, this one is sent from the worker. If it had to wait for the other thread,
    // the object would already be gone by the time it was handled.
    EXPECT_EQ(sentFrom().back(), &worker);
    EXPECT_EQ(client.lastMessage().value(keys.signal), OrvJsonValue(destroyedSignalIndex));
    EXPECT_FALSE(channel.registeredObjects().count("moving"));
    {
        EXPECT_TRUE(OrvPublisherTableView(publisher).objectsWithIds() == 0);
    }
    client.deliver(R"({"type":6,"id":2,"object":"moving","method":"ping","args":[]})");
    // The id is unknown from now on, so the invocation is refused. As this is the whole list, it
    // also shows that moving, emitting and deleting logged no warning before.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{std::string(W::unknownObject) + " \"moving\""});

    // The same order as in the first thread test: stop the worker, then disconnect the client, and
    // only then let the locals be destroyed.
    worker.quit();
    worker.wait();
    channel.disconnectFrom(&client);
}

} // namespace
