// The Beast layer on its own: server, handshake with the origin check,
// sessions, limits, closing and sending from other threads, over real
// loopback sockets and with no channel behind them.
#include "tests/websocket/sessionfixture.h"

#include "transports/websocket/orvwebsocketorigin.h"
#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/json/orvjson.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

// Adds nothing to the fixture but a suite name. Each test gets a fresh fixture, so the sessions,
// received messages, closed sessions and log it collects start empty.
class WebSocketSessionTest : public WebSocketSessionFixture
{
};

TEST_F(WebSocketSessionTest, MessageGoesBothWaysAsCompactJson)
{
    startServer();
    WebSocketTestClient *client = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(client, session) = connectOpen();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->peerName().toStdString(), client->localName());

    // The blanks and the key order differ from the expected echo on purpose: it returns with "id"
    // first and no blanks, so the text was parsed and written anew, not passed through.
    client->sendText(R"( { "type" : 3, "id" : 0 } )");
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client->texts().size() == 1; }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (OrvJsonObject{{"type", 3}, {"id", 0}}));
    EXPECT_EQ(client->texts()[0], R"({"id":0,"type":3})");
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WebSocketSessionTest, UnusableFramesAreDroppedWithAWarningAndTheConnectionStaysOpen)
{
    struct Case
    {
        const char *label;
        std::string bytes;
        bool binary;
        const char *warning; // format: the peer, and for notJson the parser's reason
    };
    const Case cases[] = {
        {"binary frame", R"({"type":4})", true, OrvWebSocketWarnings::binaryMessage},
        {"text that is not JSON", "hello", false, OrvWebSocketWarnings::notJson},
        {"truncated JSON", R"({"type":)", false, OrvWebSocketWarnings::notJson},
        {"empty text", "", false, OrvWebSocketWarnings::notJson},
        {"a JSON array", "[1,2]", false, OrvWebSocketWarnings::notObject},
        {"a lone number", "42", false, OrvWebSocketWarnings::notObject},
        {"a lone string", R"("text")", false, OrvWebSocketWarnings::notObject},
    };
    startServer();
    WebSocketTestClient *client = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(client, session) = connectOpen();
    ASSERT_TRUE(session);
    const std::string peer = client->localName();

    int sequence = 0;
    // Each bad frame is followed by a good, numbered one. Frames of a connection are handled in
    // order, so the echo of the good one proves that the bad one has been dealt with, without
    // waiting for a fixed time.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        if (c.binary)
            client->sendBinary(c.bytes);
        else
            client->sendText(c.bytes);
        client->sendText(R"({"seq":)" + std::to_string(++sequence) + "}");
        // Bad frames are not echoed, so the number of texts equals the number of good messages
        // sent so far: after the third case it is 3, not 6.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return int(client->texts().size()) == sequence; }));
        // Only the good message arrived, and nothing before it was lost.
        EXPECT_EQ(received.back(), (OrvJsonObject{{"seq", sequence}}));
        EXPECT_EQ(int(received.size()), sequence);

        // The expected reason comes from parsing the same bytes here, so the test doesn't depend
        // on the parser's wording. Formats that take only the peer leave it unused.
        OrvJsonParseError error;
        OrvJsonDocument::fromJson(c.bytes, &error);
        const std::string reason = error.errorString().toStdString();
        EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(c.warning, peer.c_str(), reason.c_str())});
    }
    EXPECT_TRUE(client->isOpen());
    EXPECT_TRUE(closed.empty());
}

