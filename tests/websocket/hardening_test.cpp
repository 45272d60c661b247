// What a few cheap clients must not be able to do to a host: grow its
// memory without bound, lock others out, or make it drop a client on the
// wrong schedule. Memory is read from the process itself (VmRSS), the
// server and its clients being in it.
#include "tests/websocket/sessionfixture.h"

#include "transports/websocket/orvwebsocketsessionprivate_p.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fstream>

namespace {

using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// The resident set of this process in bytes, from /proc/self/status.
std::size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::size_t(std::stoull(line.substr(6))) * 1024;
    }
    return 0;
}

constexpr std::size_t MiB = 1024 * 1024;

// Masked ping frames of 125 bytes (the largest a control frame may carry), `count` of them.
std::string pings(std::size_t count)
{
    std::string frame = {char(0x89), char(0x80 | 125), 0, 0, 0, 0};
    frame.append(125, 'p'); // a zero mask leaves the payload as it is
    std::string out;
    out.reserve(frame.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += frame;
    return out;
}

class HardeningTest : public WebSocketSessionFixture
{
};

TEST_F(HardeningTest, PingFloodFromClientsThatNeverReadKeepsMemoryBounded)
{
    startServer();
    std::vector<WebSocketTestClient *> flooders;
    for (int i = 0; i < 2; ++i) {
        WebSocketTestClient &client = connect({}, false, 4096);
        flooders.push_back(&client);
    }
    ASSERT_TRUE(orvProcessEventsUntil([&] { return sessions.size() == 2; }));
    const std::string burst = pings(8192); // 1 MiB of pings
    const std::size_t baseline = residentBytes();
    // 64 MiB of pings from each, each burst sent once the one before is written.
    constexpr std::size_t bursts = 64;
    for (std::size_t i = 0; i < bursts; ++i) {
        for (WebSocketTestClient *client : flooders)
            client->sendRaw(burst);
        ASSERT_TRUE(orvProcessEventsUntil(
            [&] {
                return std::all_of(flooders.begin(), flooders.end(),
                                   [&](WebSocketTestClient *c) { return c->rawWritesDone() == i + 1; });
            },
            20s))
            << "burst " << i;
    }
    const std::size_t grown = residentBytes() - std::min(residentBytes(), baseline);
    std::printf("resident: %zu KiB before, %zu KiB after %zu MiB of pings from each of 2 clients\n", baseline / 1024,
                (baseline + grown) / 1024, bursts);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory resident, so only a plain build's figure means anything.
    EXPECT_LT(grown, 8 * MiB) << "pongs piled up for clients that never read them";
#endif
    for (const auto &session : sessions) {
        EXPECT_TRUE(session->isOpen());
        EXPECT_LT(session->pendingOutputBytes(), MiB) << "pongs piled up for a client that never reads them";
    }
}

// Over the server's total, the connections with the most waiting go, each
// with the backlog warning; the others stay.
TEST_F(HardeningTest, TotalPendingOutputClosesTheConnectionsWithTheMostWaiting)
{
    OrvWebSocketSettings settings;
    settings.maximumTotalPendingOutput = 4 * MiB;
    startServer(settings);
    WebSocketTestClient &big = connect({}, false, 4096);
    WebSocketTestClient &small = connect({}, false, 4096);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return big.isOpen() && small.isOpen() && sessions.size() == 2; }));
    const std::shared_ptr<OrvWebSocketSession> bigSession = sessions[0]->peerName().toStdString() == big.localName()
                                                                ? sessions[0]
                                                                : sessions[1];
    const std::shared_ptr<OrvWebSocketSession> smallSession = bigSession == sessions[0] ? sessions[1] : sessions[0];
    const OrvByteArray chunk(objectOfSize(64 * 1024));
    // The big one first holds 3 MiB past what its socket takes.
    for (int i = 0; i < 4096 && bigSession->pendingOutputBytes() < 3 * MiB; ++i) {
        bigSession->sendText(chunk);
        OrvThread::currentThread()->processEvents();
    }
    ASSERT_GE(bigSession->pendingOutputBytes(), 3 * MiB);
    ASSERT_TRUE(log.warnings().empty());
    // Then the small one, until together they pass the total.
    for (int i = 0; i < 4096 && bigSession->isOpen(); ++i) {
        smallSession->sendText(chunk);
        OrvThread::currentThread()->processEvents();
    }
    ASSERT_TRUE(orvProcessEventsUntil([&] { return wasClosed(bigSession); }));
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  formatted(OrvWebSocketWarnings::outputBacklog, big.localName().c_str(), 4 * MiB)});
    EXPECT_TRUE(smallSession->isOpen());
    EXPECT_LT(smallSession->pendingOutputBytes(), 4 * MiB);
}

