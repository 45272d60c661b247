// Arbitrary WebSocket frames from a client over a real socket: whatever
// bytes follow a good handshake, the server answers, warns or closes, never
// crashes, and lets the connection go once the client has gone.
//
// An input is a mode byte, then frame records: a first header byte (taken
// as it is: FIN, RSV bits, opcode), a second (mask bit and length code as
// they are), the extended length the code asks for, then the payload. A
// masked frame gets a fixed key and its payload masked with it, so that the
// server unmasks the fuzzer's own bytes (a text payload can be a real
// message). The mode byte: bit 0 half-closes the client's side after
// writing, bit 1 sends the bytes after it raw instead of as records. A
// ping ends every input.
#include "channel/orvparlon.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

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
        for (std::size_t k = 0; k < payload; ++k)
            out.push_back(char(masked ? data[i + k] ^ maskKey[k & 3] : data[i + k]));
        i += payload;
    }
    return out;
}

} // namespace

ORV_REFLECT(FrameTarget)
    .signal<&FrameTarget::changed>("changed", {"value"})
    .slot<&FrameTarget::add>("add", {"a", "b"});

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    static Fixture &fixture = [&]() -> Fixture & {
        orvInstallMessageHandler([](OrvMsgType, const OrvMessageLogContext &, const OrvString &) {});
        return *new Fixture; // lives for the whole run
    }();
    if (size == 0)
        return 0;
    namespace asio = boost::asio;
    using asio::ip::tcp;
    const std::uint8_t mode = data[0];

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

    std::string out = (mode & 2) != 0 ? std::string(reinterpret_cast<const char *>(data + 1), size - 1)
                                      : framesOf(data + 1, size - 1);
    // A last ping: its pong tells that the server has handled everything
    // before it (unless the input left a frame unfinished).
    static const std::string sentinelPong = "\x8a\x03" "end";
    out += framesOf(reinterpret_cast<const std::uint8_t *>("\x89\x83" "end"), 5);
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