TEST_F(WebSocketSessionTest, IncomingSizeLimitAllowsTheLimitAndClosesWith1009Above)
{
    OrvWebSocketSettings settings;
    settings.maximumIncomingMessageSize = 1024;
    startServer(settings);

    WebSocketTestClient *atLimit = nullptr;
    std::shared_ptr<OrvWebSocketSession> atLimitSession;
    std::tie(atLimit, atLimitSession) = connectOpen();
    // The limit is inclusive: a message of exactly 1024 bytes is echoed, while 1025 bytes, sent
    // below on a second connection, end that connection.
    atLimit->sendText(objectOfSize(1024));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return atLimit->texts().size() == 1; }));
    EXPECT_TRUE(atLimit->isOpen());
    EXPECT_TRUE(log.warnings().empty());

    WebSocketTestClient *overLimit = nullptr;
    std::shared_ptr<OrvWebSocketSession> overLimitSession;
    std::tie(overLimit, overLimitSession) = connectOpen();
    const std::string peer = overLimit->localName();
    overLimit->sendText(objectOfSize(1025));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return overLimit->isClosed() && wasClosed(overLimitSession); }));
    EXPECT_EQ(overLimit->closeCode(), 1009);
    // The one message is the 1024-byte one from the first client; the oversized message never
    // reaches the handler.
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  formatted(OrvWebSocketWarnings::messageTooBig, peer.c_str(), std::size_t(1024))});
    // The other connection is unaffected.
    EXPECT_TRUE(atLimit->isOpen());
    EXPECT_FALSE(wasClosed(atLimitSession));
}

TEST_F(WebSocketSessionTest, HandshakeOriginIsCheckedAgainstOwnAddressAndAllowList)
{
    OrvWebSocketSettings settings;
    settings.allowedOrigins = {OrvString("http://localhost:8000/"), OrvString("https://app.example")};
    startServer(settings);
    const std::string port = std::to_string(server->serverPort());
    // A port next to the server's own. 65535 has no successor in the 16-bit range, so it falls
    // back to 1.
    const std::string otherPort = std::to_string(server->serverPort() == 65535 ? 1 : server->serverPort() + 1);

    struct Case
    {
        std::string origin;
        bool accepted;
    };
    const Case cases[] = {
        {"", true}, // no Origin: not a browser
        {"http://127.0.0.1:" + port, true},
        {"https://127.0.0.1:" + port, true},
        {"http://localhost:" + port, true},
        {"HTTP://LocalHost:" + port, true},
        {"http://[::1]:" + port, true},
        {"http://localhost:8000", true},
        {"https://APP.example", true},
        {"http://evil.example", false},
        {"http://127.0.0.1:" + otherPort, false},
        {"http://127.0.0.1", false},
        {"http://127.0.0.1.evil.example:" + port, false},
        {"http://127.0.0.1:" + port + ".evil.example", false},
        {"http://app.example", false},
        {"http://localhost:8000/", false}, // browsers never send a path
        {"null", false},
        {"ws://127.0.0.1:" + port, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.origin);
        log.clear();
        // Sessions of earlier cases stay in the list, so each case is judged by growth: one more
        // when accepted, none when refused.
        const std::size_t sessionsBefore = sessions.size();
        WebSocketTestClient &client = connect(c.origin);
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client.state() != WebSocketTestClient::Connecting; }));
        if (c.accepted) {
            EXPECT_EQ(client.state(), WebSocketTestClient::Open);
            EXPECT_EQ(client.httpStatus(), 101u);
            // The client can see status 101 before the server has handed its session over, so the
            // new session is waited for rather than checked at once.
            EXPECT_TRUE(orvProcessEventsUntil([&] { return sessions.size() == sessionsBefore + 1; }));
            EXPECT_TRUE(log.warnings().empty());
        } else {
            EXPECT_EQ(client.state(), WebSocketTestClient::Refused);
            EXPECT_EQ(client.httpStatus(), 403u);
            EXPECT_EQ(sessions.size(), sessionsBefore);
            EXPECT_EQ(log.warnings(),
                      std::vector<std::string>{formatted(OrvWebSocketWarnings::originRefused,
                                                         client.localName().c_str(), c.origin.c_str())});
        }
    }
}

