/*
 * Keeps one page's message stream numbered and in order in both directions. Outgoing texts stay
 * queued until the page acknowledges them; incoming frames trim or resend that queue, and a
 * message reaches the channel only when it carries the number after the last one received.
 * Acknowledgements ride on outgoing frames, or go out as a beat when acknowledge() finds one still
 * owed. The mutex covers the queue and the counters, and is released before control passes to the
 * server or the channel.
 */
#include "transports/nats/orvparlonnatstransport.h"

#include "transports/nats/orvnatsframe_p.h"
#include "transports/nats/orvnatslink_p.h"
#include "transports/nats/orvnatswarnings_p.h"
#include "transports/nats/orvparlonnatsserver.h"

#include "platform/base/orvlogging.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"

#include <utility>

ORV_REFLECT(OrvParlonNatsTransport);

OrvParlonNatsTransport::OrvParlonNatsTransport(std::shared_ptr<OrvNatsLink> link, const OrvNatsSettings &settings,
                                               std::string id, std::string space, std::string inSubject,
                                               std::string outSubject, OrvParlonNatsServer *server)
    : OrvParlonAbstractTransport(server), m_link(std::move(link)), m_id(std::move(id)), m_space(std::move(space)),
      m_inSubject(std::move(inSubject)), m_outSubject(std::move(outSubject)), m_bufferLimit(settings.resendBufferSize),
      m_bufferBytesLimit(settings.resendBufferBytes), m_maximumMessageSize(settings.maximumIncomingMessageSize),
      m_timeout(settings.sessionTimeout), m_resendInterval(settings.resendInterval), m_server(server),
      m_lastResend(Clock::now()), m_lastHeard(Clock::now())
{
    setObjectName(OrvString::fromUtf8(name()));
}

OrvParlonNatsTransport::~OrvParlonNatsTransport() { end(true); }

std::string OrvParlonNatsTransport::name() const { return m_space + '/' + m_id; }

void OrvParlonNatsTransport::sendMessage(const OrvJsonObject &message)
{
    sendCompactText(OrvJsonDocument(message).toJson(OrvJsonDocument::Compact));
}

void OrvParlonNatsTransport::sendCompactText(OrvByteArray text)
{
    const std::lock_guard lock(m_mutex);
    if (!m_open || m_overflowed)
        return;
    // The byte limit counts only when something is already queued, so one text larger than the
    // limit can still go out alone. With a limit of 100 bytes and 60 queued, a text of 50
    // overflows (110 > 100), while one of 500 passes on an empty queue.
    if (m_unacknowledged.size() >= m_bufferLimit
        || (!m_unacknowledged.empty() && m_unacknowledgedBytes + std::size_t(text.size()) > m_bufferBytesLimit)) {
        // The server's next check ends the session; nothing is sent unnumbered.
        m_overflowed = true;
        return;
    }
    const std::uint64_t sequence = ++m_lastSent;
    // Restarting the clock on every send would let a steady stream of messages put off the resend
    // of the oldest one.
    if (m_unacknowledged.empty())
        m_lastResend = Clock::now();
    m_unacknowledged.push_back({sequence, std::string(text.view())});
    m_unacknowledgedBytes += m_unacknowledged.back().text.size();
    // The frame head carries m_received, so this message acknowledges too and no separate beat is
    // needed.
    m_ackOwed = false;
    m_link->publish(m_outSubject, orvNatsFrameHead(OrvNatsFrame::Message, sequence, m_received).view(),
                    m_unacknowledged.back().text);
}

void OrvParlonNatsTransport::close()
{
    if (m_server)
        m_server->endSession(this, true);
    else
        end(true);
}

bool OrvParlonNatsTransport::isOpen() const
{
    const std::lock_guard lock(m_mutex);
    return m_open;
}

void OrvParlonNatsTransport::end(bool tellPage)
{
    const std::lock_guard lock(m_mutex);
    if (!std::exchange(m_open, false))
        return;
    if (tellPage)
        m_link->publish(m_outSubject, orvNatsFrameHead(OrvNatsFrame::Close, m_lastSent, m_received).view());
    m_unacknowledged.clear();
    m_unacknowledgedBytes = 0;
}

void OrvParlonNatsTransport::sendControl(char kind)
{
    // Under m_mutex.
    m_ackOwed = false;
    m_link->publish(m_outSubject, orvNatsFrameHead(OrvNatsFrame::Kind(kind), m_lastSent, m_received).view());
}

void OrvParlonNatsTransport::dropAcknowledged(std::uint64_t acknowledged)
{
    // Under m_mutex.
    bool dropped = false;
    // Acknowledgements are cumulative: with 4, 5 and 6 queued, 5 drops 4 and 5.
    while (!m_unacknowledged.empty() && m_unacknowledged.front().sequence <= acknowledged) {
        m_unacknowledgedBytes -= m_unacknowledged.front().text.size();
        m_unacknowledged.pop_front();
        dropped = true;
    }
    if (dropped)
        m_lastResend = Clock::now();
}

