// The WebSocket transport with a channel behind it: real loopback clients
// talk the message protocol to a host, and connections come and go from the
// channel's list of transports.
#include "tests/support/logcapture.h"
#include "tests/websocket/websockettestclient.h"

#include "transports/websocket/orvparlonwebsocketserver.h"
#include "transports/websocket/orvparlonwebsockettransport.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The object the tests publish under the id "calc". Clients reach its slot through the channel, so
// a right answer shows that arguments and result made the whole trip.
class Calculator : public OrvObject
{
    ORV_OBJECT(Calculator, OrvObject)

public:
    int add(int a, int b) { return a + b; }
};

} // namespace

ORV_REFLECT(Calculator).slot<&Calculator::add>("add", {"a", "b"});

namespace {

// The clients run on the calling thread's own loop, so their handlers progress only while
// orvProcessEventsUntil runs it.
boost::asio::io_context &loop() { return OrvThread::currentThread()->ioContext(); }

OrvJsonObject parsed(const std::string &text) { return OrvJsonDocument::fromJson(text).object(); }

// Member order matters here, because members are destroyed in reverse: the server goes before the
// channel it was given a pointer to, the channel before the registered calculator, and the log
// last.
class WebSocketTransportTest : public ::testing::Test
{
protected:
    void SetUp() override { channel.registerObject(OrvString("calc"), &calculator); }

    void startServer(OrvWebSocketSettings settings = {})
    {
        server = std::make_unique<OrvParlonWebSocketServer>(&channel, std::move(settings));
        ASSERT_TRUE(server->listen());
    }

    OrvList<OrvParlonAbstractTransport *> connectedTransports() const
    {
        return OrvPublisherTableView(channel).listedTransports();
    }

    // A client whose transport the channel has taken in.
    WebSocketTestClient &connectOpen(std::string origin = {})
    {
        // Each client is held by pointer, so the reference returned here stays valid when a later
        // call makes the vector grow.
        clients.push_back(std::make_unique<WebSocketTestClient>(loop()));
        WebSocketTestClient &client = *clients.back();
        // Counted before connecting, because the client's handshake can finish before the channel
        // lists the transport. With one client already connected, `before` is 1 and the wait needs
        // a second entry.
        const std::size_t before = connectedTransports().size();
        client.connect(server->serverPort(), std::move(origin));
        // EXPECT rather than ASSERT: a fatal assertion returns void, which a function returning a
        // reference can't do.
        EXPECT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && connectedTransports().size() > before; }));
        return client;
    }

    // Sends a request and waits for the response carrying `id`.
    OrvJsonObject request(WebSocketTestClient &client, const std::string &text, int id)
    {
        // Only texts that arrive after this point are searched, so an earlier response with the
        // same id can't be taken for the new one.
        const std::size_t before = client.texts().size();
        client.sendText(text);
        OrvJsonObject response;
        // The wait's result is dropped on purpose: without a match `response` stays empty, which
        // callers check with isEmpty() or by looking at its fields.
        orvProcessEventsUntil([&] {
            for (std::size_t i = before; i < client.texts().size(); ++i) {
                const OrvJsonObject message = parsed(client.texts()[i]);
                // Type 10 marks a response. A message without an id reads as -1, which none of the
                // ids used here equals.
                if (message["type"].toInt() == 10 && message["id"].toInt(-1) == id) {
                    response = message;
                    return true;
                }
            }
            return false;
        });
        return response;
    }

    void TearDown() override
    {
        // Each client's destructor clears its alive flag, so handlers still pending on the loop
        // return without touching the destroyed client.
        clients.clear();
        server.reset(); // destroys the remaining transports
    }

    LogCapture log;
    Calculator calculator;
    OrvParlon channel;
    std::unique_ptr<OrvParlonWebSocketServer> server;
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
};

