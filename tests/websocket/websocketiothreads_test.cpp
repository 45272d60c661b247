// A WebSocket server whose connections run on I/O threads of their own,
// with the channel on the test's thread: calls are answered in order on
// every connection, broadcasts reach everyone, and connections and the
// server can go in any order.
#include "tests/support/logcapture.h"
#include "tests/websocket/websockettestclient.h"

#include "transports/websocket/orvparlonwebsocketserver.h"
#include "transports/websocket/orvparlonwebsockettransport.h"

#include "channel/orvparlon.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class Adder : public OrvObject
{
    ORV_OBJECT(Adder, OrvObject)

public:
    int add(int a, int b) { return a + b; }
    void ping(int n); // signal
};

} // namespace

// The strings are what clients go by on the wire: addRequest() names the method "add", and the
// broadcast test looks up the signal as "ping(int)".
ORV_REFLECT(Adder).slot<&Adder::add>("add", {"a", "b"}).signal<&Adder::ping>("ping", {"n"});

void Adder::ping(int n) { orvEmit(this, &Adder::ping, n); }

namespace {

boost::asio::io_context &loop() { return OrvThread::currentThread()->ioContext(); }

// Adding 1000 ties a reply to its request twice: addRequest(7) must come back with data 1007 and
// id 7, so a result paired with the wrong id shows.
std::string addRequest(int id)
{
    return R"({"type":6,"object":"adder","method":"add","args":[)" + std::to_string(id) + R"(,1000],"id":)"
           + std::to_string(id) + "}";
}

// The parameter is the number of I/O threads, and each test must give the same results for every
// value instantiated at the end.
class WebSocketIoThreadsTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        channel.registerObject(OrvString("adder"), &adder);
        OrvWebSocketSettings settings;
        settings.ioThreads = GetParam();
        server = std::make_unique<OrvParlonWebSocketServer>(&channel, settings);
        ASSERT_TRUE(server->listen());
    }

    void TearDown() override
    {
        // Clients and server are torn down before the log is read, so a warning raised while they
        // are destroyed fails the test too. Resetting a server that the test has already reset
        // does nothing.
        clients.clear();
        server.reset();
        EXPECT_TRUE(log.warnings().empty());
    }

    // Clients that have been answered their init.
    void connect(int count)
    {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<WebSocketTestClient>(loop()));
            clients.back()->connect(server->serverPort());
            clients.back()->sendText(R"({"type":3,"id":0})");
        }
        // Each client has sent a single request, so one text means its init was answered. A failed
        // ASSERT here returns from connect() only; the test body goes on.
        ASSERT_TRUE(orvProcessEventsUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->texts().size() == 1; });
        }));
        ASSERT_EQ(server->transports().size(), std::size_t(count));
    }

    // Members are destroyed in reverse order, so the log outlives everything that may write to it,
    // and the channel and the adder outlive the server that uses them.
    LogCapture log;
    Adder adder;
    OrvParlon channel;
    std::unique_ptr<OrvParlonWebSocketServer> server;
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
};

TEST_P(WebSocketIoThreadsTest, PipelinedCallsAreAnsweredInOrderOnEveryConnection)
{
    constexpr int calls = 300;
    connect(5);
    // No event is processed between the sends, so all 300 requests per client are queued without
    // waiting for a reply, and the connections are served side by side.
    for (int id = 1; id <= calls; ++id) {
        for (const auto &client : clients)
            client->sendText(addRequest(id));
    }
    ASSERT_TRUE(orvProcessEventsUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto &c) { return c->texts().size() == std::size_t(1 + calls); });
        },
        std::chrono::seconds(20)));
    for (const auto &client : clients) {
        // Index 0 holds the init reply, so the reply to call id sits at index id: call 1 at
        // texts()[1] with data 1001, call 300 at texts()[300] with data 1300.
        for (int id = 1; id <= calls; ++id)
            ASSERT_EQ(client->texts()[std::size_t(id)],
                      R"({"data":)" + std::to_string(id + 1000) + R"(,"id":)" + std::to_string(id) + R"(,"type":10})");
    }
}

TEST_P(WebSocketIoThreadsTest, BroadcastsReachEveryConnectionInOrder)
{
    connect(4);
    // Clients subscribe by the signal's index, not its name, and the broadcasts carry the same
    // index, so it is looked up rather than written out.
    const int pingIndex = Adder::staticMetaObject().indexOfSignal("ping(int)");
    for (const auto &client : clients)
        client->sendText(R"({"type":7,"object":"adder","signal":)" + std::to_string(pingIndex) + "}");
    // Connecting is not answered; a call behind it is, and comes after it.
    for (const auto &client : clients)
        client->sendText(addRequest(1));
    ASSERT_TRUE(orvProcessEventsUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->texts().size() == 2; });
    }));
    constexpr int pings = 100;
    // The signals are emitted back to back on the test's thread, so the connections must keep the
    // order of a burst.
    for (int n = 0; n < pings; ++n)
        adder.ping(n);
    ASSERT_TRUE(orvProcessEventsUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto &c) { return c->texts().size() == std::size_t(2 + pings); });
    }));
    for (const auto &client : clients) {
        // The init reply and the add reply take indexes 0 and 1, so ping n is at 2 + n: ping 0 at
        // 2, ping 99 at 101.
        for (int n = 0; n < pings; ++n)
            ASSERT_EQ(client->texts()[std::size_t(2 + n)], R"({"args":[)" + std::to_string(n)
                                                               + R"(],"object":"adder","signal":)"
                                                               + std::to_string(pingIndex) + R"(,"type":1})");
    }
}

TEST_P(WebSocketIoThreadsTest, ConnectionsEndedFromEitherSideLeaveAndTheServerGoesWithOthersOpen)
{
    connect(4);
    // The client closes one; the host closes another.
    clients[0]->close();
    // Connections on different threads may open in any order.
    const auto transports = server->transports();
    // The host's name for its peer equals the client's own local name, which pairs a transport
    // with its client whatever the list order.
    const auto second = std::find_if(transports.begin(), transports.end(), [&](OrvParlonWebSocketTransport *t) {
        return t->peerName().toStdString() == clients[1]->localName();
    });
    ASSERT_NE(second, transports.end());
    (*second)->close(OrvWebSocketSession::NormalClosure);
    // Four connections less two leaves two. The close code is readable only once clients[1] has
    // seen its close, hence the second condition.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return server->transports().size() == 2 && clients[1]->isClosed(); }));
    EXPECT_EQ(clients[1]->closeCode(), 1000);

    // The rest are open when the server goes: they are told so, and the
    // threads outlive their sockets.
    server.reset();
    // The clients live on the test's loop, so it must keep running after the server is gone for
    // the close frames to be read.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return clients[2]->isClosed() && clients[3]->isClosed(); }));
    EXPECT_EQ(clients[2]->closeCode(), 1001);
}

// With three threads and four or five connections, at least two connections have to share a
// thread.
INSTANTIATE_TEST_SUITE_P(IoThreads, WebSocketIoThreadsTest, ::testing::Values(0, 1, 3),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::to_string(info.param) + "IoThreads";
                         });

} // namespace