TEST(WebSocketOriginPolicy, OwnAddressFormsForEveryKindOfListener)
{
    using boost::asio::ip::make_address;
    struct Case
    {
        const char *label;
        const char *localAddress;
        std::uint16_t port;
        const char *origin;
        bool allowed;
    };
    const Case cases[] = {
        {"default http port left out", "127.0.0.1", 80, "http://localhost", true},
        {"default https port left out", "127.0.0.1", 443, "https://127.0.0.1", true},
        {"default port of the other scheme", "127.0.0.1", 80, "https://localhost", false},
        {"other loopback address", "127.0.0.2", 9000, "http://127.0.0.2:9000", true},
        {"other loopback address, localhost name", "127.0.0.2", 9000, "http://localhost:9000", true},
        {"IPv6 loopback", "::1", 9000, "http://[::1]:9000", true},
        {"IPv6 loopback, IPv4 name", "::1", 9000, "http://127.0.0.1:9000", true},
        {"IPv4-mapped listener seen as IPv4", "::ffff:127.0.0.1", 9000, "http://127.0.0.1:9000", true},
        {"LAN address", "192.168.1.5", 9000, "http://192.168.1.5:9000", true},
        {"LAN address has no localhost names", "192.168.1.5", 9000, "http://localhost:9000", false},
        {"empty origin", "127.0.0.1", 9000, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The allow list is empty, so an origin can pass only as a form of the listener's own
        // address.
        const OrvWebSocketOriginPolicy policy(make_address(c.localAddress), c.port, {});
        EXPECT_EQ(policy.allows(c.origin), c.allowed);
    }
}

TEST_F(WebSocketSessionTest, OutputLimitCountsQueuedBytesAndLetsOneLargeMessageThrough)
{
    const std::string half = objectOfSize(500);
    OrvWebSocketSettings settings;
    // The sums against this limit: 1500 passes because the queue is empty, 500 + 500 = 1000 just
    // fits, and the two bytes of "{}" make 1002, which ends the connection.
    settings.maximumPendingOutput = 1000;
    startServer(settings);
    WebSocketTestClient *client = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(client, session) = connectOpen();
    const std::string peer = client->localName();

    // Queued within one handler, so nothing can be written in between.
    session->sendText(OrvByteArray(objectOfSize(1500))); // alone in the queue: allowed although too big
    EXPECT_EQ(session->pendingOutputBytes(), 1500u);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client->texts().size() == 1; }));
    // The count must be back at zero before the next step, or the 1500 bytes would be added to the
    // two halves.
    EXPECT_EQ(session->pendingOutputBytes(), 0u);

    session->sendText(OrvByteArray(half));
    session->sendText(OrvByteArray(half)); // exactly at the limit
    EXPECT_EQ(session->pendingOutputBytes(), 1000u);
    EXPECT_TRUE(session->isOpen());
    EXPECT_TRUE(log.warnings().empty());
    session->sendText(OrvByteArray("{}")); // just over
    // The session stops being open within the sendText() call itself; the client learns of it only
    // once the loop runs, which is why that is waited for below.
    EXPECT_FALSE(session->isOpen());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  formatted(OrvWebSocketWarnings::outputBacklog, peer.c_str(), std::size_t(1000))});
    ASSERT_TRUE(orvProcessEventsUntil([&] { return wasClosed(session) && client->isClosed(); }));
}

TEST_F(WebSocketSessionTest, ClientThatStopsReadingIsDisconnectedWhileAReadingOneIsNot)
{
    OrvWebSocketSettings settings;
    // 256 KiB is 16 chunks of 16 KiB, so a stalled client is cut off after about 16 chunks beyond
    // what the socket buffers take.
    settings.maximumPendingOutput = 256 * 1024;
    startServer(settings);
    const OrvByteArray chunk(objectOfSize(16 * 1024));
    // Well beyond what the kernel's socket buffers hold on this machine.
    constexpr int maximumChunks = 4096;

    // A reader: 8 MB pass, far more than the kernel's socket buffers hold,
    // each chunk queued only when the one before has been written.
    {
        WebSocketTestClient &client = connect({}, true, 4096);
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && sessions.size() == 1; }));
        const std::shared_ptr<OrvWebSocketSession> session = sessions.back();
        for (int i = 0; i < 512; ++i) {
            session->sendText(chunk);
            // With at most one chunk queued at a time, the reader can't come near the limit,
            // however slowly the loop runs. Sending all 512 at once would queue 8 MiB and end the
            // connection.
            ASSERT_TRUE(orvProcessEventsUntil([&] { return session->pendingOutputBytes() == 0; }));
        }
        EXPECT_TRUE(orvProcessEventsUntil([&] { return client.texts().size() == 512; }));
        EXPECT_TRUE(session->isOpen());
        EXPECT_TRUE(log.warnings().empty());
    }
    // A client that reads nothing: once the socket buffers are full, the
    // queue grows chunk by chunk until the limit ends the connection.
    {
        WebSocketTestClient &client = connect({}, false, 4096);
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && sessions.size() == 2; }));
        // The first block's session is still in the list, so the new one is the last of two.
        const std::shared_ptr<OrvWebSocketSession> session = sessions.back();
        int sent = 0;
        // Each round sends one chunk and then lets the loop write what the kernel accepts, so only
        // what the client leaves unread piles up. The loop ends at the limit or, as a stop for a
        // limit that doesn't work, after 4096 chunks (64 MiB).
        for (; sent < maximumChunks && session->isOpen(); ++sent) {
            session->sendText(chunk);
            OrvThread::currentThread()->processEvents();
        }
        // Fewer chunks than the maximum shows that the session ended the loop, not the counter.
        EXPECT_LT(sent, maximumChunks);
        EXPECT_EQ(log.warnings(),
                  std::vector<std::string>{formatted(OrvWebSocketWarnings::outputBacklog, client.localName().c_str(),
                                                     settings.maximumPendingOutput)});
        EXPECT_TRUE(orvProcessEventsUntil([&] { return wasClosed(session); }));
    }
}

