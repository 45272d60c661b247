#include "transports/websocket/orvparlonwebsockettransport.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <mutex>
#include <utility>
#include <vector>

ORV_REFLECT(OrvParlonWebSocketTransport);

// Messages received on the session's thread, waiting for the transport's.
// One posted handler takes all that have piled up.
struct OrvParlonWebSocketTransport::Inbox
{
    std::mutex mutex;
    std::vector<OrvJsonObject> messages;
    bool closed = false;
    bool drainPosted = false;

    // The transport's thread only: null once the transport is gone.
    OrvParlonWebSocketTransport *transport = nullptr;
    OrvThread *thread = nullptr;

    static void add(const std::shared_ptr<Inbox> &inbox, const OrvJsonObject *message)
    {
        {
            const std::lock_guard lock(inbox->mutex);
            if (message)
                inbox->messages.push_back(*message);
            else
                inbox->closed = true;
            if (std::exchange(inbox->drainPosted, true))
                return;
        }
        inbox->thread->post([inbox] { drain(inbox); });
    }

    static void drain(const std::shared_ptr<Inbox> &inbox)
    {
        std::vector<OrvJsonObject> taken;
        bool hasClosed = false;
        {
            const std::lock_guard lock(inbox->mutex);
            taken.swap(inbox->messages);
            hasClosed = inbox->closed;
            inbox->drainPosted = false;
        }
        for (const OrvJsonObject &message : taken) {
            // A message's handling may destroy the transport.
            if (OrvParlonWebSocketTransport *transport = inbox->transport)
                transport->messageReceived(message, transport);
        }
        if (hasClosed && inbox->transport)
            std::exchange(inbox->transport, nullptr)->onClosed();
    }
};

OrvParlonWebSocketTransport::OrvParlonWebSocketTransport(std::shared_ptr<OrvWebSocketSession> session,
                                                         OrvObject *parent)
    : OrvParlonAbstractTransport(parent), m_session(std::move(session))
{
    setObjectName(m_session->peerName());
    OrvThread *thread = OrvThread::currentThread();
    if (&m_session->ioContext() == &thread->ioContext()) {
        m_session->start({.onMessage = [this](const OrvJsonObject &message) { messageReceived(message, this); },
                          .onClosed = [this] { onClosed(); }});
        return;
    }
    m_inbox = std::make_shared<Inbox>();
    m_inbox->transport = this;
    m_inbox->thread = thread;
    m_session->start({.onMessage = [inbox = m_inbox](const OrvJsonObject &message) { Inbox::add(inbox, &message); },
                      .onClosed = [inbox = m_inbox] { Inbox::add(inbox, nullptr); }});
}

OrvParlonWebSocketTransport::~OrvParlonWebSocketTransport()
{
    if (m_inbox)
        m_inbox->transport = nullptr;
    // The session outlives us while its close handshake runs; it must not
    // call back into a destroyed transport.
    m_session->detach();
    m_session->close(OrvWebSocketSession::GoingAway);
}

void OrvParlonWebSocketTransport::sendMessage(const OrvJsonObject &message) { m_session->sendMessage(message); }

void OrvParlonWebSocketTransport::sendCompactText(OrvByteArray text) { m_session->sendText(std::move(text)); }

void OrvParlonWebSocketTransport::sendSharedText(const OrvParlonSharedText &text) { m_session->sendSharedText(text); }

void OrvParlonWebSocketTransport::close(OrvWebSocketSession::CloseCode code) { m_session->close(code); }

bool OrvParlonWebSocketTransport::isOpen() const { return m_session->isOpen(); }

OrvString OrvParlonWebSocketTransport::peerName() const { return m_session->peerName(); }

OrvString OrvParlonWebSocketTransport::peerAddress() const { return m_session->peerAddress(); }

std::uint16_t OrvParlonWebSocketTransport::peerPort() const { return m_session->peerPort(); }

void OrvParlonWebSocketTransport::onClosed()
{
    if (auto *server = orvobject_cast<OrvParlonWebSocketServer *>(parent()))
        server->releaseTransport(this);
    deleteLater();
}
