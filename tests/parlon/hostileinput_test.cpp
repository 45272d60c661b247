// What one hostile client can make the host do: the cost of a message stays
// linear in its size, quoted client input can neither flood nor forge the
// log, a client that never sends idle has a bounded queue, numbers that are
// no value of the target type are refused, and the examples' arithmetic is
// defined for every input.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/base/orvlogging.h"
#include "platform/values/orvmetatype.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

// Work done is measured as bytes allocated on the test's thread while a
// counter is on: a copy of every nested level shows as size times depth.
// The replacements pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Both are per thread, so allocations made by other threads during a measurement are not counted.
thread_local bool countingAllocations = false;
thread_local std::size_t allocatedBytes = 0;
} // namespace

// Every unaligned form is replaced, so that all of them pair malloc with free.
namespace {
// Adds up the requested sizes and subtracts nothing on delete, so short-lived copies count in
// full; a peak measurement would miss them. Failure is reported as null, and each caller decides
// whether to throw.
void *countedAllocation(std::size_t size) noexcept
{
    if (countingAllocations)
        allocatedBytes += size;
    // malloc(0) may return null, which would look like a failure, while operator new must give a
    // real pointer even for size zero.
    return std::malloc(size ? size : 1);
}
} // namespace

// Replaces the global operator for the whole test program. Outside a measurement the flag is off
// and it only allocates.
void *operator new(std::size_t size)
{
    if (void *p = countedAllocation(size))
        return p;
    throw std::bad_alloc();
}
// Goes through the throwing form above, so arrays are counted once and fail with the same
// exception.
void *operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms pass the null on, as their callers expect.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return countedAllocation(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return countedAllocation(size); }
// free() accepts null and needs no size, so all the delete forms can do the same.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

using OrvParlonProtocol::keys;
namespace W = OrvParlonWarnings;

// Returns the bytes that `work` requests on the calling thread. Calls must not be nested: an inner
// one would reset the sum and switch counting off for the rest of the outer one.
template<typename F>
std::size_t bytesAllocatedBy(F &&work)
{
    allocatedBytes = 0;
    countingAllocations = true;
    work();
    countingAllocations = false;
    return allocatedBytes;
}

// `elements` numbers spread over `depth` nested arrays: [0,0,...,[0,0,...,[...]]].
std::string nestedArray(int depth, int elements)
{
    // Integer division, so a remainder is dropped and `depth` must not be zero. With 8000
    // elements, depth 1 puts 8000 numbers on one level and depth 500 puts 16 on each; both texts
    // are about 48,000 characters, apart from the brackets.
    const int perLevel = elements / depth;
    std::string text;
    for (int level = 0; level < depth; ++level) {
        // Each level leaves a trailing comma, which the next level's bracket or the final 0
        // follows, so the text stays valid JSON. nestedArray(2, 4) gives
        // [12345,12345,[12345,12345,0]].
        text += '[';
        for (int i = 0; i < perLevel; ++i)
            text += "12345,";
    }
    text += '0';
    text.append(std::size_t(depth), ']');
    return text;
}

class HostileInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        channel.registerObject("object", &object);
        channel.connectTo(&client);
    }
    // Reaches into the channel's private part, because the length of a client's queue is looked at
    // from the inside.
    OrvMetaObjectPublisher *publisher() { return OrvParlonPrivate::get(&channel)->publisher; }
    int propertyIndex(const char *name) const { return object.metaObject()->indexOfProperty(name); }

    // Declared first, so it captures from before the channel exists until after the channel is
    // gone.
    LogCapture log;
    TestObject object;
    OrvParlon channel;
    RecordingTransport client;
};

// ---------------------------------------------------------------------------
// Cost

