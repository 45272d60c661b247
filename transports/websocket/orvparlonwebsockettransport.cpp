#include "transports/websocket/orvparlonwebsockettransport.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvhandoff_p.h"
#include "platform/thread/orvthread.h"

#include <utility>
#include <vector>

ORV_REFLECT(OrvParlonWebSocketTransport);

// What a session on another thread receives, on its way to the transport's
// thread: every session of one I/O thread hands what it read in one round of
// that thread's loop over in one post (OrvHandoff), in order.
struct OrvParlonWebSocketTransport::Inbox
{
    // The transport's thread only: null once the transport is gone.
    OrvParlonWebSocketTransport *transport = nullptr;
    boost::asio::io_context *loop = nullptr; // the transport's

    struct Item
    {
        Inbox *to;
        std::shared_ptr<Inbox> keep; // holds `to`; null when an item before this one does
        OrvJsonObject message;
        bool closed = false; // the session has ended: the last item for it
    };

    static void add(const std::shared_ptr<Inbox> &inbox, const OrvJsonObject *message)
    {
        Handoff::push(*inbox->loop, [&](std::vector<Item> &items) {
            const bool held = !items.empty() && items.back().to == inbox.get();
            Item &item = items.emplace_back(Item{inbox.get(), held ? nullptr : inbox, {}, !message});
            if (message)
                item.message = *message;
        });
    }

    static void take(std::vector<Item> &items)
    {
        for (Item &item : items) {
            // A message's handling may destroy the transport.
            if (OrvParlonWebSocketTransport *transport = item.to->transport) {
                if (item.closed)
                    std::exchange(item.to->transport, nullptr)->onClosed();
                else
                    transport->messageReceived(item.message, transport);
            }
        }
        // Let go here, once no item needs them; the messages go back to the
        // thread that read them.
        for (Item &item : items)
            item.keep.reset();
    }

    using Handoff = OrvHandoff<Item, &Inbox::take>;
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
    m_inbox->loop = &thread->ioContext();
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
    // Deferred because this runs inside a callback of the session or the inbox, which the
    // transport must survive.
    deleteLater();
}