TEST_F(WebSocketSessionTest, HostCloseWritesQueuedOutputFirstThenSendsTheCode)
{
    startServer();
    for (const auto code : {OrvWebSocketSession::NormalClosure, OrvWebSocketSession::GoingAway}) {
        SCOPED_TRACE(int(code));
        WebSocketTestClient *client = nullptr;
        std::shared_ptr<OrvWebSocketSession> session;
        std::tie(client, session) = connectOpen();
        // No event is processed between these sends and close(), so the close request finds output
        // still to be written, and the three texts must reach the client ahead of the close frame.
        for (int i = 0; i < 3; ++i)
            session->sendMessage(OrvJsonObject{{"seq", i}});
        session->close(code);
        session->sendMessage(OrvJsonObject{{"late", true}}); // after close: dropped
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client->isClosed() && wasClosed(session); }));
        EXPECT_EQ(client->closeCode(), code);
        EXPECT_EQ(client->texts(), (std::vector<std::string>{R"({"seq":0})", R"({"seq":1})", R"({"seq":2})"}));
        // The closed handler must run once per session although the host starts the close and the
        // client answers it; a second call would count 2 here.
        EXPECT_EQ(std::count(closed.begin(), closed.end(), session.get()), 1);
    }
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WebSocketSessionTest, ClientCloseOrDisappearanceEndsTheSessionOnce)
{
    startServer();
    WebSocketTestClient *closing = nullptr;
    std::shared_ptr<OrvWebSocketSession> closingSession;
    std::tie(closing, closingSession) = connectOpen();
    closing->close();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return wasClosed(closingSession); }));

    WebSocketTestClient *vanishing = nullptr;
    std::shared_ptr<OrvWebSocketSession> vanishingSession;
    std::tie(vanishing, vanishingSession) = connectOpen();
    // Destroying the client drops its socket without a call to close(). The pointer vanishing
    // dangles from here on, so only the session is used afterwards.
    clients.erase(std::find_if(clients.begin(), clients.end(), [&](const auto &c) { return c.get() == vanishing; }));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return wasClosed(vanishingSession); }));

    // One entry for each of the two sessions. Neither way of leaving is worth a warning.
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WebSocketSessionTest, MessagesSentFromOtherThreadsArriveWholeAndInTheirThreadsOrder)
{
    // With the echo off, the client's texts come from the sender threads alone, so they can be
    // counted and ordered.
    echo = false;
    startServer();
    WebSocketTestClient *client = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(client, session) = connectOpen();
    constexpr int perThread = 500;
    const std::string padding(2000, 'p'); // several frames' worth, so interleaving would show
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
        // Each thread holds its own shared_ptr to the session, while the padding is shared by
        // reference and only read.
        senders.emplace_back([session = session, t, &padding] {
            for (int i = 0; i < perThread; ++i)
                session->sendMessage(OrvJsonObject{{"thread", t}, {"seq", i}, {"pad", padding}});
        });
    }
    // The loop has to run on this thread while the senders work, since the client reads on it. The
    // threads are joined once all 1000 messages have arrived.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return int(client->texts().size()) == 2 * perThread; }));
    for (std::thread &sender : senders)
        sender.join();

    // next[t] is the number expected from thread t. The threads may alternate freely: 0/0, 1/0,
    // 0/1 passes, but 0/1 ahead of 0/0 fails, because order is promised within a thread only.
    int next[2] = {0, 0};
    for (const std::string &text : client->texts()) {
        const OrvJsonObject message = OrvJsonDocument::fromJson(text).object();
        ASSERT_EQ(message["pad"].toString().toStdString(), padding);
        // A missing or non-numeric member becomes -1, which the check below rejects before t is
        // used as an index into next.
        const int t = message["thread"].toInt(-1);
        ASSERT_TRUE(t == 0 || t == 1) << text;
        EXPECT_EQ(message["seq"].toInt(-1), next[t]++);
    }
}

