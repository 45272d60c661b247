#include "transports/websocket/orvwebsocketsession.h"

#include "transports/websocket/orvgatheringstream_p.h"
#include "transports/websocket/orvhttpfiles_p.h"
#include "transports/websocket/orvwebsocketorigin.h"
#include "transports/websocket/orvwebsockettext_p.h"
#include "transports/websocket/orvwebsocketsession_p.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/json/orvjson.h"
#include "platform/base/orvlogging.h"

#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/detail/frame.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// An upgrade request is a few hundred bytes; more is not a WebSocket client.
constexpr std::uint32_t maximumRequestHeaderSize = 8192;
// How long a connection may take to send its upgrade request.
constexpr std::chrono::seconds handshakeTimeout{30};
// A read buffer grown by one big message is given back above this size.
constexpr std::size_t keptReadBufferCapacity = 64 * 1024;
// What one socket read takes at most while no frame needs more: a burst of
// small messages arrives in one read and is handled in one turn of the loop.
constexpr std::size_t inputChunk = 16 * 1024;
// How long a closing connection waits for the client's close frame.
constexpr std::chrono::seconds closeTimeout{30};

// Frame opcodes and the close codes the session sends on its own.
enum Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};
constexpr std::uint16_t protocolError = 1002;
constexpr std::uint16_t invalidPayload = 1007;
constexpr std::uint16_t messageTooBig = 1009;
// Longest frame header: 2 bytes, an 8-byte length and the 4-byte mask.
constexpr std::size_t maximumHeaderSize = 14;

// Clients mask every frame; the key repeats every four bytes.
void unmask(char *data, std::size_t size, const unsigned char key[4])
{
    std::uint32_t key32;
    std::memcpy(&key32, key, 4);
    const std::uint64_t key64 = key32 | (std::uint64_t(key32) << 32);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        word ^= key64;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i)
        data[i] = char(data[i] ^ key[i & 3]);
}

const char serverName[] = "orvparlon";

// Closing a socket whose peer's data is unread makes the kernel reset the
// connection, and a reset loses our close frame on its way (the peer sees
// 1006, not 1009). So a closing connection first stops sending, then reads
// for a while what the peer still sends, then closes.
constexpr std::chrono::milliseconds drainTime{1000};
constexpr std::size_t drainLimit = std::size_t(8) << 20;
constexpr std::size_t drainChunk = 16 * 1024;

std::string_view view(beast::string_view text)
{
    return std::string_view(text.data(), text.size());
}

OrvString endpointName(const tcp::endpoint &endpoint)
{
    const boost::asio::ip::address address = endpoint.address();
    std::string host = address.to_string();
    if (address.is_v6())
        host = "[" + host + "]";
    return OrvString::fromUtf8(host + ":" + std::to_string(endpoint.port()));
}

} // namespace

namespace OrvWebSocketDetail {

// The session's TCP stream: bound to the loop's own executor type (a
// type-erased executor costs a copy per operation), and its WebSocket
// teardown drains.
class DrainingTcpStream : public beast::basic_stream<tcp, boost::asio::io_context::executor_type>
{
public:
    using Base = beast::basic_stream<tcp, boost::asio::io_context::executor_type>;
    using Base::Base;

    // Takes over an accepted socket of the general type.
    static socket_type adopt(boost::asio::io_context &context, tcp::socket socket)
    {
        socket_type adopted(context);
        boost::system::error_code ec;
        const tcp protocol = socket.local_endpoint(ec).protocol();
        const auto handle = socket.release(ec);
        if (!ec)
            adopted.assign(protocol, handle, ec);
        return adopted;
    }
};

struct DrainOperation
{
    DrainingTcpStream &stream;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(drainChunk);
    std::size_t drained = 0;
    bool started = false;