TEST_F(WebSocketTransportTest, InitIsAnsweredWithTheRequestsId)
{
    startServer();
    WebSocketTestClient &client = connectOpen();
    ASSERT_EQ(server->transports().size(), 1u);
    // Both ends must name the connection alike, as the expected warnings below are built from the
    // client's own name.
    EXPECT_EQ(server->transports()[0]->peerName().toStdString(), client.localName());

    const OrvJsonObject response = request(client, R"({"type":3,"id":41})", 41);
    ASSERT_FALSE(response.isEmpty()) << "no response to init";
    EXPECT_EQ(response["type"].toInt(), 10);
    EXPECT_EQ(response["id"].toInt(), 41);
    EXPECT_TRUE(response["data"]["calc"].isObject()) << OrvJsonDocument(response).toJson().toStdString();
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WebSocketTransportTest, InvokeMethodIsAnsweredWithTheResult)
{
    startServer();
    WebSocketTestClient &client = connectOpen();
    request(client, R"({"type":3,"id":1})", 1);

    const OrvJsonObject response = request(client, R"({"type":6,"object":"calc","method":"add","args":[20,22],"id":2})",
                                           2);
    ASSERT_FALSE(response.isEmpty()) << "no response to invokeMethod";
    EXPECT_EQ(response["data"], OrvJsonValue(42));
}

TEST_F(WebSocketTransportTest, BadFramesAreWarnedAboutAndTheNextRequestIsStillAnswered)
{
    startServer();
    WebSocketTestClient &client = connectOpen();
    const std::string peer = client.localName();

    client.sendText("not json");
    // The payload is a valid init, so the binary frame type is the only reason for the host to
    // reject it.
    client.sendBinary(R"({"type":3,"id":1})");
    const OrvJsonObject response = request(client, R"({"type":3,"id":2})", 2);
    EXPECT_FALSE(response.isEmpty()) << "the good request after the bad frames was not answered";

    // The parser is asked for its own error text, so the expected warning doesn't depend on its
    // wording.
    OrvJsonParseError error;
    OrvJsonDocument::fromJson("not json", &error);
    // Comparing the whole list also checks the order of the warnings and that there were no
    // others.
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{formatted(OrvWebSocketWarnings::notJson, peer.c_str(),
                                                                  error.errorString().toStdString().c_str()),
                                                        formatted(OrvWebSocketWarnings::binaryMessage, peer.c_str())}));
    // The binary frame's init was not handled: only one response came.
    EXPECT_EQ(client.texts().size(), 1u);
    EXPECT_EQ(connectedTransports().size(), 1u);
}

TEST_F(WebSocketTransportTest, OversizedMessageClosesWith1009AndTheTransportGoes)
{
    OrvWebSocketSettings settings;
    settings.maximumIncomingMessageSize = 256;
    startServer(settings);
    WebSocketTestClient &client = connectOpen();
    // The guarded pointer turns null when the transport is destroyed, so the wait below can watch
    // for that without keeping a dangling pointer.
    OrvPointer<OrvParlonWebSocketTransport> transport(server->transports().at(0));

    // 18 bytes before the padding, 300 of padding and 2 after it make 320, over the limit of 256.
    client.sendText(R"({"type":5,"data":")" + std::string(300, 'x') + R"("})");
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.isClosed() && transport.isNull(); }));
    EXPECT_EQ(client.closeCode(), 1009);
    EXPECT_TRUE(connectedTransports().empty());
    // The warning names the limit, not the message's size. The cast matters because `formatted` is
    // variadic and a plain 256 would be passed as an int.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::messageTooBig,
                                                                 client.localName().c_str(), std::size_t(256))});
}

TEST_F(WebSocketTransportTest, RefusedOriginGets403AndNoTransport)
{
    startServer();
    // connectOpen() doesn't fit here: it waits for an open connection, which a refused handshake
    // never becomes.
    clients.push_back(std::make_unique<WebSocketTestClient>(loop()));
    WebSocketTestClient &client = *clients.back();
    client.connect(server->serverPort(), "http://evil.example");
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.state() != WebSocketTestClient::Connecting; }));
    // The client reports Refused only if an HTTP status came back; a handshake that fails without
    // one gives Closed.
    EXPECT_EQ(client.state(), WebSocketTestClient::Refused);
    EXPECT_EQ(client.httpStatus(), 403u);
    EXPECT_TRUE(server->transports().empty());
    EXPECT_TRUE(connectedTransports().empty());
    // The client stores its local name once TCP connects, before the handshake, so the name is
    // known even for a refused connection.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::originRefused,
                                                                 client.localName().c_str(), "http://evil.example")});
}