TEST_F(WebSocketSessionTest, ServerReportsItsAddressAndRefusesBadListenRequests)
{
    startServer();
    EXPECT_TRUE(server->isListening());
    EXPECT_EQ(server->serverAddress().toStdString(), "127.0.0.1");
    EXPECT_EQ(server->url().toStdString(), "ws://127.0.0.1:" + std::to_string(server->serverPort()) + "/");

    struct Case
    {
        const char *address;
        std::uint16_t port;
    };
    // Two ways to fail: a port that the running server already holds, and text that is no IP
    // address. Both must leave the second server not listening, with exactly one warning.
    for (const Case c : {Case{"127.0.0.1", server->serverPort()}, Case{"not-an-address", 0}}) {
        SCOPED_TRACE(c.address);
        log.clear();
        OrvWebSocketServer other(loop());
        EXPECT_FALSE(other.listen(c.address, c.port));
        EXPECT_FALSE(other.isListening());
        ASSERT_EQ(log.warnings().size(), 1u);
        // The message up to the system's reason. The wording of that reason differs between
        // systems, so only its presence is checked, by length.
        const std::string start = formatted(OrvWebSocketWarnings::cannotListen, c.address, int(c.port), "");
        EXPECT_EQ(log.warnings()[0].substr(0, start.size()), start);
        EXPECT_GT(log.warnings()[0].size(), start.size()) << "the system's reason is missing";
    }
}

TEST_F(WebSocketSessionTest, DestroyedServerStopsAcceptingButLeavesOpenSessionsAlone)
{
    startServer();
    WebSocketTestClient *client = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(client, session) = connectOpen();
    // Read while the server still exists; the late client below needs the port after it is gone.
    const std::uint16_t port = server->serverPort();
    server.reset();

    client->sendText(R"({"still":"here"})");
    // The echo shows that the session still reads, calls its handler and writes without the server
    // that accepted it.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client->texts().size() == 1; }));

    WebSocketTestClient late(loop());
    late.connect(port);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return late.state() != WebSocketTestClient::Connecting; }));
    // Closed rather than Refused, the state of a client that was turned away with HTTP status 403:
    // nobody was there to answer.
    EXPECT_EQ(late.state(), WebSocketTestClient::Closed);
}

} // namespace

// ---------------------------------------------------------------------------
// Hostile peers

TEST_F(WebSocketSessionTest, MessageFarAboveTheLimitStillReachesTheClientAs1009)
{
    OrvWebSocketSettings settings;
    settings.maximumIncomingMessageSize = 64 * 1024;
    startServer(settings);
    // A client busy sending reads the host's answer only afterwards: by
    // then a reset connection would have lost the close frame.
    WebSocketTestClient &client = connect({}, false);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && !sessions.empty(); }));
    const std::shared_ptr<OrvWebSocketSession> session = sessions.back();
    const std::string peer = client.localName();
    // 4 MiB against a limit of 64 KiB, 64 times too much, so most of the message is still on its
    // way when the limit is passed.
    client.sendText(objectOfSize(4 << 20));
    // The order matters: the session has to be finished on the host's side before the client
    // starts to read, so that the close frame must survive the wait.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return wasClosed(session); }));
    client.startReading();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.isClosed(); }));
    EXPECT_EQ(client.closeCode(), 1009);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::messageTooBig, peer.c_str(),
                                                                 std::size_t(64 * 1024))});
}

