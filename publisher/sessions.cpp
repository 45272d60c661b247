// Sessions that survive a dropped connection.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/base/orvuuid.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvreflect.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvparlonsession_p.h"

using namespace OrvParlonProtocol;

ORV_REFLECT(OrvParlonSession);

OrvParlonSession::OrvParlonSession(OrvMetaObjectPublisher *publisher, OrvString token, int gracePeriod,
                                   std::size_t replayLimit)
    : OrvParlonAbstractTransport(publisher), m_publisher(publisher), m_token(std::move(token)),
      m_gracePeriod(gracePeriod), m_replayLimit(replayLimit)
{
    m_grace.setSingleShot(true);
    m_grace.callOnTimeout(this, [this] { end(); });
}

OrvParlonSession::~OrvParlonSession()
{
    OrvObject::disconnect(m_receiving);
    OrvObject::disconnect(m_watching);
}

void OrvParlonSession::attach(OrvParlonAbstractTransport *connection)
{
    std::lock_guard lock(m_mutex);
    attachLocked(connection);
}

void OrvParlonSession::attachLocked(OrvParlonAbstractTransport *connection)
{
    OrvObject::disconnect(m_receiving);
    OrvObject::disconnect(m_watching);
    m_connection = connection;
    m_connectionAddress = connection;
    m_receiving = OrvObject::connect(
        connection, &OrvParlonAbstractTransport::messageReceived, this,
        [this](const OrvJsonObject &message, OrvParlonAbstractTransport *from) { receive(message, from); });
    m_watching = OrvObject::connect(connection, &OrvObject::destroyed, this,
                                    [this, connection] { connectionLost(connection); });
    m_grace.stop();
}

bool OrvParlonSession::canResume(std::int64_t received, std::int64_t resendFrom) const
{
    std::lock_guard lock(m_mutex);
    if (m_ending || received < 0 || received >= m_nextSeq)
        return false;
    // What the client lacks must still be kept here, and what we lack still there.
    const std::int64_t oldestKept = m_kept.empty() ? m_nextSeq : m_kept.front().first;
    return received + 1 >= oldestKept && m_fromClient + 1 >= resendFrom;
}

void OrvParlonSession::resume(OrvParlonAbstractTransport *connection, const OrvJsonObject &answer,
                              std::int64_t received)
{
    // One lock for all of it: nothing numbered may leave before the answer or between replays.
    std::lock_guard lock(m_mutex);
    attachLocked(connection);
    connection->sendMessage(answer);
    for (const auto &[seq, message] : m_kept) {
        if (seq > received)
            connection->sendMessage(message);
    }
}

std::int64_t OrvParlonSession::receivedFromClient() const
{
    std::lock_guard lock(m_mutex);
    return m_fromClient;
}

void OrvParlonSession::sendMessage(const OrvJsonObject &message)
{
    std::lock_guard lock(m_mutex);
    if (m_ending)
        return;
    OrvJsonObject numbered = message;
    numbered.insert(keys.seq, OrvJsonValue(double(m_nextSeq)));
    numbered.insert(keys.ack, OrvJsonValue(double(m_fromClient)));
    m_kept.emplace_back(m_nextSeq++, numbered);
    if (m_kept.size() > m_replayLimit) {
        m_kept.pop_front();
        // Detached, the client can no longer get everything: it starts afresh.
        if (!m_connection) {
            m_ending = true;
            OrvMetaObject::invokeMethod(
                this, [this] { end(); }, Orv::QueuedConnection);
            return;
        }
    }
    if (OrvParlonAbstractTransport *connection = m_connection.data())
        connection->sendMessage(numbered);
}

void OrvParlonSession::receive(const OrvJsonObject &message, OrvParlonAbstractTransport *from)
{
    {
        std::lock_guard lock(m_mutex);
        // A connection taken over by a later one says nothing any more.
        if (from != m_connectionAddress || !m_connection || m_ending)
            return;
        const OrvJsonValue ack = message.value(keys.ack);
        if (ack.isDouble()) {
            const double acknowledged = ack.toDouble();
            while (!m_kept.empty() && double(m_kept.front().first) <= acknowledged)
                m_kept.pop_front();
        }
        if (message.value(keys.type).toInt(-1) != int(TypeInit))
            ++m_fromClient;
    }
    messageReceived(message, this);
}

void OrvParlonSession::connectionLost(const OrvObject *connection)
{
    std::lock_guard lock(m_mutex);
    if (connection != m_connectionAddress)
        return;
    m_connection.clear();
    m_connectionAddress = nullptr;
    if (!m_ending)
        m_grace.start(m_gracePeriod);
}

void OrvParlonSession::end()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        m_grace.stop();
    }
    m_publisher->forgetSession(this);
    deleteLater();
}

// ---------------------------------------------------------------------------
// The publisher's side

OrvParlonSession *OrvMetaObjectPublisher::startSession(OrvParlonAbstractTransport *connection)
{
    // Unguessable: 244 random bits from the system's source.
    OrvString token = OrvUuid::createUuid().toString(OrvUuid::Id128);
    token += OrvUuid::createUuid().toString(OrvUuid::Id128);
    auto *session = new OrvParlonSession(this, token, sessionGraceMs, sessionReplayLimit);
    {
        OrvMutexLocker lock(gate->mutex);
        sessionsByToken[token] = session;
    }
    // The channel serves the session; the connection only carries it.
    channel->connectTo(session);
    channel->disconnectFrom(connection);
    session->attach(connection);
    return session;
}

OrvParlonSession *OrvMetaObjectPublisher::sessionFor(const OrvString &token) const
{
    OrvMutexLocker lock(gate->mutex);
    const auto it = sessionsByToken.find(token);
    return it == sessionsByToken.end() ? nullptr : it->second.data();
}

void OrvMetaObjectPublisher::forgetSession(OrvParlonSession *session)
{
    OrvMutexLocker lock(gate->mutex);
    sessionsByToken.erase(session->token());
}