// A socket from `from` (any 127.x address) that connects and sends nothing.
std::unique_ptr<tcp::socket> silentFrom(const char *from, std::uint16_t port)
{
    auto socket = std::make_unique<tcp::socket>(loop());
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(boost::asio::ip::make_address(from), 0));
    socket->connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    return socket;
}

// What the server sends a socket before it ends the connection, up to a deadline.
std::string readUntilEnd(tcp::socket &socket)
{
    std::string got;
    char chunk[512];
    bool ended = false;
    std::function<void()> next = [&] {
        socket.async_read_some(boost::asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
            got.append(chunk, n);
            if (ec)
                ended = true;
            else
                next();
        });
    };
    next();
    if (!orvProcessEventsUntil([&] { return ended; })) {
        socket.cancel();
        orvProcessEventsUntil([&] { return ended; });
    }
    return got;
}

TEST_F(HardeningTest, OnePeerCannotHoldEveryHandshakeAndIsToldWhyItIsRefused)
{
    OrvWebSocketSettings settings;
    settings.maximumHandshakesPerPeer = 2;
    startServer(settings);
    std::vector<std::unique_ptr<tcp::socket>> held;
    held.push_back(silentFrom("127.0.0.2", server->serverPort()));
    held.push_back(silentFrom("127.0.0.2", server->serverPort()));
    auto refused = silentFrom("127.0.0.2", server->serverPort());
    const std::string answer = readUntilEnd(*refused);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
    // Another peer is not concerned.
    auto [client, session] = connectOpen();
    EXPECT_TRUE(client->isOpen());
    const std::string address = "127.0.0.1:" + std::to_string(server->serverPort());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::tooManyFromPeer, address.c_str(),
                                                                 std::size_t(2), "127.0.0.2")});
}

TEST_F(HardeningTest, ConnectionsPastTheLimitAreAnswered503NotReset)
{
    OrvWebSocketSettings settings;
    settings.maximumConnections = 1;
    startServer(settings);
    auto [client, session] = connectOpen();
    WebSocketTestClient &refused = connect();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return refused.state() != WebSocketTestClient::Connecting; }));
    EXPECT_EQ(refused.state(), WebSocketTestClient::Refused);
    EXPECT_EQ(refused.httpStatus(), 503u);
}

// The schedule of the idle timer, from the silence since the last bytes.
TEST(WebSocketIdle, PingAtHalfTheTimeoutAndDropAtAllOfIt)
{
    using Step = OrvWebSocketIdleStep;
    constexpr std::chrono::milliseconds timeout{60000};
    struct Case
    {
        std::chrono::milliseconds silence;
        bool pinged;
        Step::Action action;
        std::chrono::milliseconds wait;
    } cases[] = {
        {0ms, false, Step::Wait, 30000ms},     {29999ms, false, Step::Wait, 1ms},
        {30000ms, false, Step::Ping, 30000ms}, {45000ms, false, Step::Ping, 15000ms},
        {45000ms, true, Step::Wait, 15000ms},  {60000ms, true, Step::Drop, 0ms},
        {60000ms, false, Step::Drop, 0ms},
    };
    for (const Case &c : cases) {
        const Step step = orvWebSocketIdleStep(c.silence, c.pinged, timeout);
        EXPECT_EQ(step.action, c.action) << c.silence.count();
        if (c.action != Step::Drop) {
            EXPECT_EQ(step.wait, c.wait) << c.silence.count();
        }
    }
}

} // namespace
