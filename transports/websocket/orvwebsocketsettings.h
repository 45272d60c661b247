/// \file
/// OrvWebSocketSettings: the limits and the origin allow-list of a WebSocket server.
///
/// The defaults are meant to be safe for a host listening on localhost: a
/// client can neither make the host buffer without bound (in either
/// direction) nor be a web page from another site.
///
/// Thread safety: a plain value; the server copies it when constructed.
#pragma once

#include "transports/websocket/orvhttpsettings.h"
#include "transports/websocket/orvwebsocketauthentication.h"

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"

#include <chrono>
#include <cstddef>

/// The settings of a WebSocket server: limits, allowed origins, I/O threads and the HTTP settings.
struct OrvWebSocketSettings
{
    /// The largest incoming message, in bytes of payload. A larger one closes
    /// the connection with close code 1009 (message too big) before its body
    /// is read, so a client cannot make the host buffer an unbounded message.
    std::size_t maximumIncomingMessageSize = std::size_t(4) << 20;

    /// The most output a connection may have queued but not yet written to its
    /// socket, in bytes. A client that stops reading fills its queue and is
    /// closed instead of growing the host's memory. One message larger than
    /// this is still sent when nothing else is waiting.
    std::size_t maximumPendingOutput = std::size_t(32) << 20;

    /// The most connections open at once, handshakes included. A connection
    /// past it is closed at once, and the first refusal is warned about.
    std::size_t maximumConnections = 1024;

    /// The most connections still in their handshake or serving plain HTTP (a
    /// peer that connects and sends nothing holds one for up to the handshake
    /// timeout). When they are all taken, a new connection evicts the oldest
    /// of them rather than being refused, so idle or slow HTTP connections
    /// cannot lock WebSockets out.
    std::size_t maximumHandshakes = 256;

    /// The most of those from one peer address; a connection past it is
    /// answered 503 and closed. Behind a reverse proxy every connection comes
    /// from the proxy's address: raise it there (the proxy bounds its
    /// clients itself). Zero turns the cap off.
    std::size_t maximumHandshakesPerPeer = 64;

    /// How long a connection may take to send a request (the first one, or
    /// an upgrade's).
    std::chrono::milliseconds handshakeTimeout{30000};
    /// How long a kept-alive HTTP connection may wait for its next request.
    std::chrono::milliseconds httpKeepAliveTimeout{5000};

    /// The most output all connections of the server together may have
    /// queued but not yet written. Past it, the connections with the most
    /// waiting are closed (with the same warning as for one connection's
    /// limit), so that many slow readers cannot exhaust the host's memory.
    std::size_t maximumTotalPendingOutput = std::size_t(256) << 20;

    /// A peer that sends nothing for half of this is pinged; one that still
    /// sends nothing (not even the pong) for all of it is disconnected
    /// with a warning. Zero turns the check off.
    std::chrono::milliseconds idleTimeout{60000};

    /// Host names a request's Host header may carry besides the defaults:
    /// the loopback names, the server's own addresses and the machine's host
    /// name. Other names are answered 421, so a web page of a domain made to
    /// resolve to this host (DNS rebinding) reads nothing and connects to
    /// nothing. Compared without regard to case and port, e.g. "myhost.lan".
    OrvList<OrvString> allowedHosts;

    /// Origins accepted besides the server's own address, e.g.
    /// "http://localhost:8000" for a page served by another local server.
    /// Compared without regard to case; a trailing slash is ignored.
    OrvList<OrvString> allowedOrigins;

    /// TLS: the certificate chain (PEM, the server's certificate first) and
    /// its private key. With both set, every connection speaks TLS, so the
    /// port serves https:// and wss://; the files are read when the server
    /// listens and again on OrvWebSocketServer::reloadTls().
    OrvString tlsCertificateChainFile;
    /// The private key of tlsCertificateChainFile (PEM).
    OrvString tlsPrivateKeyFile;

    /// Sees every request and handshake that passed the Host check, and
    /// accepts or refuses it (see orvwebsocketauthentication.h); unset
    /// accepts all. The identity of an accepted handshake stays with its session.
    OrvWebSocketAuthenticator authenticate;

    /// What plain HTTP requests on the same port get: the client script,
    /// pages of a document root, the inspector. The request size limit and
    /// the handshake timeout apply to them as to upgrades.
    OrvHttpSettings http;

    /// Threads of the server's own that run the connections' sockets (each
    /// connection stays on one, so its messages keep their order): 0 runs
    /// them on the thread that owns the server. More threads take reading,
    /// parsing and writing off that thread; what the connections' owner does
    /// with a message (a channel invoking a method, say) stays where it was.
    int ioThreads = 0;

    /// permessage-deflate, agreed with a client that offers it (browsers and
    /// most libraries do): a message of at least `compressFrom` bytes leaves
    /// compressed, and the client's may come compressed. Each message is
    /// compressed on its own (no context takeover either way), so an idle
    /// connection holds no compression state. False: never agreed.
    bool permessageDeflate = true;
    /// The size in bytes from which a message to a client that agreed to
    /// permessage-deflate is compressed; smaller ones gain too little.
    std::size_t compressFrom = 1024;
};
