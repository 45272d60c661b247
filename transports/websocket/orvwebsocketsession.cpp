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
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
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

// The session's TCP stream: a tcp_stream whose WebSocket teardown drains.
class DrainingTcpStream : public beast::tcp_stream
{
public:
    using beast::tcp_stream::tcp_stream;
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
        ws.emplace(std::move(socket));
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
    void onRead(boost::system::error_code ec);
    void deliver(std::string_view text);

    void send(OrvWebSocketText text);
    void drainOutbox();
    void enqueue(OrvWebSocketText text);

    void requestClose(OrvWebSocketSession::CloseCode code);
    void doClose();
    void onCloseDone(boost::system::error_code ec);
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
    std::optional<websocket::stream<Stream>> ws;
    beast::flat_buffer readBuffer;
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

    OrvWebSocketSession::CloseCode closeCode = OrvWebSocketSession::NormalClosure;
    bool open = false;           // handshake accepted
    bool started = false;        // the owner called start()
    bool reading = false;
    bool closeRequested = false; // no new output; the close frame follows what was written
    bool closeSent = false;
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

    beast::get_lowest_layer(*ws).expires_never(); // the stream's own timeouts take over
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    if (settings->idleTimeout.count() > 0) {
        timeouts.idle_timeout = settings->idleTimeout;
        timeouts.keep_alive_pings = true;
    }
    ws->set_option(timeouts);
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::response_type &response) { response.set(http::field::server, serverName); }));
    ws->read_message_max(settings->maximumIncomingMessageSize);
    ws->text(true);
    // One frame per message, written with one gathered write.
    ws->auto_fragment(false);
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
    readBuffer.clear();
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
    if (finished)
        boost::asio::post(ioContext, [self = self()] { self->d->notifyClosed(); });
    else
        doRead();
}

void OrvWebSocketSessionPrivate::doRead()
{
    reading = true;
    ws->async_read(readBuffer, [self = self()](boost::system::error_code ec, std::size_t) { self->d->onRead(ec); });
}

void OrvWebSocketSessionPrivate::onRead(boost::system::error_code ec)
{
    reading = false;
    if (ec) {
        // Beast has already sent the close frame with code 1009.
        if (ec == websocket::error::message_too_big)
            orvWarning(OrvWebSocketWarnings::messageTooBig, peerName.toStdString().c_str(),
                       settings->maximumIncomingMessageSize);
        else if (ec == websocket::error::bad_frame_payload) // Beast has sent 1007
            orvWarning(OrvWebSocketWarnings::invalidUtf8, peerName.toStdString().c_str());
        else if (ec == beast::error::timeout && open)
            orvWarning(OrvWebSocketWarnings::idleTimeout, peerName.toStdString().c_str(),
                       static_cast<long long>(settings->idleTimeout.count()));
        finish();
        return;
    }
    if (finished)
        return;

    if (ws->got_binary()) {
        orvWarning(OrvWebSocketWarnings::binaryMessage, peerName.toStdString().c_str());
    } else {
        const auto data = readBuffer.cdata();
        deliver(std::string_view(static_cast<const char *>(data.data()), data.size()));
    }
    readBuffer.clear();
    if (readBuffer.capacity() > keptReadBufferCapacity)
        readBuffer.shrink_to_fit();
    if (!finished)
        doRead();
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
    // Once Beast has answered a close from the client, no data may follow.
    if (!open || closeRequested || finished || !ws->is_open())
        return;
    Stream &output = ws->next_layer();
    const std::size_t size = std::size_t(text->size());
    const std::size_t waiting = output.unsentPayload();
    if (waiting > 0 && waiting + size > settings->maximumPendingOutput) {
        orvWarning(OrvWebSocketWarnings::outputBacklog, peerName.toStdString().c_str(), settings->maximumPendingOutput);
        doAbort(); // a close frame would wait behind the same stuck output
        return;
    }
    // The frame joins this round's batch, which leaves in one socket write;
    // writing it never blocks.
    output.countPayload(size);
    boost::system::error_code ec;
    ws->write(boost::asio::buffer(text->constData(), size), ec);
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
    closeCode = code;
    if (!open)
        doAbort(); // still in the handshake: nothing to close cleanly
    else
        doClose();
}

void OrvWebSocketSessionPrivate::doClose()
{
    closeSent = true;
    ws->async_close(websocket::close_reason(closeCode),
                    [self = self()](boost::system::error_code ec) { self->d->onCloseDone(ec); });
}

void OrvWebSocketSessionPrivate::onCloseDone(boost::system::error_code ec)
{
    if (ec)
        doAbort();
    else if (!reading)
        finish(); // else the pending read ends with the close and finishes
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
