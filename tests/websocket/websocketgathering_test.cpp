// Gathered output: many frames leave in one socket write, and nothing of the
// protocol (order, pings, the close handshake, the output limit) notices.
// The layer is checked on its own over a loopback socket pair, then under a
// real session with Beast clients on the other end.
#include "tests/websocket/sessionfixture.h"

#include "transports/websocket/orvgatheringstream_p.h"
#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"
#include "transports/websocket/orvwebsockettext_p.h"

#include "platform/json/orvjson.h"
#include "platform/thread/orvthread.h"

#include <boost/asio/read.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tcp = boost::asio::ip::tcp;
namespace websocket = boost::beast::websocket;
using Gathering = OrvGatheringStream<boost::beast::tcp_stream>;

// A connected loopback pair: the gathering layer on one end, a plain socket
// on the other.
struct SocketPair
{
    // Everything here is synchronous and needs no turn of the loop: connect returns once the
    // listening socket has the connection in its backlog, and accept then takes it from there.
    // Port 0 lets the system choose a free port, which local_endpoint reports.
    SocketPair()
    {
        tcp::acceptor acceptor(loop(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        tcp::socket client(loop());
        client.connect(acceptor.local_endpoint());
        peer.emplace(std::move(client));
        stream.emplace(acceptor.accept());
    }

    // Reads until `size` bytes have arrived at the peer, driving the loop.
    std::string readAtPeer(std::size_t size)
    {
        std::string bytes(size, '\0');
        bool done = false;
        // Completes only when `bytes` is full; what arrives beyond `size` stays in the socket for
        // the next call. A read error leaves `done` false and so shows up as a wait that failed.
        boost::asio::async_read(*peer, boost::asio::buffer(bytes),
                                [&](boost::system::error_code ec, std::size_t) { done = !ec; });
        EXPECT_TRUE(orvProcessEventsUntil([&] { return done; })) << "the peer did not receive " << size << " bytes";
        return bytes;
    }

    // Optional because both are filled in the constructor's body, and so that a test can drop the
    // peer on its own.
    std::optional<tcp::socket> peer;
    std::optional<Gathering> stream;
};

// A buffer does not own its bytes, and the handler keeps a reference to this object, so a Write
// must stay in place until it is acknowledged. The tests size their vectors beforehand so that no
// element moves.
struct Write
{
    std::string bytes;
    bool acknowledged = false;
};

// Starts the write and returns; `acknowledged` is set later from the loop, and only if the full
// length was taken without an error.
void startWrite(Gathering &stream, Write &write)
{
    stream.async_write_some(boost::asio::buffer(write.bytes), [&write](boost::system::error_code ec, std::size_t n) {
        write.acknowledged = !ec && n == write.bytes.size();
    });
}

TEST(GatheringStream, WritesPassStraightThroughUnlessGatheringWasAskedFor)
{
    SocketPair pair;
    std::vector<Write> writes(3);
    // Each write is awaited before the next starts, so without gathering three writes are three
    // socket writes. Each text has 6 bytes, 18 in all.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i].bytes = "plain" + std::to_string(i);
        startWrite(*pair.stream, writes[i]);
        ASSERT_TRUE(orvProcessEventsUntil([&] { return writes[i].acknowledged; }));
    }
    EXPECT_EQ(pair.stream->socketWrites(), 3u);
    EXPECT_EQ(pair.readAtPeer(18), "plain0plain1plain2");
}

TEST(GatheringStream, OneRoundOfWritesLeavesInOneSocketWriteInOrder)
{
    SocketPair pair;
    std::vector<Write> writes(100);
    std::string expected;
    // Asked for once: the request covers all the writes started before the loop turns again.
    pair.stream->deferFlush();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i].bytes = "<" + std::to_string(i) + ">";
        expected += writes[i].bytes;
        startWrite(*pair.stream, writes[i]);
    }
    // The loop has not run since the first write, so nothing can have been flushed yet; readAtPeer
    // below is what turns it.
    EXPECT_EQ(pair.stream->socketWrites(), 0u);
    EXPECT_EQ(pair.readAtPeer(expected.size()), expected);
    EXPECT_EQ(pair.stream->socketWrites(), 1u);
    EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), [](const Write &w) { return w.acknowledged; }));
    // The peer may have the bytes before the sender's own completion has run, so the count is
    // waited for and not checked at once.
    EXPECT_TRUE(orvProcessEventsUntil([&] { return pair.stream->unsentBytes() == 0; }));
}