    template<class Self>
    void operator()(Self &self, boost::system::error_code ec = {}, std::size_t bytes = 0)
    {
        if (!started) {
            started = true;
            boost::system::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            stream.expires_after(drainTime);
        } else {
            drained += bytes;
            // End of stream, the time is up, or enough was read.
            if (ec || drained >= drainLimit) {
                boost::system::error_code ignored;
                stream.socket().close(ignored);
                self.complete(boost::system::error_code());
                return;
            }
        }
        stream.async_read_some(boost::asio::buffer(buffer.get(), drainChunk), std::move(self));
    }
};

// Found by argument-dependent lookup in place of Beast's own teardown, which
// closes after reading one chunk.
template<class TeardownHandler>
void async_teardown(beast::role_type, DrainingTcpStream &stream, TeardownHandler &&handler)
{
    boost::asio::async_compose<TeardownHandler, void(boost::system::error_code)>(
        DrainOperation{stream}, handler, stream);
}

} // namespace OrvWebSocketDetail

class OrvWebSocketSessionPrivate
{
public:
    OrvWebSocketSessionPrivate(boost::asio::io_context &context, tcp::socket socket,
                               std::shared_ptr<const OrvWebSocketSettings> sessionSettings)
        : ioContext(context), ownerThread(std::this_thread::get_id()), settings(std::move(sessionSettings))
    {
        boost::system::error_code ec;
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        peerName = ec ? OrvString("(unknown)") : endpointName(remote);
        if (!ec) {
            peerAddress = OrvString::fromUtf8(remote.address().to_string());
            peerPort = remote.port();
        }
        local = socket.local_endpoint(ec);
        ws.emplace(OrvWebSocketDetail::DrainingTcpStream::adopt(context, std::move(socket)));
    }

    bool onOwnerThread() const { return std::this_thread::get_id() == ownerThread; }
    std::shared_ptr<OrvWebSocketSession> self() { return q->shared_from_this(); }
    static std::shared_ptr<OrvWebSocketSession> create(std::unique_ptr<OrvWebSocketSessionPrivate> d)
    {
        return std::shared_ptr<OrvWebSocketSession>(new OrvWebSocketSession(std::move(d)));
    }

    void readRequest();
    void onRequest(boost::system::error_code ec);
    void refuse();
    void answerHttp(bool hasBody);
    void onAccepted(boost::system::error_code ec);

    void start(OrvWebSocketSession::Callbacks newCallbacks);
    void doRead();
    void onRead(boost::system::error_code ec, std::size_t bytes);
    bool handleFrames();
    bool handleFrame(std::uint8_t opcode, bool final, char *payload, std::size_t size);
    void handleClose(const char *payload, std::size_t size);
    void deliver(std::string_view text);
    void fail(std::uint16_t code);

    void armIdleTimer();
    void onIdleTick();

    void send(OrvWebSocketText text);
    void drainOutbox();
    void enqueue(OrvWebSocketText text);
    static constexpr std::size_t maximumFrameHeader = 10;
    static std::size_t frameHeader(std::uint8_t opcode, std::size_t size, unsigned char (&header)[maximumFrameHeader]);
    void writeFrame(std::uint8_t opcode, const void *payload, std::size_t size);

    void requestClose(OrvWebSocketSession::CloseCode code);
    void sendClose(std::uint16_t code);
    void tearDown();
    void doAbort();
    void finish();
    void notifyClosed();

    // Keeps the thread that runs `ioContext` alive until the session's
    // sockets are gone: first member, destroyed last.
    std::shared_ptr<void> ioThreadKeeper;
    OrvWebSocketSession *q = nullptr;
    boost::asio::io_context &ioContext;
    const std::thread::id ownerThread;
    const std::shared_ptr<const OrvWebSocketSettings> settings;
    OrvString peerName;
    OrvString peerAddress; // empty when unknown
    std::uint16_t peerPort = 0;
    tcp::endpoint local;

    // Writes gathered per round of the loop, over a TCP stream that drains
    // when it is torn down.
    using Stream = OrvGatheringStream<OrvWebSocketDetail::DrainingTcpStream>;
    // Beast makes the upgrade; the frames are read and written here, a
    // whole read's worth at a time.
    std::optional<websocket::stream<Stream>> ws;
    beast::flat_buffer readBuffer; // the HTTP request
    std::optional<http::request_parser<http::empty_body>> request;
    std::optional<http::response<http::string_body>> refusal;
    std::optional<http::response<http::string_body>> httpResponse;
    std::function<void(std::shared_ptr<OrvWebSocketSession>)> onOpen;
    OrvWebSocketSession::Callbacks callbacks;

