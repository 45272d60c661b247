// OrvParlonNatsTransport: one page's session through NATS, as a transport of
// the channel.
//
// Made by OrvParlonNatsServer when a page says hello; the page and the host
// then talk on the session's two subjects, in numbered frames: each side
// acknowledges what it received, keeps what the other has not acknowledged,
// and resends it when asked (after a server of the cluster failed) or when
// it stays unacknowledged, so a session survives the loss of a server with
// nothing lost and nothing handled twice. The session ends, and the
// transport deletes itself, when the page says so, when nothing arrives from
// it for the server's session timeout, when its unacknowledged messages
// would pass the resend buffer's size (in messages or bytes), or when the transport is closed or
// destroyed (the page is told).
//
// Thread safety: lives on the server's thread. sendMessage() and
// sendCompactText() may be called from any thread; calls are numbered and
// published in the order they are made. Everything else belongs to the
// server's thread.
#pragma once

#include "transports/nats/orvnatssettings.h"

#include "channel/orvparlonabstracttransport.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class OrvNatsLink;
class OrvParlonNatsServer;

/// One page's session through NATS, as a transport of the channel.
class OrvParlonNatsTransport : public OrvParlonAbstractTransport
{
    ORV_OBJECT(OrvParlonNatsTransport, OrvParlonAbstractTransport)

public:
    /// Tells the page that the session ends, if it has not ended yet.
    ~OrvParlonNatsTransport() override;

    /// Numbers the message and publishes it on the session's subject to the page.
    void sendMessage(const OrvJsonObject &message) override;
    /// Takes messages as compact JSON text, which is what travels.
    bool sendsCompactText() const override { return true; }
    /// Numbers the text and publishes it on the session's subject to the page.
    void sendCompactText(OrvByteArray text) override;

    /// Ends the session, telling the page; the transport deletes itself.
    void close();
    /// Whether the session goes on.
    bool isOpen() const;

    /// The session's id: 32 hexadecimal digits, random.
    OrvString sessionId() const { return OrvString::fromUtf8(m_id); }
    /// The space the page asked for (its subjects' namespace).
    OrvString space() const { return OrvString::fromUtf8(m_space); }
    /// The subject the page publishes on.
    OrvString inSubject() const { return OrvString::fromUtf8(m_inSubject); }
    /// The subject the page listens on.
    OrvString outSubject() const { return OrvString::fromUtf8(m_outSubject); }

private:
    friend class OrvParlonNatsServer;
    using Clock = std::chrono::steady_clock;

    OrvParlonNatsTransport(std::shared_ptr<OrvNatsLink> link, const OrvNatsSettings &settings, std::string id,
                           std::string space, std::string inSubject, std::string outSubject,
                           OrvParlonNatsServer *server);

    // The server's thread. Whether the frame ended the session.
    bool receiveFrame(std::string_view data, Clock::time_point now);
    // Sends a beat if an acknowledgement is owed.
    void acknowledge();
    // Resends what is unacknowledged for too long; false when the session
    // should end (silent, or too much unacknowledged).
    bool check(Clock::time_point now);
    // Asks the page to resend what it sent after our last in-order number.
    void askForResend();
    // Marks the session ended; tells the page unless `tellPage` is false.
    void end(bool tellPage);

    void sendControl(char kind);
    void resendAfter(std::uint64_t acknowledged);
    void dropAcknowledged(std::uint64_t acknowledged);
    std::string name() const;

    const std::shared_ptr<OrvNatsLink> m_link;
    const std::string m_id;
    const std::string m_space;
    const std::string m_inSubject;
    const std::string m_outSubject;
    const std::size_t m_bufferLimit;
    const std::size_t m_bufferBytesLimit;
    const std::size_t m_maximumMessageSize;
    const std::chrono::milliseconds m_timeout;
    const std::chrono::milliseconds m_resendInterval;
    OrvParlonNatsServer *m_server;

    // Guards the output side, which other threads reach through sendMessage.
    mutable std::mutex m_mutex;
    struct Sent
    {
        std::uint64_t sequence;
        std::string text;
    };
    std::deque<Sent> m_unacknowledged;
    std::size_t m_unacknowledgedBytes = 0;
    std::uint64_t m_lastSent = 0;
    std::uint64_t m_received = 0; // the last number received in order
    bool m_ackOwed = false;
    bool m_open = true;
    bool m_overflowed = false;
    Clock::time_point m_lastResend;

    // The server's thread only.
    Clock::time_point m_lastHeard;
    std::uint64_t m_resendAskedAt = 0; // m_received + 1 when we last asked
    bool m_ackQueued = false;          // on the server's list of acknowledgements owed
};
