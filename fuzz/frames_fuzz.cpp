// Arbitrary WebSocket frames from a client, fed to the frame reader
// directly or sent to the server over a real socket.
//
// Directly, the reader must find the same events however the bytes are
// cut (all at once, or in pieces), hand out only valid UTF-8 as text, and
// close or fail with the codes the session may send. Over a socket, whatever
// bytes follow a good handshake, the server answers, warns or closes, never
// crashes, and lets the connection go once the client has gone.
//
// An input is a mode byte, then frame records: a first header byte (taken
// as it is: FIN, RSV bits, opcode), a second (mask bit and length code as
// they are), the extended length the code asks for, then the payload. A
// masked frame gets a fixed key and its payload masked with it, so that the
// reader unmasks the fuzzer's own bytes (a text payload can be a real
// message). The mode byte: bit 1 takes the bytes after it raw instead of as
// records; bit 2 sends them over a socket, where bit 0 half-closes the
// client's side after writing and a ping ends every input; directly, bits 3
// to 7 give the size of the pieces (1 to 32 bytes).
#include "channel/orvparlon.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "transports/websocket/orvparlonwebsocketserver.h"
#include "transports/websocket/orvwebsocketframes_p.h"

#include "platform/base/orvutf8_p.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class FrameTarget : public OrvObject
{
    ORV_OBJECT(FrameTarget, OrvObject)
public:
    int add(int a, int b) { return int(unsigned(a) + unsigned(b)); }
    void changed(int value) { orvEmit(this, &FrameTarget::changed, value); }
};

struct Fixture
{
    FrameTarget target;
    OrvParlon channel;
    OrvParlonWebSocketServer server{&channel, settings()};

    static OrvWebSocketSettings settings()
    {
        OrvWebSocketSettings s;
        s.maximumIncomingMessageSize = 64 * 1024; // so that declared lengths beyond it are refused
        return s;
    }
    Fixture()
    {
        channel.registerObject("target", &target);
        if (!server.listen(OrvString("127.0.0.1"), 0))
            std::abort();
    }
};

constexpr std::array<unsigned char, 4> maskKey{0x37, 0xfa, 0x21, 0x3d};

// The records of `data` as wire frames.
std::string framesOf(const std::uint8_t *data, std::size_t size)
{
    std::string out;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t first = data[i++];
        const std::uint8_t second = data[i++];
        out.push_back(char(first));
        out.push_back(char(second));
        const std::size_t code = second & 0x7f;
        std::uint64_t declared = code;
        if (code >= 126) {
            declared = 0;
            for (std::size_t n = code == 126 ? 2 : 8; n > 0 && i < size; --n, ++i) {
                out.push_back(char(data[i]));
                declared = declared << 8 | data[i];
            }
        }
        const bool masked = (second & 0x80) != 0;
        if (masked)
            out.append(reinterpret_cast<const char *>(maskKey.data()), maskKey.size());
        const std::size_t payload = std::size_t(std::min<std::uint64_t>(declared, size - i));
        const std::size_t at = out.size();
        out.append(reinterpret_cast<const char *>(data + i), payload);
        if (masked)
            OrvWebSocketFrames::mask(out.data() + at, payload, maskKey.data());
        i += payload;
    }
    return out;
}

using Event = OrvWebSocketFrameReader::Event;

struct Seen
{
    Event::Kind kind;
    std::string payload;
    std::uint16_t closeCode;
    const char *warning;
    bool operator==(const Seen &) const = default;
};