// Writes `count` pieces one after the other, each when the one before was
// acknowledged, gathering throughout: the way a session's queue goes through
// Beast.
struct WriteChain
{
    // Starts the first write at once, and each handler holds `this`: the chain must not move, and
    // must outlive its writes.
    WriteChain(Gathering &stream, int count, std::function<std::string(int)> piece)
        : stream(stream), count(count), piece(std::move(piece))
    {
        writeNext();
    }

    void writeNext()
    {
        // Overwrites the piece before, which is allowed only because its write has completed.
        // `written` is then the index of the new piece, from 0 to count - 1.
        current = piece(written);
        expected += current;
        // Asked for again before each write, since every piece is started from a later handler
        // than the one before.
        stream.deferFlush();
        stream.async_write_some(boost::asio::buffer(current), [this](boost::system::error_code ec, std::size_t n) {
            // An error or a short write ends the chain: `written` stays below `count`, and done()
            // never becomes true.
            if (ec || n != current.size())
                return;
            if (++written < count)
                writeNext();
        });
    }
    bool done() const { return written == count; }

    Gathering &stream;
    const int count;
    std::function<std::string(int)> piece;
    std::string current;
    // Grows as pieces are started, so it is the complete text only once done() is true.
    std::string expected;
    int written = 0;
};

TEST(GatheringStream, WritesMadeFromHandlersOfTheSameRoundStillGather)
{
    SocketPair pair;
    constexpr int chainLength = 50;
    WriteChain chain(*pair.stream, chainLength, [](int i) { return "[" + std::to_string(i) + "]"; });
    // Both conditions are needed: done() says that the writes were acknowledged, unsentBytes()
    // that the socket has taken what was gathered.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return chain.done() && pair.stream->unsentBytes() == 0; }));
    EXPECT_EQ(pair.readAtPeer(chain.expected.size()), chain.expected);
    // Bounded by the deferrals a steady stream may take, not one per write.
    EXPECT_LE(pair.stream->socketWrites(), std::size_t(chainLength / Gathering::maximumDeferrals + 1));
}

TEST(GatheringStream, BigBatchesAreWrittenWithoutWaitingAndAcknowledgementWaitsWhenBackedUp)
{
    SocketPair pair;
    // Small socket buffers, so that the peer's silence backs the layer up soon.
    pair.stream->next_layer().socket().set_option(boost::asio::socket_base::send_buffer_size(16 * 1024));
    pair.peer->set_option(boost::asio::socket_base::receive_buffer_size(16 * 1024));
    constexpr int chunks = 64; // 1 MiB: far beyond the layer's bound and the socket buffers
    // 64 pieces of 16 KiB, each filled with one letter running from a to z and round again, so
    // that a lost or swapped piece shows in the comparison.
    WriteChain chain(*pair.stream, chunks, [](int i) { return std::string(16 * 1024, char('a' + i % 26)); });
    // Past the flush threshold the batch leaves within the round.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return pair.stream->socketWrites() >= 1; }));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return pair.stream->unsentBytes() >= Gathering::maximumUnsent; }));
    // Gives the loop time to acknowledge more than it should, so that the two checks below do not
    // pass merely because they came early.
    orvProcessEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(chain.done()) << "every write was acknowledged although the peer reads nothing";
    // The chain has one write under way at a time, so the count can pass the bound by one piece of
    // 16 KiB at most.
    EXPECT_LE(pair.stream->unsentBytes(), Gathering::maximumUnsent + 16 * 1024);

    // Reading lets the rest through.
    std::string all;
    // readAtPeer reports a failure but still returns a string of the full size, so without the
    // check for failures the loop would go on through one failed wait after another.
    while (all.size() < std::size_t(chunks) * 16 * 1024 && !::testing::Test::HasFailure())
        all += pair.readAtPeer(16 * 1024);
    EXPECT_TRUE(chain.done());
    EXPECT_EQ(all, chain.expected);
}

