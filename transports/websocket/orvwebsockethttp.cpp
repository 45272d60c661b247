// A fresh connection's HTTP: reading its requests under a size limit and a
// timeout, answering those that are not an upgrade as plain HTTP
// (OrvHttpFiles), refusing an upgrade from an origin not allowed, and
// passing an upgrade on (orvwebsocketupgrade.cpp).
#include "transports/websocket/orvwebsocketsessionprivate_p.h"
#include "transports/websocket/orvwebsocketsession_p.h"

#include "transports/websocket/orvhttpfiles_p.h"
#include "transports/websocket/orvwebsocketorigin.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// An upgrade request is a few hundred bytes; more is not a WebSocket client.
constexpr std::uint32_t maximumRequestHeaderSize = 8192;
// How long a connection may take to send its upgrade request.
constexpr std::chrono::seconds handshakeTimeout{30};

} // namespace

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
    const bool finished = state == State::Finished;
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
    if (!boost::beast::websocket::is_upgrade(request->get())) {
        answerHttp(false);
        return;
    }
    upgrade();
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
        const bool keepAlive = !ec && d.state != State::Finished && d.httpResponse->keep_alive();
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