    // Texts sent from other threads: one posted handler takes all that have
    // piled up, so that they share one socket write.
    std::mutex outboxMutex;
    std::vector<OrvWebSocketText> outbox;
    bool drainPosted = false;

    // Received bytes: frames handled up to `inputBegin`, read up to `inputEnd`.
    std::unique_ptr<char[]> input;
    std::size_t inputCapacity = 0;
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
    std::size_t inputNeeded = 0; // bytes the frame at inputBegin takes, once known
    // A message that comes in several frames.
    std::string fragments;
    std::size_t fragmentedSize = 0;
    bool inMessage = false;
    bool messageIsBinary = false;
    websocket::detail::utf8_checker utf8;

    // Keeps an idle client alive with pings and drops a silent one: a tick
    // every half of the idle time, and data received in between counts.
    std::optional<boost::asio::steady_timer> idleTimer;
    bool receivedSinceTick = false;
    bool pinged = false;
    std::optional<boost::asio::steady_timer> closeTimer;

    bool open = false;           // handshake accepted
    bool started = false;        // the owner called start()
    bool closeRequested = false; // no new output; the close frame follows what was written
    bool closeSent = false;      // no frame may follow
    bool closeReceived = false;
    bool tearingDown = false;
    bool finished = false;       // the connection is gone
    // What isOpen() tells, to any thread: open, and neither closing nor closed.
    std::atomic<bool> openForOthers{false};
};

// ---------------------------------------------------------------------------
// Handshake

std::shared_ptr<OrvWebSocketSession>
orvStartWebSocketHandshake(boost::asio::io_context &ioContext, tcp::socket socket,
                           std::shared_ptr<const OrvWebSocketSettings> settings,
                           std::function<void(std::shared_ptr<OrvWebSocketSession>)> onOpen,
                           std::shared_ptr<void> ioThreadKeeper)
{
    auto d = std::make_unique<OrvWebSocketSessionPrivate>(ioContext, std::move(socket), std::move(settings));
    d->ioThreadKeeper = std::move(ioThreadKeeper);
    OrvWebSocketSessionPrivate *dp = d.get();
    std::shared_ptr<OrvWebSocketSession> session = OrvWebSocketSessionPrivate::create(std::move(d));
    dp->onOpen = std::move(onOpen);
    dp->readRequest();
    return session;
}

void OrvWebSocketSessionPrivate::readRequest()
{
    request.emplace();
    request->header_limit(maximumRequestHeaderSize);
    beast::get_lowest_layer(*ws).expires_after(handshakeTimeout);
    http::async_read(ws->next_layer(), readBuffer, *request,
                     [self = self()](boost::system::error_code ec, std::size_t) { self->d->onRequest(ec); });
}

void OrvWebSocketSessionPrivate::onRequest(boost::system::error_code ec)
{
    // A body the parser would not take: the header is there to answer.
    if (ec == http::error::unexpected_body && !finished && request->is_header_done()) {
        answerHttp(true);
        return;
    }
    // A port scanner or a broken client: not worth a warning each.
    if (ec || finished) {
        doAbort();
        return;
    }
    const http::request<http::empty_body> &req = request->get();
    if (!websocket::is_upgrade(req)) {
        answerHttp(false);
        return;
    }
    const auto origin = req.find(http::field::origin);
    if (origin != req.end()) {
        const OrvWebSocketOriginPolicy policy(local.address(), local.port(), settings->allowedOrigins);
        if (req.count(http::field::origin) > 1) {
            std::string origins;
            for (auto [it, end] = req.equal_range(http::field::origin); it != end; ++it)
                origins += (origins.empty() ? "\"" : ", \"") + orvEscapedText(view(it->value()), orvClientInputLimit) + "\"";
            orvWarning(OrvWebSocketWarnings::originsRefused, peerName.toStdString().c_str(),
                       orvEscapedText(origins, 4 * orvClientInputLimit).c_str());
            refuse();
            return;
        }
        if (!policy.allows(view(origin->value()))) {
            orvWarning(OrvWebSocketWarnings::originRefused, peerName.toStdString().c_str(),
                       orvEscapedText(view(origin->value()), orvClientInputLimit).c_str());
            refuse();
            return;
        }
    }

    beast::get_lowest_layer(*ws).expires_never(); // the stream's handshake timeout takes over
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none(); // the session's own timer, see armIdleTimer()
    ws->set_option(timeouts);
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::response_type &response) { response.set(http::field::server, serverName); }));
    ws->async_accept(req, [self = self()](boost::system::error_code ec) { self->d->onAccepted(ec); });
}