TEST_F(WebSocketTransportTest, EndedConnectionsLeaveTheChannelsList)
{
    struct Case
    {
        const char *label;
        void (*end)(WebSocketTestClient &client, OrvParlonWebSocketTransport *transport);
        std::uint16_t closeCode; // seen by the client; 0: not checked
    };
    // 1000 is the normal close code and 1001 means going away, which a client sees when its
    // transport is deleted without a close() first.
    const Case cases[] = {
        {"client closes", [](WebSocketTestClient &client, OrvParlonWebSocketTransport *) { client.close(); }, 0},
        {"host closes", [](WebSocketTestClient &, OrvParlonWebSocketTransport *t) { t->close(); }, 1000},
        {"transport deleted", [](WebSocketTestClient &, OrvParlonWebSocketTransport *t) { delete t; }, 1001},
    };
    startServer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        WebSocketTestClient &stays = connectOpen();
        WebSocketTestClient &leaves = connectOpen();
        ASSERT_EQ(connectedTransports().size(), 2u);
        // Index 0 belongs to `stays` because connectOpen() waits for each connection before the
        // next begins, and the previous case left no transport behind.
        OrvPointer<OrvParlonWebSocketTransport> staying(server->transports().at(0));
        OrvPointer<OrvParlonWebSocketTransport> leaving(server->transports().at(1));

        c.end(leaves, leaving.data());
        // Both ends are awaited: a deleted transport is null at once, but its client learns of the
        // close only when the loop runs.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return leaving.isNull() && leaves.isClosed(); }));
        if (c.closeCode) {
            EXPECT_EQ(leaves.closeCode(), c.closeCode);
        }
        EXPECT_EQ(connectedTransports(), OrvList<OrvParlonAbstractTransport *>{staying.data()});
        // A full round trip shows that the remaining connection still works, not merely that it is
        // listed.
        EXPECT_TRUE(request(stays, R"({"type":3,"id":5})", 5)["data"].isObject());

        // Empties the list for the next case, which expects exactly two transports after
        // connecting its own pair.
        delete staying.data();
        ASSERT_TRUE(orvProcessEventsUntil([&] { return stays.isClosed(); }));
        EXPECT_TRUE(connectedTransports().empty());
    }
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WebSocketTransportTest, ShutdownStopsListeningAndClosesEveryConnectionAsGoingAway)
{
    startServer();
    WebSocketTestClient &first = connectOpen();
    WebSocketTestClient &second = connectOpen();
    server->close();
    server->closeConnections();
    ASSERT_TRUE(
        orvProcessEventsUntil([&] { return first.isClosed() && second.isClosed() && server->transports().empty(); }));
    EXPECT_EQ(first.closeCode(), 1001);
    EXPECT_EQ(second.closeCode(), 1001);
    EXPECT_TRUE(connectedTransports().empty());

    WebSocketTestClient late(loop());
    late.connect(server->serverPort());
    ASSERT_TRUE(orvProcessEventsUntil([&] { return late.state() != WebSocketTestClient::Connecting; }));
    // Closed rather than Refused means no HTTP answer came, so nothing was accepting handshakes on
    // the port.
    EXPECT_EQ(late.state(), WebSocketTestClient::Closed);
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WebSocketTransportTest, MessageSentFromAnotherThreadArrivesWhole)
{
    startServer();
    WebSocketTestClient &client = connectOpen();
    // Looked up on the test thread before the sender starts, so the other thread uses the
    // transport only to call sendMessage().
    OrvParlonWebSocketTransport *transport = server->transports().at(0);

    constexpr int count = 200;
    // With 100000 characters of padding in each, the 200 messages come to about 20 MB, enough for
    // mixed or cut messages to show up.
    const OrvJsonObject big{{"type", 1}, {"object", "calc"}, {"pad", std::string(100000, 'z')}};
    std::thread sender([&] {
        for (int i = 0; i < count; ++i) {
            OrvJsonObject message = big;
            message.insert(OrvString("signal"), i);
            transport->sendMessage(message);
        }
    });
    // The loop has to run while the sender is working, since this thread receives the messages;
    // the join comes after they have all arrived.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return int(client.texts().size()) == count; }));
    sender.join();
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const OrvJsonObject message = parsed(client.texts()[std::size_t(i)]);
        // The number in `signal` must match the position of arrival, which proves the order. The
        // default of -1 keeps a missing field from passing as message 0.
        EXPECT_EQ(message["signal"].toInt(-1), i);
        EXPECT_EQ(message["pad"].toStringView().size(), 100000u);
    }
}

} // namespace
