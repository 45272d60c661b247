/// \file
/// OrvParlonWebSocketTransport: one WebSocket client, as a transport of the channel.
///
/// Wraps an open OrvWebSocketSession. Every incoming text message that is a
/// JSON object is emitted as messageReceived; sendMessage writes one compact
/// JSON text message. When the connection ends, for whatever reason, the
/// transport deletes itself (deleteLater), and its destroyed signal makes the
/// channel forget it. Destroying the transport closes the connection.
///
/// Usually made by OrvParlonWebSocketServer, one per accepted connection.
///
/// Thread safety: lives on the thread that creates it, normally the thread of
/// the session's loop. When the session runs on another thread (a server with
/// ioThreads), messages are received there and emitted on the transport's
/// thread, in order. sendMessage() may be called from any thread (the
/// publisher calls it from the threads of published objects): a call from
/// another thread is handed to the connection's loop, and calls made on one
/// thread are written in the order they were made. Everything else belongs to
/// the transport's thread; isOpen() reads the connection's state as it is.
#pragma once

#include "channel/orvparlonabstracttransport.h"
#include "transports/websocket/orvwebsocketsession.h"

#include <memory>

/// The transport of one WebSocket client connection to a channel.
class OrvParlonWebSocketTransport : public OrvParlonAbstractTransport
{
    ORV_OBJECT(OrvParlonWebSocketTransport, OrvParlonAbstractTransport)

public:
    /// Takes over `session` (open, not yet started) and starts reading.
    explicit OrvParlonWebSocketTransport(std::shared_ptr<OrvWebSocketSession> session, OrvObject *parent = nullptr);
    // Closes the connection if it is still open, telling the client that the
    // host goes away (close code 1001).
    ~OrvParlonWebSocketTransport() override;

    void sendMessage(const OrvJsonObject &message) override;
    bool sendsCompactText() const override { return true; }
    void sendCompactText(OrvByteArray text) override;
    void sendSharedText(const OrvParlonSharedText &text) override;

    /// Closes the connection cleanly after the output queued so far; the
    /// transport deletes itself once the connection has ended.
    void close(OrvWebSocketSession::CloseCode code = OrvWebSocketSession::NormalClosure);
    /// Whether the connection is open.
    bool isOpen() const;

    /// The client's address and port, e.g. "127.0.0.1:51234".
    OrvString peerName() const;
    /// The client's address alone ("127.0.0.1", "::1") and its port.
    OrvString peerAddress() const;
    /// The client's port, and the session of the connection.
    ///@{
    std::uint16_t peerPort() const;
    /// Who the server's authentication hook said the client is, e.g.
    /// `std::any_cast<User>(&transport->identity())` from a method through
    /// currentTransport(); empty without a hook.
    const std::any &identity() const { return m_session->identity(); }
    const std::shared_ptr<OrvWebSocketSession> &session() const { return m_session; }
    ///@}

private:
    struct Inbox;
    void onClosed();

    const std::shared_ptr<OrvWebSocketSession> m_session;
    // Set when the session runs on a thread of its own (the server's
    // ioThreads): what it receives reaches this thread through it.
    std::shared_ptr<Inbox> m_inbox;
};