// Payloads kept by their owner stand between copied writes in their order,
// in one socket write, and are let go of once written.
TEST(GatheringStream, KeptPayloadsLeaveInOrderAmongCopiedWritesAndAreLetGo)
{
    SocketPair pair;
    // Weak references watch the payloads without keeping them alive; once an iteration ends, only
    // the stream can still hold its payload.
    std::vector<std::weak_ptr<const std::string>> owners;
    // Indexed by the position in `kinds`, which has 8 letters; only the slots 0, 2 and 5 are used.
    std::vector<Write> copied(8);
    std::string expected;
    pair.stream->deferFlush();
    // c: a copied write; k: a kept payload after a header; e: one right after
    // the kept payload before it, with an empty header.
    const std::string kinds = "ckckecke";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == 'c') {
            Write &write = copied[i];
            write.bytes = "<copied " + std::to_string(i) + ">";
            expected += write.bytes;
            startWrite(*pair.stream, write);
            continue;
        }
        // The header is gone at the end of this iteration, before the loop turns, so writeKept has
        // to take its bytes during the call. The payload's bytes stay valid through the owner
        // passed along.
        const std::string header = kinds[i] == 'k' ? "[" + std::to_string(i) + "]" : "";
        auto payload = std::make_shared<const std::string>(std::string(100 + i, char('a' + i)));
        expected += header + *payload;
        owners.push_back(payload);
        boost::system::error_code ec;
        pair.stream->writeKept(boost::asio::buffer(header), payload, boost::asio::buffer(*payload), ec);
        EXPECT_FALSE(ec);
    }
    // Copied texts, headers and kept payloads all count: 3 x 10 bytes, 3 x 3 bytes, and 101 + 103
    // + 104 + 106 + 107 bytes, together 560.
    EXPECT_EQ(pair.stream->unsentBytes(), expected.size());
    EXPECT_EQ(pair.readAtPeer(expected.size()), expected);
    EXPECT_EQ(pair.stream->socketWrites(), 1u);
    // The payloads may be released only when the socket write has completed, which can be after
    // the peer has read them; hence the wait before looking at the owners.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return pair.stream->unsentBytes() == 0; }));
    EXPECT_TRUE(std::all_of(owners.begin(), owners.end(), [](const auto &owner) { return owner.expired(); }));
}

// Once its output is written a connection holds no batch buffer: an idle
// one costs no output memory, however much it sent before.
TEST(GatheringStream, BatchBuffersAreGivenBackOnceWritten)
{
    SocketPair pair;
    std::vector<Write> writes(200);
    std::string expected;
    pair.stream->deferFlush();
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i].bytes = std::string(100, char('a' + i % 26));
        expected += writes[i].bytes;
        startWrite(*pair.stream, writes[i]);
    }
    auto payload = std::make_shared<const std::string>(std::string(1000, 'k'));
    boost::system::error_code ec;
    // The explicit 3 leaves out the literal's terminating zero.
    pair.stream->writeKept(boost::asio::buffer("[k]", 3), payload, boost::asio::buffer(*payload), ec);
    expected += "[k]" + *payload;
    // The lower bound takes in just the copied writes, 200 x 100 bytes; the kept payload stays
    // with its owner.
    EXPECT_GE(pair.stream->heldCapacity(), writes.size() * 100);
    EXPECT_EQ(pair.readAtPeer(expected.size()), expected);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return pair.stream->unsentBytes() == 0; }));
    EXPECT_EQ(pair.stream->heldCapacity(), 0u);
}