TEST_F(WebSocketSessionTest, InvalidUtf8ClosesWith1007AndNamesTheConnection)
{
    startServer();
    WebSocketTestClient *client = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(client, session) = connectOpen();
    const std::string peer = client->localName();
    // 0xC3 opens a two-byte UTF-8 sequence and needs a second byte from 0x80 to 0xBF. 0x28 is "(",
    // so the text is invalid although its JSON punctuation is in place.
    client->sendText("{\"a\":\"\xC3\x28\"}");
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client->isClosed() && wasClosed(session); }));
    EXPECT_EQ(client->closeCode(), 1007);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::invalidUtf8, peer.c_str())});
}

TEST_F(WebSocketSessionTest, RefusedOriginsAreNamedAsReceivedAndEscaped)
{
    startServer();
    const std::string own = "http://127.0.0.1:" + std::to_string(server->serverPort());
    struct Case
    {
        std::string origin;
        std::vector<std::string> more;
        std::string warning; // after the peer
    };
    const Case cases[] = {
        {own,
         {"http://evil.example"},
         R"(refused: it sent more than one origin: "http://127.0.0.1:)" + std::to_string(server->serverPort())
             + R"(", "http://evil.example")"},
        {"http://evil.example\xC2\x9B"
         "2J",
         {},
         R"(refused: origin http://evil.example\u009b2J is not allowed)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.origin);
        log.clear();
        // The client is built by hand because its extra origins must be set before connect() sends
        // the handshake.
        clients.push_back(std::make_unique<WebSocketTestClient>(loop()));
        WebSocketTestClient &client = *clients.back();
        client.extraOrigins = c.more;
        client.connect(server->serverPort(), c.origin);
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client.state() != WebSocketTestClient::Connecting; }));
        EXPECT_EQ(client.httpStatus(), 403u);
        // The warning is spelled out instead of built from the shared format, so the quoting and
        // escaping are compared character by character.
        EXPECT_EQ(log.warnings(),
                  std::vector<std::string>{"WebSocket connection from " + client.localName() + " " + c.warning});
    }
}

TEST_F(WebSocketSessionTest, ConnectionsPastTheLimitAreRefusedWithOneWarning)
{
    OrvWebSocketSettings settings;
    settings.maximumConnections = 2;
    startServer(settings);
    WebSocketTestClient *first = nullptr;
    std::shared_ptr<OrvWebSocketSession> firstSession;
    std::tie(first, firstSession) = connectOpen();
    WebSocketTestClient *second = nullptr;
    std::shared_ptr<OrvWebSocketSession> secondSession;
    std::tie(second, secondSession) = connectOpen();
    // The warning names the address the server listens on, not the refused peer, so one line can
    // stand for many refusals.
    const std::string address = "127.0.0.1:" + std::to_string(server->serverPort());
    // Two connections are refused, yet a single warning is expected below: repeats past the limit
    // must not fill the log.
    for (int i = 0; i < 2; ++i) {
        WebSocketTestClient &refused = connect();
        ASSERT_TRUE(orvProcessEventsUntil([&] { return refused.state() != WebSocketTestClient::Connecting; }));
        EXPECT_NE(refused.state(), WebSocketTestClient::Open); // closed before any answer
    }
    EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::tooManyConnections,
                                                                 address.c_str(), std::size_t(2))});
    EXPECT_TRUE(first->isOpen());
    EXPECT_TRUE(second->isOpen());

    // A connection that ends makes room again.
    first->close();
    // The place is free only when the host has seen the session end, so that is waited for;
    // connecting right after close() could still be refused.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return wasClosed(firstSession); }));
    WebSocketTestClient *third = nullptr;
    std::shared_ptr<OrvWebSocketSession> thirdSession;
    std::tie(third, thirdSession) = connectOpen();
    EXPECT_TRUE(third->isOpen());
}