TEST_F(HostileInputTest, NestedArgumentCostsTheSameAtEveryDepth)
{
    constexpr int elements = 8000; // about 48 KB of JSON
    // One way a client's nested value can travel through the host. `message` wraps the given JSON
    // text into a complete message, so the same paths run at both depths.
    struct Path
    {
        const char *name;
        std::function<std::string(const std::string &nested)> message;
    };
    const Path paths[] = {
        {"an OrvVariant parameter, echoed back",
         [](const std::string &n) {
             return R"({"type":6,"object":"object","method":"echo","id":1,"args":[)" + n + "]}";
         }},
        {"an int parameter given an array",
         [](const std::string &n) {
             return R"({"type":6,"object":"object","method":"add","id":1,"args":[)" + n + ",1]}";
         }},
        {"a text property given an array",
         [text = std::to_string(propertyIndex("text"))](const std::string &n) {
             // The index is looked up once, when the table is built, and kept as text in the
             // lambda.
             return R"({"type":9,"object":"object","property":)" + text + R"(,"value":)" + n + "}";
         }},
        {"an invocation without id",
         [](const std::string &n) { return R"({"type":6,"object":"object","method":"echo","args":[)" + n + "]}"; }},
        {"a message without type", [](const std::string &n) { return R"({"object":"object","args":[)" + n + "]}"; }},
    };
    for (const Path &path : paths) {
        SCOPED_TRACE(path.name);
        std::size_t bytes[2] = {};
        const int depths[2] = {1, 500};
        for (int i = 0; i < 2; ++i) {
            // Parsed before the measurement, so only the handling of the message is counted. The
            // check below it catches a text the parser refused, which would otherwise compare two
            // empty messages.
            const OrvJsonObject message = jsonObject(path.message(nestedArray(depths[i], elements)).c_str());
            ASSERT_FALSE(message.isEmpty());
            log.clear();
            bytes[i] = bytesAllocatedBy([&] { client.deliver(message); });
            // The 200 leaves room for the warning's own words around the quoted input.
            for (const std::string &warning : log.warnings())
                EXPECT_LE(warning.size(), orvClientInputLimit + 200) << "every quoted message is cut";
        }
        // Copying every nested level again would cost about 250 times the value's size at depth
        // 500, since the levels hold half of it on average. A factor of 3 tells that apart from
        // linear cost and still leaves room for the extra brackets and levels.
        EXPECT_LT(bytes[1], 3 * bytes[0]) << "depth 1: " << bytes[0] << " bytes, depth 500: " << bytes[1];
    }
}

TEST_F(HostileInputTest, WarningsQuoteAtMostTheLimitOfClientInputAndMarkTheCut)
{
    // Three times the limit, in a letter that needs no escaping, so exactly the limit's number of
    // characters must be left. The cut mark stands after the closing quote, where it cannot be
    // taken for part of the id.
    const std::string longId(3 * orvClientInputLimit, 'x');
    client.deliver(jsonObject((R"({"type":6,"object":")" + longId + R"(","method":"echo","args":[],"id":1})").c_str()));
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0],
              std::string(W::unknownObject) + " \"" + std::string(orvClientInputLimit, 'x') + "\"" + orvCutMark);

    // Short input is quoted whole, unmarked.
    log.clear();
    client.deliver(R"({"type":3})");
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0], "JSON message object is missing the id property: {\n    \"type\": 3\n}\n");

    log.clear();
    // 20000 numbers are about 120,000 characters, here inside a whole quoted message and not a
    // single id. The exact length below fails both for a longer quote and for a missing mark.
    const std::string nested = nestedArray(500, 20000);
    client.deliver(jsonObject((R"({"type":3,"data":)" + nested + "}").c_str()));
    ASSERT_EQ(log.warnings().size(), 1u);
    const std::string warning = log.warnings()[0];
    EXPECT_EQ(warning.rfind("JSON message object is missing the id property: {\n", 0), 0u);
    EXPECT_EQ(warning.size(),
              std::string(W::missingId).size() - 2 + orvClientInputLimit + std::string(orvCutMark).size());
    EXPECT_TRUE(warning.ends_with(orvCutMark));
}

// ---------------------------------------------------------------------------
// Text safety