TEST(GatheringStream, WritesAfterAFailedSocketWriteFail)
{
    SocketPair pair;
    pair.peer.reset();
    // With its own socket closed, the layer's next socket write must fail, whatever the system
    // would still accept for a peer that has gone.
    pair.stream->next_layer().socket().close();
    Write first{"lost"};
    pair.stream->deferFlush();
    startWrite(*pair.stream, first);
    bool secondFailed = false;
    // Nothing can be sent, so reaching zero here means that the failed batch was dropped. Only
    // then is the second write started, which has to report the error to its caller.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return pair.stream->unsentBytes() == 0; }));
    pair.stream->deferFlush();
    pair.stream->async_write_some(boost::asio::buffer(first.bytes),
                                  [&](boost::system::error_code ec, std::size_t) { secondFailed = bool(ec); });
    EXPECT_TRUE(orvProcessEventsUntil([&] { return secondFailed; }));
}

// ---------------------------------------------------------------------------
// Under a session

class GatheredSessionTest : public WebSocketSessionFixture
{
protected:
    void SetUp() override { startServer(); }
    void TearDown() override
    {
        // The base class goes first, so that a warning logged while it shuts down is caught as
        // well.
        WebSocketSessionFixture::TearDown();
        EXPECT_TRUE(log.warnings().empty());
    }

    // On {"burst":N,"size":S}: N numbered messages of about S bytes, all
    // queued in this one handler.
    void onMessage(OrvWebSocketSession *session, const OrvJsonObject &message) override
    {
        // Replaces the echo of the fixture: the client's text is a request, and only the numbered
        // messages come back.
        const int burst = message["burst"].toInt();
        const std::string pad(std::size_t(message["size"].toInt()), 'p');
        for (int i = 0; i < burst; ++i)
            session->sendMessage(OrvJsonObject{{"seq", i}, {"pad", pad}});
        // Called while the burst is still queued, so the close has to wait behind all of its
        // messages.
        if (message["thenClose"].toBool())
            session->close();
    }

    static void expectBurst(const std::vector<std::string> &texts, int burst, std::size_t size)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The count is
        // checked first, so that the indexing below stays in range.
        ASSERT_EQ(int(texts.size()), burst);
        const std::string pad(size, 'p');
        // The text is compared byte for byte, with "pad" before "seq" although onMessage names
        // them the other way round: the keys are written in sorted order. For size 2 the first
        // text is {"pad":"pp","seq":0}.
        for (int i = 0; i < burst; ++i)
            ASSERT_EQ(texts[std::size_t(i)], R"({"pad":")" + pad + R"(","seq":)" + std::to_string(i) + "}");
    }
};

TEST_F(GatheredSessionTest, BurstsArriveWholeAndInOrderAtEverySize)
{
    struct Case
    {
        const char *label;
        int burst;
        int size;
    };
    // The sizes step through the layer's ways of writing: from a single small frame, over 200 x
    // 1000 bytes and 100 x 20 KiB, about 2 MB, to one message that is too large on its own.
    const Case cases[] = {
        {"one small message", 1, 10},
        {"many small messages", 500, 40},
        {"past the flush threshold", 200, 1000},
        {"past the layer's bound", 100, 20 * 1024},
        {"one message larger than the bound", 1, 600 * 1024},
    };
    WebSocketTestClient *client = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(client, session) = connectOpen();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share one connection, so each looks only at the texts that came after this
        // count.
        const std::size_t before = client->texts().size();
        client->sendText(R"({"burst":)" + std::to_string(c.burst) + R"(,"size":)" + std::to_string(c.size) + "}");
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client->texts().size() == before + std::size_t(c.burst); },
                                          std::chrono::seconds(20)));
        expectBurst({client->texts().begin() + std::ptrdiff_t(before), client->texts().end()}, c.burst,
                    std::size_t(c.size));
    }
    EXPECT_TRUE(orvProcessEventsUntil([&] { return session->pendingOutputBytes() == 0; }));
    EXPECT_TRUE(client->isOpen());
}

