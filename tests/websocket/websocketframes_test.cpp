// The session's frame reader against hand-made frames from a real socket:
// many frames in one read, one frame over many reads, fragments with control
// frames between them, the size limit over fragments, the close echo, and
// every protocol violation failing the connection with 1002.
#include "tests/websocket/sessionfixture.h"

#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/json/orvjson.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// First byte of a frame: FIN, then the opcode.
constexpr std::uint8_t fin = 0x80;
// Zero, so `fin | continuation` is plain 0x80, and a middle fragment starts with 0x00.
constexpr std::uint8_t continuation = 0x0;
constexpr std::uint8_t text = 0x1;
constexpr std::uint8_t closeFrame = 0x8;
constexpr std::uint8_t ping = 0x9;

// One frame as a client writes it: masked unless told otherwise.
std::string frame(std::uint8_t first, std::string_view payload, bool masked = true)
{
    // The first byte goes out as given, without a check, so that tests can also build reserved
    // bits, unknown opcodes and fragmented control frames.
    std::string out(1, char(first));
    const std::uint8_t mask = masked ? 0x80 : 0;
    const std::size_t n = payload.size();
    // The length takes the shortest form: up to 125 in the second byte itself, up to 65535 in two
    // bytes behind the marker 126, beyond that in eight bytes behind 127. A masked payload of 126
    // bytes gives 0xfe 0x00 0x7e.
    if (n < 126) {
        out += char(mask | n);
    } else if (n <= 0xffff) {
        out += char(mask | 126);
        out += char(n >> 8);
        out += char(n & 0xff);
    } else {
        out += char(mask | 127);
        // Most significant byte first: i = 0 shifts by 56, i = 7 by 0. The cast keeps the large
        // shifts defined where size_t has 32 bits.
        for (int i = 0; i < 8; ++i)
            out += char((std::uint64_t(n) >> (56 - 8 * i)) & 0xff);
    }
    if (!masked)
        return out + std::string(payload);
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    out.append(reinterpret_cast<const char *>(key), 4);
    // The key index counts from the start of this payload, so each fragment of a message begins
    // again at key[0].
    for (std::size_t i = 0; i < n; ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

// A server whose sessions echo every message.
class WebSocketFramesTest : public WebSocketSessionFixture
{
};

TEST_F(WebSocketFramesTest, FramesArriveWholeHowEverTheReadsCutThem)
{
    startServer();
    WebSocketTestClient *client = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(client, session) = connectOpen();
    ASSERT_TRUE(session);

    // Three messages in one write, so in one read.
    client->sendRaw(frame(fin | text, R"({"n":1})") + frame(fin | text, R"({"n":2})")
                    + frame(fin | text, R"({"n":3})"));
    // One message written a few bytes at a time, the loop turning between
    // the writes: the header and the payload each cut.
    const std::string cut = frame(fin | text, R"({"n":4})");
    // The frame has 13 bytes: 2 of header, 4 of key, 7 of payload. The cuts give the first byte
    // alone, then the length and half the key, then the rest of the key with 3 payload bytes, then
    // the last 4; substr clamps the 100.
    for (const auto &[begin, size] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 3}, {4, 5}, {9, 100}}) {
        // Taken before the write starts, so that the wait below ends on this piece and not on an
        // earlier one.
        const std::size_t before = client->rawWritesDone();
        client->sendRaw(cut.substr(begin, size));
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client->rawWritesDone() > before; }));
    }
    // Larger than one read of the session, once whole and once in fragments
    // with a ping and a pong between them.
    const std::string large = objectOfSize(200 * 1024, 'y');
    client->sendRaw(frame(fin | text, large));
    client->sendRaw(frame(text, large.substr(0, 70000)) + frame(fin | ping, "between")
                    + frame(continuation, large.substr(70000, 70000)) + frame(fin | 0xA, "unasked")
                    + frame(fin | continuation, large.substr(140000)));
    // A fragment of nothing, and a last one of nothing, are fragments too.
    client->sendRaw(frame(text, "") + frame(continuation, R"({"n")") + frame(continuation, "")
                    + frame(fin | continuation, R"(:5})"));

    // Seven echoes: three from the joined write, one from the cut frame, two of the large object
    // and one from the message with empty fragments.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client->texts().size() == 7; }));
    const std::vector<std::string> expected = {R"({"n":1})", R"({"n":2})", R"({"n":3})", R"({"n":4})",
                                               large,        large,        R"({"n":5})"};
    EXPECT_EQ(client->texts(), expected);
    // Only the ping is answered, with its own payload; the unasked pong must bring no reply and
    // must not disturb the message around it.
    EXPECT_EQ(client->pongs(), std::vector<std::string>{"between"});
    EXPECT_TRUE(log.warnings().empty());
    EXPECT_TRUE(client->isOpen());
}

// The host's resident memory, in bytes.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    // The first field is the total program size and is read only to get past it; the second is the
    // resident set, counted in pages.
    statm >> pages >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// Many peers announce frames as large as the limit allows and send a little
