// A WebSocket host's life as a host program sees it: a method learns which
// client calls it (and that client's address), and one call runs the loop
// until SIGINT or SIGTERM and then closes every server and connection.
#include "tests/support/logcapture.h"
#include "tests/websocket/websockettestclient.h"

#include "transports/websocket/orvparlonwebsocketserver.h"
#include "transports/websocket/orvparlonwebsockettransport.h"

#include "channel/orvparlon.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"
#include "platform/object/orvtimer.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <any>
#include <string>
#include <vector>

namespace {

// Answers with the calling client's address, as a host keeping per-client state would.
class Greeter : public OrvObject
{
    ORV_OBJECT(Greeter, OrvObject)
public:
    OrvString whoCalls()
    {
        // Null when no client's call is being handled, as when a test calls this directly, and
        // when the transport is of another class. `channel` must be set before either slot runs.
        auto *client = orvobject_cast<OrvParlonWebSocketTransport *>(channel->currentTransport());
        if (!client)
            return OrvString("nobody");
        return OrvString::fromUtf8(client->peerAddress().toStdString() + " " + std::to_string(client->peerPort()));
    }
    // Who the server's authentication hook said the caller is.
    OrvString whoIsIt()
    {
        auto *client = orvobject_cast<OrvParlonWebSocketTransport *>(channel->currentTransport());
        // any_cast on a pointer gives null when the identity is empty or holds something other
        // than a std::string, so both end as "nobody", like a missing client.
        const std::string *user = client ? std::any_cast<std::string>(&client->identity()) : nullptr;
        return user ? OrvString::fromUtf8(*user) : OrvString("nobody");
    }
    // Not owned; the fixture sets it to the channel the object is registered with.
    OrvParlon *channel = nullptr;
};

} // namespace

// Clients call these methods by the names given here, as the "method" of their JSON messages.
ORV_REFLECT(Greeter).slot<&Greeter::whoCalls>().slot<&Greeter::whoIsIt>();

namespace {

boost::asio::io_context &loop() { return OrvThread::currentThread()->ioContext(); }

// Each test gets one channel with a Greeter on it. The servers are made by the tests themselves,
// so they are destroyed before the channel they were given.
class HostLifecycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        greeter.channel = &channel;
        channel.registerObject(OrvString("greeter"), &greeter);
    }

    std::unique_ptr<OrvParlonWebSocketServer> listeningServer()
    {
        auto server = std::make_unique<OrvParlonWebSocketServer>(&channel);
        // EXPECT rather than ASSERT, which returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_TRUE(server->listen());
        return server;
    }

    WebSocketTestClient &connectOpen(OrvParlonWebSocketServer &server)
    {
        clients.push_back(std::make_unique<WebSocketTestClient>(loop()));
        WebSocketTestClient &client = *clients.back();
        // Counted before connecting, so the wait also works on a server that already has
        // connections: for a second client it waits until 1 has become 2.
        const std::size_t before = server.transports().size();
        client.connect(server.serverPort());
        EXPECT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && server.transports().size() > before; }));
        return client;
    }

    // Members are destroyed in reverse order: the clients go first, then the channel, and only
    // then the Greeter registered with it.
    LogCapture log;
    Greeter greeter;
    OrvParlon channel;
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
};

TEST_F(HostLifecycleTest, AMethodLearnsTheAddressOfTheClientCallingIt)
{
    auto server = listeningServer();
    WebSocketTestClient &first = connectOpen(*server);
    WebSocketTestClient &second = connectOpen(*server);
    // Both clients are connected during both calls, so a right answer depends on which one is
    // calling, not on which connected last.
    for (WebSocketTestClient *client : {&first, &second}) {
        SCOPED_TRACE(client->localName());
        const std::size_t before = client->texts().size();
        client->sendText(R"({"type":6,"object":"greeter","method":"whoCalls","args":[],"id":1})");
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client->texts().size() > before; }));
        const OrvJsonObject response = OrvJsonDocument::fromJson(client->texts().back()).object();
        // localName() is "127.0.0.1:PORT": the transport tells the same address and port.
        std::string expected = client->localName();
        expected[expected.rfind(':')] = ' ';
        EXPECT_EQ(response["data"].toString().toStdString(), expected);
    }
    // Called directly, outside any client's message, although both clients are still connected.
    EXPECT_EQ(greeter.whoCalls().toStdString(), "nobody");
}