TEST_F(GatheredSessionTest, CloseAfterABurstSendsTheWholeBurstThenTheCloseFrame)
{
    for (const int size : {10, 20 * 1024}) {
        SCOPED_TRACE(size);
        WebSocketTestClient *client = nullptr;
        std::shared_ptr<OrvWebSocketSession> session;
        std::tie(client, session) = connectOpen();
        client->sendText(R"({"burst":100,"thenClose":true,"size":)" + std::to_string(size) + "}");
        // Comparing the two counts lets the same condition serve both rounds, each of which opens
        // a session of its own.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client->isClosed() && closed.size() == sessions.size(); },
                                          std::chrono::seconds(20)));
        EXPECT_EQ(client->closeCode(), 1000);
        expectBurst(client->texts(), 100, std::size_t(size));
    }
}

// A client that pings while the host writes bursts, and then closes while a
// burst is still being gathered.
class PingingClient
{
public:
    // Connects on the loop; see `open`.
    ~PingingClient() { *m_alive = false; }
    // Pending handlers hold `this`, so a copy could not take them over.
    PingingClient(const PingingClient &) = delete;
    PingingClient &operator=(const PingingClient &) = delete;

    explicit PingingClient(std::uint16_t port) : m_ws(loop())
    {
        // Beast calls this only while a read is in progress, so pongs are seen because read()
        // always has the next one pending.
        m_ws.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                pongs.emplace_back(payload.data(), payload.size());
        });
        m_ws.next_layer().async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                                        [this, port, alive = m_alive](boost::system::error_code ec) {
                                            // The handler's own share of the flag is looked at
                                            // before any member is touched, since the client may
                                            // be gone by now. The same holds for the handlers
                                            // below.
                                            if (ec || !*alive)
                                                return;
                                            m_ws.async_handshake("127.0.0.1:" + std::to_string(port), "/",
                                                                 [this, alive](boost::system::error_code e) {
                                                                     if (!*alive)
                                                                         return;
                                                                     // Reading starts only after a successful handshake;
                                                                     // after a failed one `open` stays false and the
                                                                     // waiting test times out.
                                                                     open = !e;
                                                                     if (open)
                                                                         read();
                                                                 });
                                        });
    }

    void writeThen(std::string text, std::function<void()> next)
    {
        // async_write does not copy the text, so it is kept in a member until the write is done.
        // That allows one write at a time: start the next from `next`.
        m_out = std::move(text);
        m_ws.async_write(boost::asio::buffer(m_out),
                         [next = std::move(next), alive = m_alive](boost::system::error_code ec, std::size_t) {
                             if (!ec && *alive && next)
                                 next();
                         });
    }
    void ping(std::string payload, std::function<void()> next)
    {
        // Holds at most 125 bytes, the limit for control frames.
        m_ping = websocket::ping_data(payload.c_str());
        // `next` runs when the ping has been written, not when its pong has arrived.
        m_ws.async_ping(m_ping, [next = std::move(next), alive = m_alive](boost::system::error_code ec) {
            if (!ec && *alive && next)
                next();
        });
    }
    void close()
    {
        // Sends the close frame and completes when the server's close has come back, so
        // `closeDone` without an error means a finished handshake.
        m_ws.async_close(websocket::close_code::normal, [this, alive = m_alive](boost::system::error_code ec) {
            if (!*alive)
                return;
            closeError = ec;
            closeDone = true;
        });
    }

    std::vector<std::string> texts;
    std::vector<std::string> pongs;
    bool open = false;
    boost::system::error_code readError;
    boost::system::error_code closeError;
    bool readDone = false;
    bool closeDone = false;

private:
    void read()
    {
        m_ws.async_read(m_buffer, [this, alive = m_alive](boost::system::error_code ec, std::size_t) {
            if (!*alive)
                return;
            // Any error ends the chain of reads, an orderly close included, so `readDone` means
            // that no more texts or pongs will come.
            if (ec) {
                readError = ec;
                readDone = true;
                return;
            }
            texts.push_back(boost::beast::buffers_to_string(m_buffer.data()));
            // A read appends to the buffer; without this the next text would begin with the one
            // before.
            m_buffer.clear();
            read();
        });
    }

    // Handlers still pending when the client goes find this false.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    websocket::stream<tcp::socket> m_ws;
    boost::beast::flat_buffer m_buffer;
    websocket::ping_data m_ping;
    std::string m_out;
};