// of each: the host holds what they sent, not what they announced (500 x 4 MiB
// would be 2 GB).
TEST_F(WebSocketFramesTest, AnnouncedFramesDoNotHoldMemoryBeforeTheirBytesArrive)
{
    // Both ends of each connection live in this process, so a peer costs two descriptors; with 100
    // for everything else the test needs 1100.
    constexpr int peers = 500;
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // Only the soft limit is raised, and never beyond the hard one. If the hard limit is below
    // 1100 the test is skipped, not failed.
    if (files.rlim_cur < 2 * peers + 100 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * peers + 100);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < 2 * peers + 100)
        GTEST_SKIP() << "the open-file limit is below " << 2 * peers + 100;
    OrvWebSocketSettings settings;
    // Room for the 500 peers and the later probe. The handshake limit has to be as high, because
    // the peers are connected without waiting for each one's session.
    settings.maximumConnections = peers + 10;
    settings.maximumHandshakes = peers + 10;
    startServer(settings);
    std::vector<WebSocketTestClient *> peersOpen;
    for (int i = 0; i < peers; ++i)
        peersOpen.push_back(&connect());
    ASSERT_TRUE(orvProcessEventsUntil([&] { return sessions.size() == std::size_t(peers); }, std::chrono::seconds(60)))
        << sessions.size() << " of " << peers << " connections open";

    // Built before the first measurement, so that this one large string is part of the baseline
    // and does not count as growth.
    const std::string announced = frame(fin | text, std::string(settings.maximumIncomingMessageSize, 'x'));
    const std::size_t before = residentBytes();
    // The 1000 bytes hold the whole header and the start of the payload. All peers together send
    // 500000 bytes, and no message is ever completed.
    for (WebSocketTestClient *peer : peersOpen)
        peer->sendRaw(announced.substr(0, 1000));
    ASSERT_TRUE(orvProcessEventsUntil(
        [&] {
            return std::all_of(peersOpen.begin(), peersOpen.end(), [](auto *p) { return p->rawWritesDone() == 1; });
        },
        std::chrono::seconds(60)));
    // The server reads on the same loop: one more peer's whole message,
    // echoed, comes after the reads of what was written before it.
    WebSocketTestClient *probe = nullptr;
    std::shared_ptr<OrvWebSocketSession> session;
    std::tie(probe, session) = connectOpen();
    ASSERT_TRUE(session);
    probe->sendText(R"({"probe":1})");
    ASSERT_TRUE(orvProcessEventsUntil([&] { return probe->texts().size() == 1; }, std::chrono::seconds(60)));
    // Memory may also have shrunk; the comparison keeps the unsigned subtraction from wrapping
    // around. The bound of 64 MiB leaves about 134 kB for each of the 500 connections, both ends
    // included.
    const std::size_t grown = residentBytes() > before ? residentBytes() - before : 0;
    EXPECT_LT(grown, std::size_t(64) << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
    for (const auto &open : sessions)
        EXPECT_TRUE(open->isOpen());
}

TEST_F(WebSocketFramesTest, SizeLimitCountsEveryFragmentOfAMessage)
{
    OrvWebSocketSettings settings;
    settings.maximumIncomingMessageSize = 100;
    startServer(settings);

    WebSocketTestClient *atLimit = nullptr;
    std::shared_ptr<OrvWebSocketSession> atLimitSession;
    std::tie(atLimit, atLimitSession) = connectOpen();
    const std::string exact = objectOfSize(100);
    // Fragments of 40, 40 and 20 bytes: exactly the limit, which is still allowed.
    atLimit->sendRaw(frame(text, exact.substr(0, 40)) + frame(continuation, exact.substr(40, 40))
                     + frame(fin | continuation, exact.substr(80)));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return atLimit->texts().size() == 1; }));
    EXPECT_EQ(atLimit->texts()[0], exact);

    WebSocketTestClient *overLimit = nullptr;
    std::shared_ptr<OrvWebSocketSession> overLimitSession;
    std::tie(overLimit, overLimitSession) = connectOpen();
    // Read while the connection is open, since the expected warning below names this peer after it
    // has closed.
    const std::string peer = overLimit->localName();
    // Fragments of 40, 40 and 21 bytes: each is far below the limit, and only their sum of 101
    // breaks it.
    const std::string over = objectOfSize(101);
    overLimit->sendRaw(frame(text, over.substr(0, 40)) + frame(continuation, over.substr(40, 40))
                       + frame(fin | continuation, over.substr(80)));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return overLimit->isClosed() && wasClosed(overLimitSession); }));
    EXPECT_EQ(overLimit->closeCode(), 1009);
    // The one message is that of the other client; nothing of the oversized one was delivered.
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{formatted(OrvWebSocketWarnings::messageTooBig, peer.c_str(), std::size_t(100))});
    EXPECT_TRUE(atLimit->isOpen());
}

