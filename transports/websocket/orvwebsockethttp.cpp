// A fresh connection's HTTP: reading its requests under a size limit and a
// timeout, checking their Host header, answering those that are not an
// upgrade as plain HTTP (OrvHttpFiles; a file on disk streamed in chunks),
// refusing an upgrade from an origin not allowed, and passing an upgrade on
// (orvwebsocketupgrade.cpp).
#include "transports/websocket/orvwebsocketsessionprivate_p.h"
#include "transports/websocket/orvwebsocketsession_p.h"

#include "transports/websocket/orvhttpfiles_p.h"
#include "transports/websocket/orvwebsockethosts_p.h"
#include "transports/websocket/orvwebsocketorigin.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <chrono>

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// An upgrade request is a few hundred bytes; more is not a WebSocket client.
constexpr std::uint32_t maximumRequestHeaderSize = 8192;
// A file on disk goes out in pieces of this size, each read when the last
// one is written: memory stays bounded and other connections are served
// in between.
constexpr std::size_t fileChunkSize = 64 * 1024;

std::string_view view(beast::string_view text) { return std::string_view(text.data(), text.size()); }

} // namespace

std::shared_ptr<OrvWebSocketSession> orvStartWebSocketHandshake(
    boost::asio::io_context &ioContext, tcp::socket socket, std::shared_ptr<const OrvWebSocketSettings> settings,
    std::function<void(std::shared_ptr<OrvWebSocketSession>)> onOpen, std::shared_ptr<void> ioThreadKeeper,
    std::shared_ptr<OrvWebSocketOutputBudget> budget, std::shared_ptr<boost::asio::ssl::context> tls)
{
    auto d = std::make_unique<OrvWebSocketSessionPrivate>(ioContext, std::move(socket), std::move(settings));
    d->ioThreadKeeper = std::move(ioThreadKeeper);
    d->budget = std::move(budget);
    OrvWebSocketSessionPrivate *dp = d.get();
    std::shared_ptr<OrvWebSocketSession> session = OrvWebSocketSessionPrivate::create(std::move(d));
    dp->handshake->onOpen = std::move(onOpen);
    if (tls)
        dp->startTls(std::move(tls));
    else
        dp->readRequest();
    return session;
}

// What Beast's stream timeouts did, for a bare socket: the connection is
// let go when the deadline passes first.
void OrvWebSocketSessionPrivate::armDeadline(std::chrono::steady_clock::duration timeout)
{
    handshake->deadline.expires_after(timeout);
    handshake->deadline.async_wait([weak = std::weak_ptr<OrvWebSocketSession>(self())](boost::system::error_code ec) {
        if (ec)
            return;
        if (const auto session = weak.lock())
            session->d->doAbort();
    });
}

// The TLS handshake comes first, under the same timeout as a request; a
// client that fails it (plain HTTP on a TLS port, an unknown certificate)
// is let go without a warning, as a port scanner would be.
void OrvWebSocketSessionPrivate::startTls(std::shared_ptr<boost::asio::ssl::context> tls)
{
    stream.next_layer().useTls(std::move(tls));
    armDeadline(settings->handshakeTimeout);
    stream.next_layer().async_handshake([self = self()](boost::system::error_code ec) {
        OrvWebSocketSessionPrivate &d = *self->d;
        if (ec || d.state == State::Finished) {
            d.doAbort();
            return;
        }
        d.readRequest();
    });
}

void OrvWebSocketSessionPrivate::readRequest(bool keptAlive)
{
    handshake->request.emplace();
    handshake->request->header_limit(maximumRequestHeaderSize);
    armDeadline(keptAlive ? settings->httpKeepAliveTimeout : settings->handshakeTimeout);
    http::async_read(stream, handshake->readBuffer, *handshake->request,
                     [self = self()](boost::system::error_code ec, std::size_t) { self->d->onRequest(ec); });
}

void OrvWebSocketSessionPrivate::onRequest(boost::system::error_code ec)
{
    const bool finished = state == State::Finished;
    // A body the parser would not take: the header is there to answer.
    if (ec == http::error::unexpected_body && !finished && handshake->request->is_header_done()) {
        answerHttp(true);
        return;
    }
    // A port scanner or a broken client: not worth a warning each.
    if (ec || finished) {
        doAbort();
        return;
    }
    const http::request<http::empty_body> &req = handshake->request->get();
    // Any transfer coding ("xchunked", "chunked, identity") announces a body,
    // which no request here may have: refused rather than guessed at.
    if (req.count(http::field::transfer_encoding) > 0) {
        answerHttp(true);
        return;
    }
    if (!hostAllowed() || !authenticated())
        return;
    if (!boost::beast::websocket::is_upgrade(req)) {
        answerHttp(false);
        return;
    }
    upgrade();
}

// HTTP/1.1 requires a Host; an older client without one cannot be a page
// of another site (browsers always send it).
bool OrvWebSocketSessionPrivate::hostAllowed()
{
    const http::request<http::empty_body> &req = handshake->request->get();
    const auto host = req.find(http::field::host);
    if (host == req.end() && req.version() < 11)
        return true;
    if (host == req.end() || req.count(http::field::host) > 1) {
        refuse(400, "Host missing or repeated\n");
        return false;
    }
    if (OrvWebSocketHostPolicy(handshake->local.address(), settings->allowedHosts).allows(view(host->value())))
        return true;
    orvWarning(OrvWebSocketWarnings::hostRefused, peerName.toStdString().c_str(),
               orvEscapedText(view(host->value()), orvClientInputLimit).c_str());
    refuse(421, "Host not allowed\n");
    return false;
}