TEST_F(GatheredSessionTest, PingsAreAnsweredInOrderBetweenGatheredFrames)
{
    PingingClient client(server->serverPort());
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.open && sessions.size() == 1; }));
    // burst, ping, burst, ping: each pong arrives, and no frame is torn.
    int step = 0;
    // Each step starts when the one before has been written, not when its answer has come, so a
    // ping can reach the host while the burst is still going out. `step` becomes 1 once the second
    // ping is written.
    client.writeThen(R"({"burst":200,"size":100})", [&] {
        client.ping("one", [&] {
            client.writeThen(R"({"burst":200,"size":100})", [&] { client.ping("two", [&] { step = 1; }); });
        });
    });
    ASSERT_TRUE(
        orvProcessEventsUntil([&] { return step == 1 && client.pongs.size() == 2 && client.texts.size() == 400; }));
    EXPECT_EQ(client.pongs, (std::vector<std::string>{"one", "two"}));
    // Both bursts count from 0, so the 400 texts are checked as two halves.
    expectBurst({client.texts.begin(), client.texts.begin() + 200}, 200, 100);
    expectBurst({client.texts.begin() + 200, client.texts.end()}, 200, 100);
    // Still reading without an error, so no frame was malformed and the connection is still open.
    EXPECT_FALSE(client.readDone);
}

TEST_F(GatheredSessionTest, ClientCloseDuringAGatheredBurstEndsCleanlyOnBothSides)
{
    PingingClient client(server->serverPort());
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.open && sessions.size() == 1; }));
    // The request and the close frame arrive together: the host's answer to
    // the close goes out behind part of the burst.
    client.writeThen(R"({"burst":300,"size":2000})", [&] { client.close(); });
    // The number of texts is not checked, because the answer to the close may leave before the
    // rest of the burst. What counts is that both sides see the connection end.
    ASSERT_TRUE(
        orvProcessEventsUntil([&] { return client.closeDone && closed.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_FALSE(client.closeError) << client.closeError.message();
    EXPECT_EQ(closed.size(), 1u);
}

// ---------------------------------------------------------------------------
// One text per message object

TEST(WebSocketMessageText, TheSameSharedObjectIsWrittenOnceAndEqualTextsStayIdentical)
{
    const OrvJsonObject message{{"type", 1}, {"object", "calc"}, {"signal", 5}, {"args", OrvJsonArray{1, "two"}}};
    // The reference text, written straight from the document and not through the function under
    // test.
    const std::string compact = OrvJsonDocument(message).toJson(OrvJsonDocument::Compact).toStdString();

    const OrvWebSocketText first = orvWebSocketMessageText(message);
    const OrvJsonObject copy = message; // shares the object's data
    const OrvWebSocketText again = orvWebSocketMessageText(copy);
    // The same pointer, not merely equal text: the second call reused the first one's result.
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(first->toStdString(), compact);

    // An equal object of its own, and a changed copy: written anew, each right.
    const OrvJsonObject equal{{"type", 1}, {"object", "calc"}, {"signal", 5}, {"args", OrvJsonArray{1, "two"}}};
    const OrvWebSocketText ofEqual = orvWebSocketMessageText(equal);
    // `first` is still held, so its address cannot have been used again, and different pointers do
    // prove two separate texts.
    EXPECT_NE(ofEqual.get(), first.get());
    EXPECT_EQ(ofEqual->toStdString(), compact);
    OrvJsonObject changed = message;
    // The key exists, so 5 becomes 6, in the copy alone. The text kept for the original must not
    // be returned for this object, although the two shared their data until now.
    changed.insert(OrvString("signal"), 6);
    EXPECT_EQ(orvWebSocketMessageText(changed)->toStdString(),
              OrvJsonDocument(changed).toJson(OrvJsonDocument::Compact).toStdString());
    // The original again, after other objects were written in between: its text must be unaffected
    // by the changed copy.
    EXPECT_EQ(orvWebSocketMessageText(message)->toStdString(), compact);
    EXPECT_EQ(orvWebSocketMessageText(OrvJsonObject())->toStdString(), "{}");
}

} // namespace