TEST_F(WebSocketFramesTest, ClientCloseIsAnsweredWithItsCode)
{
    struct Case
    {
        const char *label;
        std::string payload;
        std::uint16_t answered;
    };
    // The code is the first two payload bytes, high byte first: 0x03e9 is 1001 and 0x0fa0 is 4000.
    // Anything after it is the reason. A close without a code is answered with 1000.
    const Case cases[] = {
        {"no code", "", 1000},
        {"going away", std::string("\x03\xe9", 2), 1001},
        {"an application's code and a reason", std::string("\x0f\xa0", 2) + "bye", 4000},
    };
    startServer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        WebSocketTestClient *client = nullptr;
        std::shared_ptr<OrvWebSocketSession> session;
        std::tie(client, session) = connectOpen();
        ASSERT_TRUE(session);
        // Message and close arrive together, so the echo has to leave before the answer to the
        // close, or the client would miss it.
        client->sendRaw(frame(fin | text, R"({"before":1})") + frame(fin | closeFrame, c.payload));
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client->isClosed() && wasClosed(session); }));
        EXPECT_EQ(client->closeCode(), c.answered);
        EXPECT_EQ(client->texts(), std::vector<std::string>{R"({"before":1})"});
    }
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WebSocketFramesTest, ProtocolViolationsCloseWith1002AndDeliverNothing)
{
    struct Case
    {
        const char *label;
        std::string bytes;
    };
    // Each entry breaks one rule. Among the closes, a payload must be empty or hold at least the
    // two-byte code; 0x03ed is 1005, which may not be sent in a frame; and 0x03e8 is a valid 1000
    // whose reason, 0xff, is not UTF-8.
    const Case cases[] = {
        {"an unmasked frame", frame(fin | text, "{}", false)},
        {"a reserved bit", frame(fin | 0x40 | text, "{}")},
        {"an unknown data opcode", frame(fin | 0x3, "{}")},
        {"an unknown control opcode", frame(fin | 0xB, "")},
        {"a continuation of nothing", frame(fin | continuation, "{}")},
        {"a new message inside a fragmented one", frame(text, "{") + frame(fin | text, "{}")},
        {"a fragmented ping", frame(ping, "")},
        {"a ping over 125 bytes", frame(fin | ping, std::string(126, 'p'))},
        {"a close of one byte", frame(fin | closeFrame, "\x03")},
        {"a close with a reserved code", frame(fin | closeFrame, "\x03\xed")},
        {"a close whose reason is not UTF-8", frame(fin | closeFrame, "\x03\xe8\xff")},
        {"a length above 63 bits", "\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00" + std::string(4, '\0')},
    };
    startServer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        WebSocketTestClient *client = nullptr;
        std::shared_ptr<OrvWebSocketSession> session;
        std::tie(client, session) = connectOpen();
        ASSERT_TRUE(session);
        // `received` grows over all cases, so each one compares with the count at its own start.
        const std::size_t before = received.size();
        // A valid message follows each violation; it would be delivered and echoed if the session
        // read on after the error.
        client->sendRaw(c.bytes + frame(fin | text, R"({"after":1})"));
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client->isClosed() && wasClosed(session); }));
        EXPECT_EQ(client->closeCode(), 1002);
        EXPECT_EQ(received.size(), before);
        EXPECT_TRUE(client->texts().empty());
    }
    // Unlike an oversized message or invalid UTF-8, these failures close the connection without
    // logging a warning.
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WebSocketFramesTest, InvalidUtf8InAnyFragmentClosesWith1007)
{
    startServer();
    // 0xc3 opens a two-byte sequence and needs a byte from 0x80 to 0xbf next. The first case gives
    // it 0x28, the second a quote (0x22) at the start of the next fragment.
    const std::string cases[] = {
        frame(fin | text, "{\"a\":\"\xc3\x28\"}"),
        // A sequence that the fragment boundary cuts must still go on rightly.
        frame(text, "{\"a\":\"\xc3") + frame(fin | continuation, "\"}"),
    };
    for (const std::string &bytes : cases) {
        WebSocketTestClient *client = nullptr;
        std::shared_ptr<OrvWebSocketSession> session;
        std::tie(client, session) = connectOpen();
        ASSERT_TRUE(session);
        const std::string peer = client->localName();
        // The whole list is compared below, so the warning of the case before must be gone.
        log.clear();
        client->sendRaw(bytes);
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client->isClosed() && wasClosed(session); }));
        EXPECT_EQ(client->closeCode(), 1007);
        EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::invalidUtf8, peer.c_str())});
    }
    // The boundary inside a sequence, completed in the next fragment.
    WebSocketTestClient *whole = connectOpen().first;
    // 0xc3 0xa9 is one character split over two fragments: the check has to carry its state across
    // the boundary instead of refusing the first fragment as incomplete.
    whole->sendRaw(frame(text, "{\"a\":\"\xc3") + frame(fin | continuation, "\xa9\"}"));
    ASSERT_TRUE(orvProcessEventsUntil([&] { return whole->texts().size() == 1; }));
    EXPECT_EQ(whole->texts()[0], "{\"a\":\"\xc3\xa9\"}");
}

} // namespace