void OrvParlonNatsTransport::resendAfter(std::uint64_t acknowledged)
{
    // Under m_mutex. The page drops what it already has.
    dropAcknowledged(acknowledged);
    for (const Sent &sent : m_unacknowledged)
        m_link->publish(m_outSubject, orvNatsFrameHead(OrvNatsFrame::Message, sent.sequence, m_received).view(),
                        sent.text);
    if (!m_unacknowledged.empty())
        m_ackOwed = false;
    m_lastResend = Clock::now();
}

bool OrvParlonNatsTransport::receiveFrame(std::string_view data, Clock::time_point now)
{
    const std::optional<OrvNatsFrame> frame = orvParseNatsFrame(data);
    if (!frame) {
        orvWarning(OrvNatsWarnings::badFrame, name().c_str());
        return false;
    }
    // An unreadable frame returns before this, so it does not put off the session timeout.
    m_lastHeard = now;
    bool deliver = false;
    bool askResend = false;
    bool owe = false;
    {
        // The mutex is not recursive and askForResend() locks it again, so decisions are noted in
        // locals and acted on after this block.
        const std::lock_guard lock(m_mutex);
        if (!m_open)
            return true;
        switch (frame->kind) {
        case OrvNatsFrame::Message:
            dropAcknowledged(frame->acknowledged);
            // With m_received at 7, 8 is delivered, 7 or lower is a repeat, and 9 shows a gap; 9
            // is not kept, so it has to come again after 8.
            if (frame->sequence == m_received + 1) {
                m_received = frame->sequence;
                deliver = true;
                m_ackOwed = true;
            } else if (frame->sequence <= m_received) {
                // A repeat: the page missed our acknowledgement.
                m_ackOwed = true;
            } else {
                askResend = true;
            }
            break;
        case OrvNatsFrame::Beat:
            dropAcknowledged(frame->acknowledged);
            // A beat takes no number of its own but names the last one sent: 9 against m_received
            // 7 means 8 and 9 are missing.
            askResend = frame->sequence > m_received;
            // Answered, so the page hears that the host is there.
            if (!askResend)
                sendControl(OrvNatsFrame::Beat);
            break;
        case OrvNatsFrame::Resend:
            resendAfter(frame->acknowledged);
            askResend = frame->sequence > m_received;
            if (!askResend && m_unacknowledged.empty())
                sendControl(OrvNatsFrame::Beat);
            break;
        case OrvNatsFrame::Close:
            break;
        }
        owe = m_ackOwed;
    }
    if (frame->kind == OrvNatsFrame::Close) {
        if (m_server)
            m_server->endSession(this, false);
        return true;
    }
    // Asks once per gap: with 8 missing, the arrival of 9 asks and 10 does not, as both compare
    // against 8.
    if (askResend && m_resendAskedAt != m_received + 1) {
        m_resendAskedAt = m_received + 1;
        askForResend();
    }
    // A burst of messages queues the transport once; acknowledge() looks at m_ackOwed again, so a
    // message sent in between spares the beat.
    if (owe && m_server && !std::exchange(m_ackQueued, true))
        m_server->owesAcknowledgement(this);
    if (!deliver)
        return false;
    if (frame->body.size() > m_maximumMessageSize) {
        orvWarning(OrvNatsWarnings::messageTooBig, name().c_str(), m_maximumMessageSize);
        if (m_server)
            m_server->endSession(this, true);
        return true;
    }
    const OrvJsonDocument document = OrvJsonDocument::fromJson(frame->body);
    // The number is already counted as received, so a dropped text is still acknowledged and the
    // session goes on.
    if (!document.isObject()) {
        orvWarning(OrvNatsWarnings::notObject, name().c_str());
        return false;
    }
    messageReceived(document.object(), this);
    return false;
}

void OrvParlonNatsTransport::askForResend()
{
    const std::lock_guard lock(m_mutex);
    if (m_open)
        sendControl(OrvNatsFrame::Resend);
}

void OrvParlonNatsTransport::acknowledge()
{
    const std::lock_guard lock(m_mutex);
    if (m_open && m_ackOwed)
        sendControl(OrvNatsFrame::Beat);
}

bool OrvParlonNatsTransport::check(Clock::time_point now)
{
    if (now - m_lastHeard > m_timeout) {
        orvWarning(OrvNatsWarnings::silent, name().c_str(), static_cast<long long>(m_timeout.count()));
        return false;
    }
    const std::lock_guard lock(m_mutex);
    if (m_overflowed) {
        orvWarning(OrvNatsWarnings::notAcknowledged, name().c_str(), m_unacknowledged.size());
        return false;
    }
    // Numbers start at 1, so 0 acknowledges nothing and the whole queue is published again under
    // its old numbers.
    if (!m_unacknowledged.empty() && now - m_lastResend >= m_resendInterval)
        resendAfter(0);
    return true;
}