TEST_F(HostileInputTest, ControlCharactersInQuotedClientTextAreEscaped)
{
    struct Case
    {
        const char *message;
        const char *warning;
    };
    // In these raw strings \n has two meanings. In `message` it is a JSON escape, so the host
    // receives a real line break; in `warning` it is a backslash and an n, the form the log must
    // show. Written raw, the first case would start a log line of its own.
    const Case cases[] = {
        {R"({"type":7,"object":"a\nlistening on ws://evil/","signal":1})",
         R"(Unknown object encountered "a\nlistening on ws://evil/")"},
        {R"({"type":7,"object":"\u001b[31mred\r\t\u007f\u009b","signal":1})",
         R"(Unknown object encountered "\x1b[31mred\r\t\x7f\u009b")"},
        {R"({"type":6,"object":"object","method":"no\nsuch","args":[],"id":1})",
         R"(No candidates found for "no\nsuch" with 0 arguments on object)"},
        {R"({"type":6,"object":"object","method":"echo","args":[[{"__OrvObject*__":true,"id":"x\ny"}]],"id":1})",
         R"(No wrapped object "x\ny")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        log.clear();
        client.deliver(c.message);
        ASSERT_FALSE(log.warnings().empty());
        // Only the start is compared, as a warning may go on after it. The loop below then checks
        // every warning of the case for raw line breaks and escape characters.
        EXPECT_EQ(log.warnings()[0].substr(0, std::string(c.warning).size()), c.warning);
        for (const std::string &warning : log.warnings())
            EXPECT_EQ(warning.find_first_of("\n\r\x1b"), std::string::npos) << warning;
    }

    // Text of a type 5 message is printed to standard output and not logged as a warning, so it is
    // captured there. The only real line break expected is the one at the end.
    testing::internal::CaptureStdout();
    client.deliver(R"({"type":5,"data":"one\nlistening on ws://evil/\u001b[2J"})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEBUG: one\\nlistening on ws://evil/\\x1b[2J\n");
}

// ---------------------------------------------------------------------------
// Queues

TEST_F(HostileInputTest, ClientThatNeverSendsIdleHasItsQueueMergedPastTheLimit)
{
    RecordingTransport reader;
    channel.connectTo(&reader);
    channel.setPropertyUpdateInterval(-1); // one batch per change
    channel.setClientQueueLimit(3);
    // Both clients ask for init, but only the reader sends idle (type 4), so the batches for
    // `client` pile up in its queue.
    client.deliver(R"({"type":3,"id":0})");
    reader.deliver(R"({"type":3,"id":0})");
    reader.deliver(R"({"type":4})");

    // Up to the limit nothing changes.
    log.clear();
    // The reader answers every batch at once, as a quick client does.
    reader.setSendHook([&](const OrvJsonObject &) { reader.deliver(R"({"type":4})"); });
    // Three changes make three batches, which is exactly the limit: nothing is merged yet and
    // nothing is logged.
    for (int i = 1; i <= 3; ++i)
        object.setCount(i);
    EXPECT_TRUE(log.warnings().empty());
    EXPECT_EQ(OrvPublisherTableView(*publisher()).queuedMessages(&client), 3u);

    // 17 rounds with two changes each add 34 batches to the first 3. The reader gets all 37, while
    // the queue of `client` must stay at 3 or fewer.
    for (int i = 4; i <= 20; ++i) {
        object.setCount(i);
        object.setText(OrvString::number(i));
    }
    EXPECT_LE(OrvPublisherTableView(*publisher()).queuedMessages(&client), 3u);
    ASSERT_EQ(log.warnings().size(), 1u) << "one warning per client";
    EXPECT_EQ(log.warnings()[0].rfind(std::string(W::mergedUpdates) + " RecordingTransport(", 0), 0u);
    EXPECT_EQ(reader.messagesOfType(2).size(), 37u) << "a reading client loses nothing";

    // The client's first idle message brings out what is queued: at least one message, at most the
    // limit.
    client.deliver(R"({"type":4})");
    const auto updates = client.messagesOfType(2);
    ASSERT_FALSE(updates.empty());
    ASSERT_LE(updates.size(), 3u);
    // The latest state of each property and signal reaches the client.
    OrvJsonObject properties, signals;
    // Replays the messages in order as a client would, a later value replacing an earlier one, so
    // the maps end up with the last state sent.
    for (const OrvJsonObject &message : updates) {
        for (const OrvJsonValue &entry : message.value(keys.data).toArray()) {
            EXPECT_EQ(entry.toObject().value(keys.object).toString(), OrvString("object"));
            const OrvJsonObject p = entry.toObject().value(keys.properties).toObject();
            for (auto it = p.begin(); it != p.end(); ++it)
                properties.insert(it.key(), it.value());
            const OrvJsonObject s = entry.toObject().value(keys.signals).toObject();
            for (auto it = s.begin(); it != s.end(); ++it)
                signals.insert(it.key(), it.value());
        }
    }
    EXPECT_EQ(properties.value(OrvString::number(propertyIndex("count"))), OrvJsonValue(20));
    EXPECT_EQ(properties.value(OrvString::number(propertyIndex("text"))), OrvJsonValue(OrvString("20")));
    const int countChanged = object.metaObject()->indexOfSignal("countChanged(int)");
    // jsonObject() parses objects only, so the expected array [20] is wrapped under "a" and taken
    // out again.
    EXPECT_EQ(signals.value(OrvString::number(countChanged)), jsonObject(R"({"a":[20]})").value("a"));
}

// ---------------------------------------------------------------------------
// Conversions

TEST_F(HostileInputTest, NumberThatIsNoEnumeratorIsRefusedLikeAFailedConversion)
{
    const int mode = propertyIndex("mode");
    // Starts from Fast, which is 1, so a refused number that was stored anyway, or turned into 0,
    // would show as a change.
    object.setMode(TestObject::Fast);
    // Slow is 0 and Fast is 1, so -1 and 2 lie just outside the two, and 2147483647 is the largest
    // int.
    const char *refused[] = {"5", "-1", "2", "2147483647"};
    for (const char *number : refused) {
        SCOPED_TRACE(number);
        log.clear();
        client.deliver(jsonObject(
            (R"({"type":9,"object":"object","property":)" + std::to_string(mode) + ",\"value\":" + number + "}")
                .c_str()));
        EXPECT_EQ(object.mode(), TestObject::Fast);
        ASSERT_FALSE(log.warnings().empty());
        EXPECT_EQ(log.warnings()[0], std::string(W::couldNotConvert) + " OrvJsonValue(number, " + number + ") "
                                         + W::toTargetType + " TestObject::Mode " + W::forProperty + " mode "
                                         + W::ofObject + " " + orvDebugForm(&object));
    }
    log.clear();
    // The counterpart: 0 is an enumerator, so the same kind of message must be accepted without a
    // warning.
    client.deliver(
        jsonObject((R"({"type":9,"object":"object","property":)" + std::to_string(mode) + ",\"value\":0}").c_str()));
    EXPECT_EQ(object.mode(), TestObject::Slow);
    EXPECT_TRUE(log.warnings().empty());

    // The core's own conversion refuses it too.
    const OrvMetaType modeType = OrvMetaType::fromName("TestObject::Mode");
    ASSERT_TRUE(modeType.isValid());
    OrvVariant five(5), one(1);
    EXPECT_FALSE(five.convert(modeType));
    EXPECT_TRUE(one.convert(modeType));
    EXPECT_EQ(one.value<TestObject::Mode>(), TestObject::Fast);
}

TEST_F(HostileInputTest, ObjectMemberThatIsNoStringNamesNoObjectEvenUnderTheEmptyId)
{
    TestObject unnamed;
    // Registered under the empty id on purpose. If a member that is no string were read as "", the
    // call would reach this object.
    channel.registerObject("", &unnamed);
    const char *members[] = {"5", "null", "true", "[]", "{}"};
    for (const char *member : members) {
        SCOPED_TRACE(member);
        log.clear();
        client.clear();
        client.deliver(jsonObject(
            (std::string(R"({"type":6,"method":"add","args":[1,2],"id":1,"object":)") + member + "}").c_str()));
        // The request has an id, yet no answer is sent; the single warning is the only trace, and
        // it shows the id as empty.
        EXPECT_EQ(client.messageCount(), 0u);
        EXPECT_TRUE(unnamed.calls().empty());
        EXPECT_EQ(log.warnings(), std::vector<std::string>{std::string(W::unknownObject) + " \"\""});
    }
}

// ---------------------------------------------------------------------------
// Examples

TEST_F(HostileInputTest, AddWrapsAroundInsteadOfOverflowing)
{
    // Signed overflow is undefined in C++, so the sum must be made to wrap modulo 2^32: 2147483647
    // + 1 gives INT_MIN and -2147483648 - 1 gives INT_MAX. The third case shows that ordinary sums
    // are unchanged.
    const struct
    {
        const char *args;
        int sum;
    } cases[] = {{"[2147483647,1]", INT_MIN}, {"[-2147483648,-1]", INT_MAX}, {"[40,2]", 42}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // Every case uses id 1, but the sums all differ, so an answer left over from the case
        // before would fail the check.
        client.deliver(jsonObject(
            (std::string(R"({"type":6,"object":"object","method":"add","id":1,"args":)") + c.args + "}").c_str()));
        EXPECT_EQ(client.lastResponse().value(keys.data), OrvJsonValue(c.sum));
    }
}

} // namespace