void OrvWebSocketSessionPrivate::refuse()
{
    refusal.emplace(http::status::forbidden, request->get().version());
    refusal->set(http::field::server, serverName);
    refusal->set(http::field::content_type, "text/plain");
    refusal->keep_alive(false);
    refusal->body() = "Origin not allowed\n";
    refusal->prepare_payload();
    http::async_write(ws->next_layer(), *refusal, [self = self()](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(*self->d->ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->d->doAbort();
    });
}

// Plain HTTP on the upgrade port; a kept-alive connection goes back to
// reading requests, under the same limits and timeout as before.
void OrvWebSocketSessionPrivate::answerHttp(bool hasBody)
{
    const OrvWebSocketOriginPolicy policy(local.address(), local.port(), settings->allowedOrigins);
    httpResponse.emplace(OrvHttpFiles(settings->http)
                             .respond(request->get(), hasBody,
                                      [&policy](std::string_view origin) { return policy.allows(origin); }));
    beast::get_lowest_layer(*ws).expires_after(handshakeTimeout);
    http::async_write(ws->next_layer(), *httpResponse, [self = self()](boost::system::error_code ec, std::size_t) {
        OrvWebSocketSessionPrivate &d = *self->d;
        const bool keepAlive = !ec && !d.finished && d.httpResponse->keep_alive();
        d.httpResponse.reset();
        if (keepAlive) {
            d.readRequest();
            return;
        }
        boost::system::error_code ignored;
        beast::get_lowest_layer(*d.ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
        d.doAbort();
    });
}

void OrvWebSocketSessionPrivate::onAccepted(boost::system::error_code ec)
{
    if (ec || finished) {
        doAbort();
        return;
    }
    open = true;
    openForOthers = true;
    request.reset();
    // What the client sent right behind its request is its first frames.
    inputCapacity = std::max(inputChunk, readBuffer.size());
    input = std::make_unique<char[]>(inputCapacity);
    const auto early = readBuffer.cdata();
    std::memcpy(input.get(), early.data(), early.size());
    inputEnd = early.size();
    readBuffer = beast::flat_buffer();
    auto handOver = std::move(onOpen);
    onOpen = nullptr;
    if (handOver)
        handOver(self());
}

// ---------------------------------------------------------------------------
// Reading

void OrvWebSocketSessionPrivate::start(OrvWebSocketSession::Callbacks newCallbacks)
{
    if (started)
        return;
    started = true;
    callbacks = std::move(newCallbacks);
    if (finished) {
        boost::asio::post(ioContext, [self = self()] { self->d->notifyClosed(); });
        return;
    }
    armIdleTimer();
    if (handleFrames())
        doRead();
}

void OrvWebSocketSessionPrivate::doRead()
{
    if (finished || tearingDown)
        return;
    // Frames handled: what is left (a partial frame) moves to the front, and
    // a frame larger than the buffer gets room for all of it.
    if (inputBegin == inputEnd) {
        inputBegin = inputEnd = 0;
        if (inputCapacity > keptReadBufferCapacity) {
            inputCapacity = inputChunk;
            input = std::make_unique<char[]>(inputCapacity);
        }
    } else if (inputBegin > 0) {
        std::memmove(input.get(), input.get() + inputBegin, inputEnd - inputBegin);
        inputEnd -= inputBegin;
        inputBegin = 0;
    }
    if (inputNeeded > inputCapacity) {
        auto grown = std::make_unique<char[]>(inputNeeded);
        std::memcpy(grown.get(), input.get(), inputEnd);
        input = std::move(grown);
        inputCapacity = inputNeeded;
    }
    beast::get_lowest_layer(*ws).socket().async_read_some(
        boost::asio::buffer(input.get() + inputEnd, inputCapacity - inputEnd),
        [self = self()](boost::system::error_code ec, std::size_t bytes) { self->d->onRead(ec, bytes); });
}

void OrvWebSocketSessionPrivate::onRead(boost::system::error_code ec, std::size_t bytes)
{
    if (finished)
        return;
    if (ec) {
        // The client went away, or the socket was closed under the read.
        finish();
        return;
    }
    inputEnd += bytes;
    receivedSinceTick = true;
    if (!handleFrames())
        return;
    // The answers leave at once, before the next read: their segment carries
    // the acknowledgement of what the client sent, which the read would
    // otherwise send on its own. The next read waits for the end of this
    // round, so what the client sends meanwhile arrives in one read.
    ws->next_layer().flush();
    boost::asio::post(ioContext, [self = self()] { self->d->doRead(); });
}

// Handles every complete frame in the buffer; false once no more are read.
bool OrvWebSocketSessionPrivate::handleFrames()
{
    while (!finished && !tearingDown) {
        auto *const at = reinterpret_cast<unsigned char *>(input.get() + inputBegin);
        const std::size_t available = inputEnd - inputBegin;
        inputNeeded = 0;
        if (available < 2)
            return true;
        const bool final = (at[0] & 0x80) != 0;
        const std::uint8_t opcode = at[0] & 0x0f;
        const bool masked = (at[1] & 0x80) != 0;
        std::size_t headerSize = 2;
        std::uint64_t size = at[1] & 0x7f;
        if (size == 126)
            headerSize += 2;
        else if (size == 127)
            headerSize += 8;
        if (masked)
            headerSize += 4;
        if (available < headerSize)
            return true;
        if (size == 126) {
            size = (std::uint64_t(at[2]) << 8) | at[3];
        } else if (size == 127) {
            size = 0;
            for (int i = 2; i < 10; ++i)
                size = (size << 8) | at[i];
        }

        // No extension was agreed, a client masks, control frames are short
        // and whole, and a continuation continues something.
        const bool control = (opcode & 0x8) != 0;
        const bool known = opcode == Continuation || opcode == Text || opcode == Binary || opcode == Close
                           || opcode == Ping || opcode == Pong;
        if ((at[0] & 0x70) != 0 || !masked || !known || (control && (!final || size > 125))
            || (opcode == Continuation && !inMessage) || ((opcode == Text || opcode == Binary) && inMessage)
            || (size >> 63) != 0) {
            fail(protocolError);
            return false;
        }
        if (!control) {
            const std::size_t limit = settings->maximumIncomingMessageSize;
            const std::size_t before = opcode == Continuation ? fragmentedSize : 0;
            if (limit > 0 && (size > limit || before > limit - size)) {
                orvWarning(OrvWebSocketWarnings::messageTooBig, peerName.toStdString().c_str(), limit);
                fail(messageTooBig);
                return false;
            }
        }
        if (available - headerSize < size) {
            inputNeeded = headerSize + std::size_t(size);
            return true;
        }
        char *const payload = input.get() + inputBegin + headerSize;
        unmask(payload, std::size_t(size), at + headerSize - 4);
        inputBegin += headerSize + std::size_t(size);
        if (!handleFrame(opcode, final, payload, std::size_t(size)))
            return false;
    }
    return false;
}

// False once the connection fails or closes.
bool OrvWebSocketSessionPrivate::handleFrame(std::uint8_t opcode, bool final, char *payload, std::size_t size)
{
    switch (opcode) {
    case Ping:
        if (!closeSent)
            writeFrame(Pong, payload, size);
        return true;
    case Pong:
        return true;
    case Close:
        handleClose(payload, size);
        return false;
    default:
        break;
    }
    const auto *const bytes = reinterpret_cast<const std::uint8_t *>(payload);
    if (opcode != Continuation) {
        messageIsBinary = opcode == Binary;
        utf8.reset();
        fragmentedSize = 0;
        // The common case: a whole message in one frame, read in place.
        if (final) {
            if (messageIsBinary) {
                orvWarning(OrvWebSocketWarnings::binaryMessage, peerName.toStdString().c_str());
            } else if (!utf8.write(bytes, size) || !utf8.finish()) {
                orvWarning(OrvWebSocketWarnings::invalidUtf8, peerName.toStdString().c_str());
                fail(invalidPayload);
                return false;
            } else {
                deliver(std::string_view(payload, size));
            }
            return !finished && !tearingDown;
        }
        inMessage = true;
    }
    fragmentedSize += size;
    if (!messageIsBinary) {
        if (!utf8.write(bytes, size) || (final && !utf8.finish())) {
            orvWarning(OrvWebSocketWarnings::invalidUtf8, peerName.toStdString().c_str());
            fail(invalidPayload);
            return false;
        }
        fragments.append(payload, size);
    }
    if (!final)
        return true;
    inMessage = false;
    std::string text;
    text.swap(fragments);
    if (messageIsBinary)
        orvWarning(OrvWebSocketWarnings::binaryMessage, peerName.toStdString().c_str());
    else
        deliver(text);
    return !finished && !tearingDown;
}

// The client's close frame: answered with its code (a close without a code
// with 1000), unless the host's close went first; then the connection ends.
void OrvWebSocketSessionPrivate::handleClose(const char *payload, std::size_t size)
{
    closeReceived = true;
    std::uint16_t code = OrvWebSocketSession::NormalClosure;
    if (size == 1) {
        fail(protocolError);
        return;
    }
    if (size >= 2) {
        code = std::uint16_t((std::uint8_t(payload[0]) << 8) | std::uint8_t(payload[1]));
        if (!websocket::detail::is_valid_close_code(code)
            || (size > 2 && !websocket::detail::check_utf8(payload + 2, size - 2))) {
            fail(protocolError);
            return;
        }
    }
    sendClose(code);
    tearDown();
}

// Fails the connection: the close frame with `code`, then the teardown.
void OrvWebSocketSessionPrivate::fail(std::uint16_t code)
{
    sendClose(code);
    tearDown();
}

void OrvWebSocketSessionPrivate::armIdleTimer()
{
    if (settings->idleTimeout.count() <= 0 || finished)
        return;
    if (!idleTimer)
        idleTimer.emplace(ioContext);
    idleTimer->expires_after(settings->idleTimeout / 2);
    idleTimer->async_wait([self = self()](boost::system::error_code ec) {
        if (!ec)
            self->d->onIdleTick();
    });
}

void OrvWebSocketSessionPrivate::onIdleTick()
{
    if (finished || tearingDown)
        return;
    if (receivedSinceTick) {
        receivedSinceTick = false;
        pinged = false;
    } else if (!pinged) {
        pinged = true;
        if (!closeSent)
            writeFrame(Ping, nullptr, 0);
    } else {
        if (open)
            orvWarning(OrvWebSocketWarnings::idleTimeout, peerName.toStdString().c_str(),
                       static_cast<long long>(settings->idleTimeout.count()));
        finish();
        return;
    }
    armIdleTimer();
}

void OrvWebSocketSessionPrivate::deliver(std::string_view text)
{
    OrvJsonParseError error;
    const OrvJsonDocument document = OrvJsonDocument::fromJson(text, &error);
    if (!document.isObject()) {
        if (error.error == OrvJsonParseError::NoError || error.error == OrvJsonParseError::MissingObject)
            orvWarning(OrvWebSocketWarnings::notObject, peerName.toStdString().c_str());
        else
            orvWarning(OrvWebSocketWarnings::notJson, peerName.toStdString().c_str(),
                       error.errorString().toStdString().c_str());
        return;
    }
    // A copy: the callback may detach() the session, which would destroy the
    // function while it runs.
    const auto onMessage = callbacks.onMessage;
    if (onMessage)
        onMessage(document.object());
}

// ---------------------------------------------------------------------------
// Writing

void OrvWebSocketSessionPrivate::enqueue(OrvWebSocketText text)
{
    // Once a close frame is out, no data may follow.
    if (!open || closeRequested || closeSent || finished)
        return;
    Stream &output = ws->next_layer();
    const std::size_t size = std::size_t(text->size());
    const std::size_t waiting = output.unsentPayload();
    if (waiting > 0 && waiting + size > settings->maximumPendingOutput) {
        orvWarning(OrvWebSocketWarnings::outputBacklog, peerName.toStdString().c_str(), settings->maximumPendingOutput);
        doAbort(); // a close frame would wait behind the same stuck output
        return;
    }
    output.countPayload(size);
    // Below this, copying costs less than another piece of the socket write.
    constexpr std::size_t referredFrom = 16 * 1024;
    if (size < referredFrom) {
        writeFrame(Text, text->constData(), size);
        return;
    }
    // Referred to, not copied: a large text (an init's answer, or one
    // message for many connections) is not held once more per connection.
    unsigned char header[maximumFrameHeader];
    const std::size_t headerSize = frameHeader(Text, size, header);
    const void *payload = text->constData();
    boost::system::error_code ec;
    output.writeKept(boost::asio::buffer(header, headerSize), std::move(text), boost::asio::buffer(payload, size), ec);
    if (ec)
        doAbort();
}

// A final frame's header, unmasked as a server's frames are; returns its size.
std::size_t OrvWebSocketSessionPrivate::frameHeader(std::uint8_t opcode, std::size_t size,
                                                    unsigned char (&header)[maximumFrameHeader])
{
    header[0] = std::uint8_t(0x80 | opcode);
    if (size < 126) {
        header[1] = std::uint8_t(size);
        return 2;
    }
    if (size <= 0xffff) {
        header[1] = 126;
        header[2] = std::uint8_t(size >> 8);
        header[3] = std::uint8_t(size);
        return 4;
    }
    header[1] = 127;
    for (int i = 0; i < 8; ++i)
        header[2 + i] = std::uint8_t(std::uint64_t(size) >> (56 - 8 * i));
    return 10;
}

// The frame joins this round's batch, which leaves in one socket write;
// writing it never blocks.
void OrvWebSocketSessionPrivate::writeFrame(std::uint8_t opcode, const void *payload, std::size_t size)
{
    unsigned char header[maximumFrameHeader];
    const std::size_t headerSize = frameHeader(opcode, size, header);
    const std::array<boost::asio::const_buffer, 2> frame{boost::asio::buffer(header, headerSize),
                                                         boost::asio::buffer(payload, size)};
    boost::system::error_code ec;
    ws->next_layer().write_some(frame, ec);
    if (ec)
        doAbort();
}

void OrvWebSocketSessionPrivate::send(OrvWebSocketText text)
{
    if (onOwnerThread()) {
        enqueue(std::move(text));
        return;
    }
    {
        const std::lock_guard lock(outboxMutex);
        outbox.push_back(std::move(text));
        if (std::exchange(drainPosted, true))
            return;
    }
    boost::asio::post(ioContext, [self = self()] { self->d->drainOutbox(); });
}

void OrvWebSocketSessionPrivate::drainOutbox()
{
    std::vector<OrvWebSocketText> texts;
    {
        const std::lock_guard lock(outboxMutex);
        texts.swap(outbox);
        drainPosted = false;
    }
    for (OrvWebSocketText &text : texts)
        enqueue(std::move(text));
}

// ---------------------------------------------------------------------------
// Closing

void OrvWebSocketSessionPrivate::requestClose(OrvWebSocketSession::CloseCode code)
{
    if (finished || closeRequested)
        return;
    closeRequested = true;
    openForOthers = false;
    if (!open)
        doAbort(); // still in the handshake: nothing to close cleanly
    else
        sendClose(code); // the client's close frame, read as usual, ends it
}

void OrvWebSocketSessionPrivate::sendClose(std::uint16_t code)
{
    if (closeSent || finished)
        return;
    closeSent = true;
    closeRequested = true;
    openForOthers = false;
    const unsigned char payload[2] = {std::uint8_t(code >> 8), std::uint8_t(code)};
    writeFrame(Close, payload, sizeof payload);
    if (!closeReceived && !finished) {
        // A client that never answers is not waited for forever.
        closeTimer.emplace(ioContext);
        closeTimer->expires_after(closeTimeout);
        closeTimer->async_wait([self = self()](boost::system::error_code ec) {
            if (!ec)
                self->d->doAbort();
        });
    }
}

// After the close frames: what is gathered goes out, then the socket drains
// and closes (see DrainOperation).
void OrvWebSocketSessionPrivate::tearDown()
{
    if (tearingDown || finished)
        return;
    tearingDown = true;
    Stream &output = ws->next_layer();
    output.whenDrained([self = self()] {
        OrvWebSocketSessionPrivate &d = *self->d;
        if (d.finished)
            return;
        OrvWebSocketDetail::async_teardown(beast::role_type::server, d.ws->next_layer().next_layer(),
                                           [self](boost::system::error_code) { self->d->finish(); });
    });
}

void OrvWebSocketSessionPrivate::doAbort()
{
    if (finished)
        return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
    finish();
}

void OrvWebSocketSessionPrivate::finish()
{
    if (finished)
        return;
    finished = true;
    open = false;
    openForOthers = false;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
    beast::get_lowest_layer(*ws).cancel();
    if (idleTimer)
        idleTimer->cancel();
    if (closeTimer)
        closeTimer->cancel();
    onOpen = nullptr;
    if (started)
        boost::asio::post(ioContext, [self = self()] { self->d->notifyClosed(); });
}

void OrvWebSocketSessionPrivate::notifyClosed()
{
    auto onClosed = std::move(callbacks.onClosed);
    callbacks = {};
    if (onClosed)
        onClosed();
}

// ---------------------------------------------------------------------------
// OrvWebSocketSession

OrvWebSocketSession::OrvWebSocketSession(std::unique_ptr<OrvWebSocketSessionPrivate> dd) : d(std::move(dd))
{
    d->q = this;
}

OrvWebSocketSession::~OrvWebSocketSession() = default;

void OrvWebSocketSession::start(Callbacks callbacks)
{
    if (d->onOwnerThread())
        d->start(std::move(callbacks));
    else
        boost::asio::post(d->ioContext, [self = shared_from_this(), callbacks = std::move(callbacks)]() mutable {
            self->d->start(std::move(callbacks));
        });
}

void OrvWebSocketSession::detach()
{
    if (d->onOwnerThread())
        d->callbacks = {};
    else
        boost::asio::post(d->ioContext, [self = shared_from_this()] { self->d->callbacks = {}; });
}

void OrvWebSocketSession::sendMessage(const OrvJsonObject &message)
{
    d->send(orvWebSocketMessageText(message));
}

void OrvWebSocketSession::sendText(OrvByteArray text)
{
    d->send(std::make_shared<const OrvByteArray>(std::move(text)));
}

void OrvWebSocketSession::close(CloseCode code)
{
    if (d->onOwnerThread())
        d->requestClose(code);
    else
        boost::asio::post(d->ioContext, [self = shared_from_this(), code] { self->d->requestClose(code); });
}

void OrvWebSocketSession::abort()
{
    if (d->onOwnerThread())
        d->doAbort();
    else
        boost::asio::post(d->ioContext, [self = shared_from_this()] { self->d->doAbort(); });
}

bool OrvWebSocketSession::isOpen() const
{
    return d->openForOthers.load(std::memory_order_relaxed);
}

std::size_t OrvWebSocketSession::pendingOutputBytes() const
{
    return d->ws->next_layer().unsentPayload();
}

const OrvString &OrvWebSocketSession::peerName() const
{
    return d->peerName;
}

const OrvString &OrvWebSocketSession::peerAddress() const
{
    return d->peerAddress;
}

std::uint16_t OrvWebSocketSession::peerPort() const
{
    return d->peerPort;
}

boost::asio::io_context &OrvWebSocketSession::ioContext() const
{
    return d->ioContext;
}