// What the reader finds in `bytes` fed in pieces of `piece` bytes (0: all
// at once), up to its first Close or Fail, checking each event on its own.
std::vector<Seen> readAll(const std::string &bytes, std::size_t piece)
{
    OrvWebSocketFrameReader reader(64 * 1024);
    std::vector<Seen> seen;
    std::size_t fed = 0;
    for (;;) {
        for (Event event = reader.next(); event.kind != Event::NeedMore; event = reader.next()) {
            if (event.kind == Event::Text) {
                const char *p = event.payload.data();
                const char *const end = p + event.payload.size();
                for (int n; p < end; p += n)
                    if ((n = OrvUtf8::wellFormedLength(p, end)) == 0)
                        std::abort(); // text that is not UTF-8 got through
            }
            if (event.kind == Event::Fail && event.closeCode != 1002 && event.closeCode != 1007
                && event.closeCode != 1009)
                std::abort();
            if (event.kind == Event::Close && event.closeCode != 1002
                && !OrvWebSocketFrames::isValidCloseCode(event.closeCode))
                std::abort();
            seen.push_back({event.kind, std::string(event.payload), event.closeCode, event.warning});
            if (event.kind == Event::Close || event.kind == Event::Fail)
                return seen;
        }
        if (fed == bytes.size())
            return seen;
        std::size_t room = 0;
        char *const at = reader.space(room);
        const std::size_t n = std::min({room, bytes.size() - fed, piece == 0 ? bytes.size() : piece});
        if (n == 0)
            std::abort(); // no room to read into
        std::memcpy(at, bytes.data() + fed, n);
        reader.commit(n);
        fed += n;
    }
}

void readDirectly(std::uint8_t mode, const std::string &bytes)
{
    if (readAll(bytes, 0) != readAll(bytes, 1 + (mode >> 3)))
        std::abort(); // the cuts changed what was read
}

} // namespace

ORV_REFLECT(FrameTarget).signal<&FrameTarget::changed>("changed", {"value"}).slot<&FrameTarget::add>("add", {"a", "b"});

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    std::string out = (mode & 2) != 0 ? std::string(reinterpret_cast<const char *>(data + 1), size - 1)
                                      : framesOf(data + 1, size - 1);
    if ((mode & 4) == 0) {
        readDirectly(mode, out);
        return 0;
    }

    static Fixture &fixture = [&]() -> Fixture & {
        orvInstallMessageHandler([](OrvMsgType, const OrvMessageLogContext &, const OrvString &) {});
        return *new Fixture; // lives for the whole run
    }();
    namespace asio = boost::asio;
    using asio::ip::tcp;

    asio::io_context &io = OrvThread::currentThread()->ioContext();
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), fixture.server.serverPort()), ec);
    if (ec)
        std::abort();
    // The handshake first, as a client must wait for its answer.
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    asio::write(socket, asio::buffer(request), ec);
    bool done = false;
    std::string received;
    std::array<char, 16 * 1024> buffer;
    std::function<void()> readMore = [&] {
        socket.async_read_some(asio::buffer(buffer), [&](boost::system::error_code error, std::size_t bytes) {
            if (error) {
                done = true;
                return;
            }
            received.append(buffer.data(), bytes);
            readMore();
        });
    };
    readMore();
    const auto answered = [&] { return done || received.find("\r\n\r\n") != std::string::npos; };
    if (!orvProcessEventsUntil(answered, std::chrono::milliseconds(5000)) || !received.starts_with("HTTP/1.1 101"))
        std::abort();

    // A last ping: its pong tells that the server has handled everything
    // before it (unless the input left a frame unfinished).
    static const std::string sentinelPong = "\x8a\x03"
                                            "end";
    out += framesOf(reinterpret_cast<const std::uint8_t *>("\x89\x83"
                                                           "end"),
                    5);
    asio::write(socket, asio::buffer(out), ec); // inputs are small: the socket's buffer takes them
    if ((mode & 1) != 0)
        socket.shutdown(tcp::socket::shutdown_send, ec);
    orvProcessEventsUntil([&] { return done || received.ends_with(sentinelPong); }, std::chrono::milliseconds(100));
    socket.close(ec);
    orvProcessEventsUntil([&] { return done; }, std::chrono::milliseconds(1000));
    // The connection leaves the server once the client has gone.
    if (!orvProcessEventsUntil([&] { return fixture.server.transports().empty(); }, std::chrono::milliseconds(5000)))
        std::abort();
    return 0;
}
