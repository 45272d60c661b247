// How the server hands a freshly accepted socket to the session layer.
#pragma once

#include "transports/websocket/orvwebsocketoutputbudget_p.h"
#include "transports/websocket/orvwebsocketsession.h"
#include "transports/websocket/orvwebsocketsettings.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <functional>
#include <memory>

// Takes `socket` through the HTTP upgrade: reads the request, checks its
// Origin, answers 403 or accepts. A request that is no upgrade is answered
// as plain HTTP (OrvHttpFiles) and, while kept alive, the next one read. `onOpen` is called on the loop with the
// open session; a refused, failed or aborted handshake calls nothing. The
// returned session may be aborted while its handshake is in progress. Call
// on the thread that runs `ioContext`; the session holds `ioThreadKeeper`
// (whatever keeps that thread running) until its last socket is gone, and
// counts its pending output against `budget`, shared by the server's sessions.
// With `tls`, the connection speaks TLS with that context from its first byte.
std::shared_ptr<OrvWebSocketSession> orvStartWebSocketHandshake(
    boost::asio::io_context &ioContext, boost::asio::ip::tcp::socket socket,
    std::shared_ptr<const OrvWebSocketSettings> settings,
    std::function<void(std::shared_ptr<OrvWebSocketSession>)> onOpen, std::shared_ptr<void> ioThreadKeeper = {},
    std::shared_ptr<OrvWebSocketOutputBudget> budget = {}, std::shared_ptr<boost::asio::ssl::context> tls = {});
