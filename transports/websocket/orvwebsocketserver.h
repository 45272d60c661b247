/// \file
/// OrvWebSocketServer: listens on an address and port and hands over every
/// WebSocket connection whose handshake it accepted.
///
///   OrvWebSocketServer server(OrvThread::currentThread()->ioContext());
///   server.setSessionHandler([](std::shared_ptr<OrvWebSocketSession> session) {
///       session->start({.onMessage = ..., .onClosed = ...});
///   });
///   if (server.listen("127.0.0.1", 0))
///       std::cout << server.url();   // ws://127.0.0.1:PORT/
///
/// Each connection goes through the HTTP upgrade first: its Origin is checked
/// (OrvWebSocketOriginPolicy; a refused one gets HTTP 403 and a warning), and
/// only an accepted handshake becomes a session. Sessions belong to whoever
/// the handler gives them to; closing or destroying the server stops
/// listening and aborts the handshakes in progress, but leaves open sessions
/// alone.
///
/// Thread safety: a server belongs to the thread that runs its io_context
/// (the owning OrvThread's loop); create it there and use it only there. The
/// handler is called on that thread.
#pragma once

#include "transports/websocket/orvwebsocketsettings.h"

#include "platform/base/orvglobal.h"
#include "platform/base/orvstring.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

class OrvWebSocketSession;
class OrvWebSocketServerPrivate;

/// A WebSocket server on Boost.Beast, on the event loop it is given: accepts connections and hands each session to its session handler.
class OrvWebSocketServer
{
public:
    /// Called with each new session.
    using SessionHandler = std::function<void(std::shared_ptr<OrvWebSocketSession> session)>;

    /// A server on `ioContext` with `settings`; it listens after listen().
    explicit OrvWebSocketServer(boost::asio::io_context &ioContext, OrvWebSocketSettings settings = {});
    ~OrvWebSocketServer();
    ORV_DISABLE_COPY_MOVE(OrvWebSocketServer)

    /// Receives each new open session; without a handler sessions are dropped
    /// (and so closed) as they arrive.
    void setSessionHandler(SessionHandler handler);

    /// Starts listening; port 0 picks a free port (see serverPort()). The
    /// address is numeric IPv4 or IPv6, or "localhost" for 127.0.0.1. On
    /// failure writes a warning and gives false.
    bool listen(const OrvString &address = OrvString("127.0.0.1"), std::uint16_t port = 0);
    /// Stops listening and aborts the handshakes in progress.
    void close();

    /// Whether it listens.
    bool isListening() const;
    /// The address and port listened on, once listening.
    OrvString serverAddress() const;
    /// The port it listens on.
    std::uint16_t serverPort() const;
    /// "ws://ADDR:PORT/" ("wss://" with TLS), with IPv6 addresses in brackets.
    OrvString url() const;

    /// Reads the TLS certificate chain and key files of the settings again:
    /// new connections use them, open ones keep theirs. On failure writes a
    /// warning, keeps the previous ones and gives false.
    bool reloadTls();
    /// Whether connections speak TLS (the settings name a certificate).
    bool usesTls() const;

    /// Its settings and event loop.
    ///@{
    const OrvWebSocketSettings &settings() const;
    boost::asio::io_context &ioContext() const;
    ///@}

private:
    std::shared_ptr<OrvWebSocketServerPrivate> d;
};