TEST_F(WebSocketSessionTest, SilentConnectionsPastTheHandshakeLimitGiveWayToANewOne)
{
    OrvWebSocketSettings settings;
    settings.maximumHandshakes = 2;
    startServer(settings);
    const boost::asio::ip::tcp::endpoint host(boost::asio::ip::make_address("127.0.0.1"), server->serverPort());
    // Connected, sending nothing: each holds a handshake.
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> silent;
    // These are plain TCP sockets that send no HTTP request. The blocking connect() is completed
    // by the kernel, so both wait to be accepted until the loop runs.
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::make_unique<boost::asio::ip::tcp::socket>(loop()));
        silent.back()->connect(host);
    }
    // Accepted in the order they connected: the oldest silent one is let go for the client.
    auto [client, session] = connectOpen();
    EXPECT_TRUE(client->isOpen());
    char byte;
    bool ended = false;
    // A pending read is how a socket notices that the other end has closed: it finishes with an
    // error. No data is expected, so success would leave ended false.
    silent[0]->async_read_some(boost::asio::buffer(&byte, 1),
                               [&](boost::system::error_code ec, std::size_t) { ended = bool(ec); });
    EXPECT_TRUE(orvProcessEventsUntil([&] { return ended; })) << "the oldest silent connection was closed";
    const std::string address = "127.0.0.1:" + std::to_string(server->serverPort());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  formatted(OrvWebSocketWarnings::tooManyHandshakes, address.c_str(), std::size_t(2))});
    silent.clear();
}

// Connections of one loop with different idle timeouts are watched apart:
// a silent client of the short one goes, one of the long one stays.
TEST_F(WebSocketSessionTest, IdleTimeoutsOfServersOnOneLoopAreKeptApart)
{
    OrvWebSocketSettings shortIdle;
    // 200 ms against 10 minutes: if both servers' connections shared one timeout, either the
    // patient client would go as well or the silent one would outlast the wait.
    shortIdle.idleTimeout = std::chrono::milliseconds(200);
    startServer(shortIdle);
    OrvWebSocketSettings longIdle;
    longIdle.idleTimeout = std::chrono::minutes(10);
    OrvWebSocketServer patient(loop(), longIdle);
    std::vector<std::shared_ptr<OrvWebSocketSession>> patientSessions;
    bool patientClosed = false;
    // The fixture's handler serves its own server only, so this one has to keep its sessions and
    // record the close itself.
    patient.setSessionHandler([&](std::shared_ptr<OrvWebSocketSession> session) {
        patientSessions.push_back(session);
        session->start({.onMessage = {}, .onClosed = [&] { patientClosed = true; }});
    });
    ASSERT_TRUE(patient.listen());
    WebSocketTestClient patientClient(loop());
    // Neither client reads, so neither answers a ping, and the timeout is the only thing that can
    // make their fates differ.
    patientClient.connect(patient.serverPort(), {}, false);
    WebSocketTestClient &silent = connect({}, false);
    ASSERT_TRUE(orvProcessEventsUntil([&] {
        return silent.isOpen() && patientClient.isOpen() && sessions.size() == 1 && patientSessions.size() == 1;
    }));
    const std::shared_ptr<OrvWebSocketSession> silentSession = sessions.back();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return wasClosed(silentSession); }, std::chrono::seconds(10)));
    EXPECT_EQ(log.warnings().size(), 1u);
    EXPECT_FALSE(patientClosed);
    EXPECT_TRUE(patientSessions.back()->isOpen());
    // The closed handler writes to a local variable, so the session is ended and the handler
    // waited for before the test returns.
    patientSessions.back()->abort();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return patientClosed; }));
}

TEST_F(WebSocketSessionTest, PeerThatGoesSilentIsPingedThenClosed)
{
    OrvWebSocketSettings settings;
    settings.idleTimeout = std::chrono::milliseconds(300);
    startServer(settings);
    WebSocketTestClient *answering = nullptr;
    std::shared_ptr<OrvWebSocketSession> answeringSession;
    std::tie(answering, answeringSession) = connectOpen();
    // A client that reads nothing answers no ping.
    WebSocketTestClient &silent = connect({}, false);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return silent.isOpen() && sessions.size() == 2; }));
    // The answering client was connected first, so the last session belongs to the silent one.
    const std::shared_ptr<OrvWebSocketSession> silentSession = sessions.back();
    const std::string peer = silent.localName();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return wasClosed(silentSession); }, std::chrono::seconds(10)));
    // The warning gives the timeout in milliseconds as a long long, the type the cast provides for
    // the format.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::idleTimeout, peer.c_str(),
                                                                 static_cast<long long>(300))});
    // Neither client sent a message, so only its answers to the pings can have kept this one open
    // past the 300 ms.
    EXPECT_TRUE(answering->isOpen()) << "a client that answers pings stays";
    EXPECT_FALSE(wasClosed(answeringSession));
}