TEST_F(HostLifecycleTest, AMethodLearnsWhoTheAuthenticationHookSaidTheCallerIs)
{
    OrvWebSocketSettings settings;
    // Accepts everyone and takes the name from the query, so each connection carries its own
    // identity.
    settings.authenticate = [](const OrvWebSocketRequest &request) {
        return OrvWebSocketAuthentication::accept(request.query("user"));
    };
    OrvParlonWebSocketServer server(&channel, settings);
    ASSERT_TRUE(server.listen());
    for (const char *user : {"alice", "bob"}) {
        SCOPED_TRACE(user);
        WebSocketTestClient &client = *clients.emplace_back(std::make_unique<WebSocketTestClient>(loop()));
        client.target = std::string("/?user=") + user;
        // The first client stays connected while the second joins, so this is 0 for alice and 1
        // for bob.
        const std::size_t before = server.transports().size();
        client.connect(server.serverPort());
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && server.transports().size() > before; }));
        client.sendText(R"({"type":6,"object":"greeter","method":"whoIsIt","args":[],"id":1})");
        // Each client is new and sends one request, so the first text it receives is taken as the
        // answer.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return !client.texts().empty(); }));
        EXPECT_EQ(OrvJsonDocument::fromJson(client.texts().back()).object()["data"].toString().toStdString(), user);
    }
}

TEST_F(HostLifecycleTest, ExecUntilTerminatedClosesEveryServerAndConnectionOnTheSignal)
{
    struct Case
    {
        const char *what;
        int signal;
    };
    // The second round uses new servers in the same process, so it also shows that
    // execUntilTerminated can be called again after a signal has ended it.
    for (const Case c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
        SCOPED_TRACE(c.what);
        auto first = listeningServer();
        auto second = listeningServer();
        WebSocketTestClient &a = connectOpen(*first);
        WebSocketTestClient &b = connectOpen(*second);
        WebSocketTestClient &c2 = connectOpen(*second);

        // Posted, so that the signal is raised from inside the running loop. Raised here directly,
        // before execUntilTerminated is entered, its default action could end the test process.
        OrvThread::currentThread()->post([signal = c.signal] { std::raise(signal); });
        // Should the signal never arrive, the loop ends anyway and the test fails.
        OrvTimer::singleShot(10000, &greeter, [] { OrvThread::currentThread()->quit(0); });
        // The result is the signal's number, so the timer's quit(0) above cannot be mistaken for
        // success.
        EXPECT_EQ(OrvParlonWebSocketServer::execUntilTerminated(), c.signal) << "the signal did not end the loop";

        // The server side is checked at once, with no events processed in between: everything must
        // be closed when the call returns.
        EXPECT_FALSE(first->isListening());
        EXPECT_FALSE(second->isListening());
        EXPECT_TRUE(first->transports().empty());
        EXPECT_TRUE(second->transports().empty());
        // The clients learn of the close only through the loop, which has stopped, so it is turned
        // again here. They should then see 1001, the WebSocket code for an endpoint going away.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return a.isClosed() && b.isClosed() && c2.isClosed(); }));
        for (WebSocketTestClient *client : {&a, &b, &c2})
            EXPECT_EQ(client->closeCode(), 1001);
        // Ends the use of a, b and c2, which refer to these clients, before the next round adds
        // its own.
        clients.clear();
    }
    // Covers both rounds: an ordinary shutdown logs no warning.
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HostLifecycleTest, ExecUntilTerminatedAlsoEndsWhenTheLoopIsQuit)
{
    auto server = listeningServer();
    WebSocketTestClient &client = connectOpen(*server);
    // Posted for the same reason as a signal would be: the quit has to reach a loop that is
    // already running.
    OrvThread::currentThread()->post([] { OrvThread::currentThread()->quit(0); });
    // 0 is the value given to quit, and it differs from both signal numbers. The closing that
    // follows is the same as after a signal.
    EXPECT_EQ(OrvParlonWebSocketServer::execUntilTerminated(), 0);
    EXPECT_FALSE(server->isListening());
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.isClosed(); }));
    EXPECT_EQ(client.closeCode(), 1001);
}

} // namespace
