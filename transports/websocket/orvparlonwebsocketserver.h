/// \file
/// OrvParlonWebSocketServer: serves a channel to WebSocket clients.
///
///   OrvParlon channel;
///   channel.registerObject("counter", &counter);
///   OrvParlonWebSocketServer server(&channel);
///   if (server.listen("127.0.0.1", 0))
///       out << "listening on " << server.url();
///   OrvParlonWebSocketServer::execUntilTerminated();   // until SIGINT or SIGTERM
///
/// Every accepted connection (see OrvWebSocketServer for the handshake and its
/// origin check) becomes an OrvParlonWebSocketTransport, a child of the
/// server, connected to the channel. A connection that closes or fails
/// destroys its transport, so the channel forgets it; destroying the server
/// destroys the transports of the connections still open.
///
/// Thread safety: lives on, and is used from, the thread whose loop runs its
/// sockets: the thread that creates it. The channel should live there too (it
/// may live elsewhere: the transports' messages then reach it queued).
#pragma once

#include "transports/websocket/orvwebsocketsettings.h"

#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"

#include <chrono>
#include <cstdint>
#include <memory>

class OrvParlon;
class OrvParlonWebSocketTransport;
class OrvWebSocketServer;
class OrvWebSocketSession;

/// Serves a channel over WebSocket: one transport for each client that connects, and pages over plain HTTP on the same port.
class OrvParlonWebSocketServer : public OrvObject
{
    ORV_OBJECT(OrvParlonWebSocketServer, OrvObject)

public:
    /// A server for `channel` with `settings`; it listens after listen().
    explicit OrvParlonWebSocketServer(OrvParlon *channel, OrvWebSocketSettings settings = {},
                                      OrvObject *parent = nullptr);
    ~OrvParlonWebSocketServer() override;

    /// Starts listening; port 0 picks a free port (serverPort() tells which).
    /// On failure writes a warning and gives false.
    bool listen(const OrvString &address = OrvString("127.0.0.1"), std::uint16_t port = 0);
    /// Stops listening; open connections stay.
    void close();
    /// Closes every open connection cleanly (close code 1001); each transport
    /// deletes itself when its connection has ended.
    void closeConnections();

    /// Whether it listens, and on which address and port.
    ///@{
    bool isListening() const;
    OrvString serverAddress() const;
    std::uint16_t serverPort() const;
    ///@}
    /// "ws://ADDR:PORT/" ("wss://" with TLS)
    OrvString url() const;
    /// Reads the settings' TLS certificate and key files again, for new
    /// connections (see OrvWebSocketServer::reloadTls()).
    bool reloadTls();

    /// Runs the calling thread's event loop until the process receives SIGINT
    /// or SIGTERM (or the loop is quit), then stops every server of this
    /// thread from listening, closes all their connections (close code 1001),
    /// waits until those have ended or `grace` has passed, and returns the
    /// signal's number (0 when the loop was quit otherwise).
    static int execUntilTerminated(std::chrono::milliseconds grace = std::chrono::seconds(2));

    /// The transports of the open connections, oldest first.
    OrvList<OrvParlonWebSocketTransport *> transports() const;

    /// Signal: a client connected; its transport is already connected to the channel.
    void newConnection(OrvParlonWebSocketTransport *transport);

private:
    friend class OrvParlonWebSocketTransport;
    void addSession(std::shared_ptr<OrvWebSocketSession> session);
    // Disconnected before it is destroyed: objects on other threads may be
    // sending to it, and disconnecting waits for them.
    void releaseTransport(OrvParlonWebSocketTransport *transport);

    OrvPointer<OrvParlon> m_channel;
    std::unique_ptr<OrvWebSocketServer> m_server;
};
