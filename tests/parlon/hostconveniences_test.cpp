// What a host gets without writing it: methods returning futures of types it
// never registered by hand are answered when they finish, and a method or a
// property write can ask the channel which client is calling.
#include "channel/orvparlon.h"
#include "platform/future/orvfuture.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvreflect.h"
#include "publisher/orvparlonprotocol_p.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Never given a metatype; only reflection sees it. Declared, since a result
// of it arrives as null, which these tests show.
struct Opaque
{
    int x = 0;
};

} // namespace

ORV_DECLARE_RUNTIME_CONVERSION(Opaque)

namespace {

class Host : public OrvObject
{
    ORV_OBJECT(Host, OrvObject)
public:
    // Futures of types whose futures nobody registers by hand.
    OrvFuture<double> ratio() { return doubles.future(); }
    OrvFuture<Opaque> opaque() { return opaques.future(); }

    // Notes who called, and what the channel says while it runs.
    int whoAmI()
    {
        seen.push_back(channel ? channel->currentTransport() : nullptr);
        if (during)
            during();
        return int(seen.size());
    }
    Opaque opaqueValue() const { return {}; }
    void setOpaqueValue(const Opaque &) {}
    int mark() const { return m_mark; }
    void setMark(int mark)
    {
        m_mark = mark;
        seen.push_back(channel ? channel->currentTransport() : nullptr);
    }

    OrvPromise<double> doubles;
    OrvPromise<Opaque> opaques;
    OrvParlon *channel = nullptr;
    std::vector<OrvParlonAbstractTransport *> seen;
    std::function<void()> during;

private:
    int m_mark = 0;
};

} // namespace

ORV_REFLECT(Host)
    .slot<&Host::ratio>()
    .slot<&Host::opaque>()
    .slot<&Host::whoAmI>()
    .property<&Host::mark, &Host::setMark>()
    .property<&Host::opaqueValue, &Host::setOpaqueValue>();

namespace {

using OrvParlonProtocol::keys;

class HostConveniencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.channel = &channel;
        channel.registerObject("host", &host);
        for (RecordingTransport *t : {&a, &b})
            channel.connectTo(t);
    }

    static void call(RecordingTransport &client, const char *method, int id)
    {
        const std::string message = std::string(R"({"type":6,"object":"host","method":")") + method
                                    + R"(","args":[],"id":)" + std::to_string(id) + "}";
        client.deliver(message.c_str());
    }
    static std::vector<std::string> responses(const RecordingTransport &client)
    {
        std::vector<std::string> out;
        for (const OrvJsonObject &m : client.messagesOfType(OrvParlonProtocol::TypeResponse))
            out.push_back(compact(m.value(keys.id)) + ":" + compact(m.value(keys.data)));
        return out;
    }

    LogCapture log;
    Host host;
    OrvParlon channel;
    RecordingTransport a;
    RecordingTransport b;
};

TEST_F(HostConveniencesTest, FuturesOfUnregisteredFutureTypesAreAnsweredWhenTheyFinish)
{
    call(a, "ratio", 1);
    call(a, "opaque", 2);
    EXPECT_TRUE(responses(a).empty()) << "both wait for their futures";

    host.doubles.start();
    host.doubles.addResult(0.5);
    host.doubles.finish();
    host.opaques.start();
    host.opaques.addResult(Opaque{4});
    host.opaques.finish();
    // A value without metatype cannot be sent; the client still learns the end.
    EXPECT_EQ(responses(a), (std::vector<std::string>{"1:0.5", "2:null"}));
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HostConveniencesTest, AWriteToAPropertyOfUnregisteredTypeNamesTheCppType)
{
    a.deliver(R"({"type":9,"object":"host","property":2,"value":1})");
    ASSERT_EQ(log.warnings().size(), 2u);
    EXPECT_EQ(log.warnings()[0].rfind(
                  "Could not convert argument OrvJsonValue(number, 1) to target type Opaque for property opaqueValue"
                  " of object Host(",
                  0),
              0u)
        << log.warnings()[0];
    EXPECT_EQ(log.warnings()[1].rfind(
                  "Could not write value OrvJsonValue(number, 1) to property opaqueValue of object Host(", 0),
              0u)
        << log.warnings()[1];
}

TEST_F(HostConveniencesTest, TheCallingClientIsKnownDuringItsCallOnly)
{
    EXPECT_EQ(channel.currentTransport(), nullptr);
    call(a, "whoAmI", 1);
    call(b, "whoAmI", 2);
    b.deliver(R"({"type":9,"object":"host","property":1,"value":5})");
    EXPECT_EQ(host.mark(), 5);
    EXPECT_EQ(host.seen, (std::vector<OrvParlonAbstractTransport *>{&a, &b, &b}));
    EXPECT_EQ(channel.currentTransport(), nullptr);

    // Outside a client's message (a host's own call) nobody is calling.
    host.seen.clear();
    host.whoAmI();
    EXPECT_EQ(host.seen, (std::vector<OrvParlonAbstractTransport *>{nullptr}));
}

TEST_F(HostConveniencesTest, NestedMessagesAndOtherChannelsEachSeeTheirOwnClient)
{
    OrvParlon other;
    RecordingTransport c;
    other.connectTo(&c);
    other.registerObject("host", &host);

    // While a's call runs, b's call (a nested handling) and a call through
    // another channel each see their client; each channel names its own.
    using Pair = std::pair<OrvParlonAbstractTransport *, OrvParlonAbstractTransport *>;
    std::vector<Pair> nested;
    int depth = 0;
    host.during = [&] {
        if (depth++ > 0) {
            nested.emplace_back(channel.currentTransport(), other.currentTransport());
            return;
        }
        call(b, "whoAmI", 11);
        c.deliver(R"({"type":6,"object":"host","method":"whoAmI","args":[],"id":12})");
    };
    call(a, "whoAmI", 10);
    EXPECT_EQ(host.seen, (std::vector<OrvParlonAbstractTransport *>{&a, &b, &a}));
    EXPECT_EQ(nested, (std::vector<Pair>{{&b, nullptr}, {&a, &c}}));
    EXPECT_EQ(channel.currentTransport(), nullptr);
    EXPECT_EQ(other.currentTransport(), nullptr);
}

TEST_F(HostConveniencesTest, AClientThatGoesDuringItsCallIsNoLongerNamed)
{
    auto *gone = new RecordingTransport;
    channel.connectTo(gone);
    OrvParlonAbstractTransport *after = &a;
    host.during = [&] {
        delete gone;
        after = channel.currentTransport();
    };
    call(*gone, "whoAmI", 1);
    EXPECT_EQ(host.seen.size(), 1u);
    EXPECT_EQ(after, nullptr);
}

} // namespace
