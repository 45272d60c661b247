// OrvParlonSession: the transport the publisher knows a client by when the
// client asked for a session that survives a dropped connection.
//
// The channel is connected to the session, never to the connection under it,
// so every record of the client (its queue, its wrapped objects, what it
// asked for) is kept by the session's address. A session numbers what it
// sends ("seq"), keeps it until the client acknowledges it ("ack" on the
// client's messages), and counts what it received. When its connection goes,
// it buffers for a grace period; a reconnect that presents its token takes it
// over and gets what the page had not received, in order.
//
// Thread safety: lives on the publisher's thread. sendMessage may be called
// from other threads (as for any transport); it sends under the session's own
// lock so that numbered messages leave in order.
#pragma once

#include "channel/orvparlonabstracttransport.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvtimer.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

class OrvMetaObjectPublisher;

class OrvParlonSession : public OrvParlonAbstractTransport
{
    ORV_OBJECT(OrvParlonSession, OrvParlonAbstractTransport)

public:
    OrvParlonSession(OrvMetaObjectPublisher *publisher, OrvString token, int gracePeriod, std::size_t replayLimit);
    ~OrvParlonSession() override;

    // The secret a client presents to take the session over; never printed.
    const OrvString &token() const { return m_token; }
    int gracePeriod() const { return m_gracePeriod; }

    // Carries the session over `connection` from now on.
    void attach(OrvParlonAbstractTransport *connection);
    // Whether a client that has received the messages up to `received`, and
    // can send again its own from `resendFrom` on, can go on where it was.
    bool canResume(std::int64_t received, std::int64_t resendFrom) const;
    // Takes the session over for `connection`: sends `answer` (unnumbered),
    // then every kept message after `received`, in order.
    void resume(OrvParlonAbstractTransport *connection, const OrvJsonObject &answer, std::int64_t received);
    // Messages received from the client so far, inits aside.
    std::int64_t receivedFromClient() const;

    void sendMessage(const OrvJsonObject &message) override;

private:
    void attachLocked(OrvParlonAbstractTransport *connection);
    void receive(const OrvJsonObject &message, OrvParlonAbstractTransport *from);
    void connectionLost(const OrvObject *connection);
    // Ends the session for good: the publisher forgets the client as for any
    // transport that goes.
    void end();

    OrvMetaObjectPublisher *const m_publisher;
    const OrvString m_token;
    const int m_gracePeriod;
    const std::size_t m_replayLimit;

    mutable std::mutex m_mutex;
    OrvPointer<OrvParlonAbstractTransport> m_connection;
    const OrvObject *m_connectionAddress = nullptr; // told apart from a later one at the same address
    OrvMetaObject::Connection m_receiving;
    OrvMetaObject::Connection m_watching;
    std::deque<std::pair<std::int64_t, OrvJsonObject>> m_kept; // sent, not yet acknowledged
    std::int64_t m_nextSeq = 1;
    std::int64_t m_fromClient = 0;
    bool m_ending = false;
    OrvTimer m_grace;
};