bool OrvWebSocketSessionPrivate::authenticated()
{
    if (!settings->authenticate)
        return true;
    const http::request<http::empty_body> &req = handshake->request->get();
    OrvWebSocketRequest seen;
    seen.method = std::string(view(req.method_string()));
    seen.target = std::string(view(req.target()));
    for (const auto &field : req)
        seen.headers.emplace_back(std::string(view(field.name_string())), std::string(view(field.value())));
    seen.peerAddress = peerAddress;
    seen.peerPort = peerPort;
    seen.upgrade = boost::beast::websocket::is_upgrade(req);
    OrvWebSocketAuthentication verdict = settings->authenticate(seen);
    if (verdict.verdict == OrvWebSocketAuthentication::Accepted) {
        identity = std::move(verdict.identity);
        return true;
    }
    const unsigned status = verdict.verdict == OrvWebSocketAuthentication::Forbidden ? 403 : 401;
    orvWarning(OrvWebSocketWarnings::authenticationRefused, peerName.toStdString().c_str(), status);
    refuse(status, status == 401 ? "Authentication required\n" : "Forbidden\n");
    return false;
}

// A page is of this host when its Origin is the Host it asked (an allowed
// one, checked before) with a web scheme: a page the host serves under a
// LAN name needs no allow-list entry. Otherwise the origin policy decides.
bool OrvWebSocketSessionPrivate::originAllowed(std::string_view origin) const
{
    const http::request<http::empty_body> &req = handshake->request->get();
    if (const auto host = req.find(http::field::host); host != req.end() && !host->value().empty()) {
        std::string lower(origin);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
        std::string own(view(host->value()));
        std::transform(own.begin(), own.end(), own.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
        if (lower == "http://" + own || lower == "https://" + own)
            return true;
    }
    return OrvWebSocketOriginPolicy(handshake->local.address(), handshake->local.port(), settings->allowedOrigins)
        .allows(origin);
}

void OrvWebSocketSessionPrivate::refuse(unsigned status, const char *text)
{
    handshake->refusal.emplace(OrvHttpFiles::statusAnswer(status, handshake->request->get().version()));
    handshake->refusal->keep_alive(false);
    if (status == 401)
        handshake->refusal->set(http::field::www_authenticate, "Bearer");
    else if (status == 426)
        handshake->refusal->set(http::field::sec_websocket_version, "13"); // the version this server speaks
    handshake->refusal->body() = text;
    handshake->refusal->prepare_payload();
    http::async_write(stream, *handshake->refusal, [self = self()](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        self->d->tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->d->doAbort();
    });
}

// Plain HTTP on the upgrade port; a kept-alive connection goes back to
// reading requests, under a shorter timeout.
void OrvWebSocketSessionPrivate::answerHttp(bool hasBody)
{
    OrvHttpFiles::Answer answer =
        OrvHttpFiles(settings->http).respond(handshake->request->get(), hasBody, [this](std::string_view origin) {
            return originAllowed(origin);
        });
    handshake->response.emplace(std::move(answer.response));
    handshake->file = std::move(answer.file);
    handshake->fileSent = 0;
    armDeadline(settings->handshakeTimeout);
    http::async_write(stream, *handshake->response, [self = self()](boost::system::error_code ec, std::size_t) {
        OrvWebSocketSessionPrivate &d = *self->d;
        if (ec || d.state == State::Finished) {
            d.doAbort();
            return;
        }
        if (d.handshake->file)
            d.sendFileChunk();
        else
            d.httpAnswered();
    });
}

void OrvWebSocketSessionPrivate::sendFileChunk()
{
    const std::uint64_t left = handshake->file->size - handshake->fileSent;
    if (left == 0) {
        handshake->file.reset();
        std::vector<char>().swap(handshake->chunk);
        httpAnswered();
        return;
    }
    handshake->chunk.resize(fileChunkSize);
    const long long n = handshake->file->read(handshake->fileSent, handshake->chunk.data(),
                                              std::size_t(std::min<std::uint64_t>(left, fileChunkSize)));
    if (n <= 0) {
        // Unreadable, or shorter than when it was opened: ending the
        // connection short of its Content-Length is how an answer whose
        // header is out says that it failed; it must never look complete.
        doAbort();
        return;
    }
    handshake->fileSent += std::uint64_t(n);
    // A reader that takes nothing for a whole timeout is let go.
    armDeadline(settings->handshakeTimeout);
    boost::asio::async_write(stream, boost::asio::buffer(handshake->chunk.data(), std::size_t(n)),
                             [self = self()](boost::system::error_code ec, std::size_t) {
                                 OrvWebSocketSessionPrivate &d = *self->d;
                                 if (ec || d.state == State::Finished)
                                     d.doAbort();
                                 else
                                     d.sendFileChunk();
                             });
}

void OrvWebSocketSessionPrivate::httpAnswered()
{
    const bool keepAlive = state != State::Finished && handshake->response->keep_alive();
    handshake->response.reset();
    if (keepAlive) {
        readRequest(true);
        return;
    }
    boost::system::error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    doAbort();
}
