#include "transports/websocket/orvparlonwebsockettransport.h"

#include "platform/object/orvreflect.h"

ORV_REFLECT(OrvParlonWebSocketTransport);

OrvParlonWebSocketTransport::OrvParlonWebSocketTransport(std::shared_ptr<OrvWebSocketSession> session,
                                                         OrvObject *parent)
    : OrvParlonAbstractTransport(parent), m_session(std::move(session))
{
    setObjectName(m_session->peerName());
    m_session->start({.onMessage = [this](const OrvJsonObject &message) { messageReceived(message, this); },
                      .onClosed = [this] { onClosed(); }});
}

OrvParlonWebSocketTransport::~OrvParlonWebSocketTransport()
{
    // The session outlives us while its close handshake runs; it must not
    // call back into a destroyed transport.
    m_session->detach();
    m_session->close(OrvWebSocketSession::GoingAway);
}

void OrvParlonWebSocketTransport::sendMessage(const OrvJsonObject &message)
{
    m_session->sendMessage(message);
}

void OrvParlonWebSocketTransport::close(OrvWebSocketSession::CloseCode code)
{
    m_session->close(code);
}

bool OrvParlonWebSocketTransport::isOpen() const
{
    return m_session->isOpen();
}

OrvString OrvParlonWebSocketTransport::peerName() const
{
    return m_session->peerName();
}

OrvString OrvParlonWebSocketTransport::peerAddress() const
{
    return m_session->peerAddress();
}

std::uint16_t OrvParlonWebSocketTransport::peerPort() const
{
    return m_session->peerPort();
}

void OrvParlonWebSocketTransport::onClosed()
{
    deleteLater();
}
