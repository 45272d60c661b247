// The idle watch of the open sessions, and the answers to the client's
// pings. A client silent for half of the idle timeout gets a ping; one
// silent for all of it is dropped with a warning. One timer per loop and
// timeout wakes when the next of those is due, counted from the last bytes
// received.
#include "transports/websocket/orvwebsocketsessionprivate_p.h"

#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace OrvWebSocketFrames;

OrvWebSocketIdleStep orvWebSocketIdleStep(std::chrono::milliseconds silence, bool pinged,
                                          std::chrono::milliseconds timeout)
{
    const auto half = timeout / 2;
    if (silence >= timeout)
        return {OrvWebSocketIdleStep::Drop, {}};
    if (silence >= half)
        return {pinged ? OrvWebSocketIdleStep::Wait : OrvWebSocketIdleStep::Ping, timeout - silence};
    return {OrvWebSocketIdleStep::Wait, half - silence};
}

namespace {

// The idle watches of one loop, one per idle timeout in use; they go with
// the loop.
class IdleWatches : public boost::asio::io_context::service
{
public:
    static inline boost::asio::io_context::id id;

    explicit IdleWatches(boost::asio::io_context &context) : boost::asio::io_context::service(context) {}

    OrvWebSocketIdleWatch &watchOf(std::chrono::milliseconds timeout)
    {
        for (const auto &[t, watch] : m_watches) {
            if (t == timeout)
                return *watch;
        }
        return *m_watches.emplace_back(timeout, std::make_unique<OrvWebSocketIdleWatch>(get_io_context(), timeout))
                    .second;
    }

private:
    void shutdown() override
    {
        for (const auto &entry : m_watches)
            entry.second->stop();
    }

    std::vector<std::pair<std::chrono::milliseconds, std::unique_ptr<OrvWebSocketIdleWatch>>> m_watches;
};

void unlink(OrvWebSocketIdleWatch::List &list, OrvWebSocketSessionPrivate &s)
{
    (s.idlePrevious ? s.idlePrevious->idleNext : list.first) = s.idleNext;
    (s.idleNext ? s.idleNext->idlePrevious : list.last) = s.idlePrevious;
    s.idlePrevious = s.idleNext = nullptr;
}

void append(OrvWebSocketIdleWatch::List &list, OrvWebSocketSessionPrivate &s)
{
    s.idlePrevious = list.last;
    s.idleNext = nullptr;
    (list.last ? list.last->idleNext : list.first) = &s;
    list.last = &s;
}

} // namespace

OrvWebSocketIdleWatch &OrvWebSocketIdleWatch::of(boost::asio::io_context &context, std::chrono::milliseconds timeout)
{
    return boost::asio::use_service<IdleWatches>(context).watchOf(timeout);
}

OrvWebSocketIdleWatch::OrvWebSocketIdleWatch(boost::asio::io_context &context, std::chrono::milliseconds timeout)
    : m_timeout(timeout), m_timer(context)
{
}

OrvWebSocketIdleWatch::List &OrvWebSocketIdleWatch::listOf(const OrvWebSocketSessionPrivate &session)
{
    return session.pinged ? m_pinged : m_quiet;
}

void OrvWebSocketIdleWatch::join(OrvWebSocketSessionPrivate &session)
{
    session.pinged = false;
    append(m_quiet, session);
    arm();
}

// The list stays in the order of lastHeard: the one heard from goes last.
void OrvWebSocketIdleWatch::heard(OrvWebSocketSessionPrivate &session)
{
    unlink(listOf(session), session);
    session.pinged = false;
    append(m_quiet, session);
}

void OrvWebSocketIdleWatch::leave(OrvWebSocketSessionPrivate &session) { unlink(listOf(session), session); }

// Wakes when the first of either list is due. A first one heard from since
// makes the wake early, which only looks and sleeps again.
void OrvWebSocketIdleWatch::arm()
{
    auto due = std::chrono::steady_clock::time_point::max();
    if (m_quiet.first)
        due = m_quiet.first->lastHeard + m_timeout / 2;
    if (m_pinged.first)
        due = std::min(due, m_pinged.first->lastHeard + m_timeout);
    // Nothing due, or the timer wakes first and arms again then (unarmed, it
    // reads as due never).
    if (m_armedAt <= due)
        return;
    m_armedAt = due;
    m_timer.expires_at(due);
    m_timer.async_wait([this](boost::system::error_code ec) {
        if (!ec)
            onTimer();
    });
}

void OrvWebSocketIdleWatch::onTimer()
{
    m_armedAt = std::chrono::steady_clock::time_point::max();
    const auto now = std::chrono::steady_clock::now();
    for (List *list : {&m_pinged, &m_quiet}) {
        while (OrvWebSocketSessionPrivate *session = list->first) {
            const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(now - session->lastHeard);
            const OrvWebSocketIdleStep step = orvWebSocketIdleStep(silence, session->pinged, m_timeout);
            if (step.action == OrvWebSocketIdleStep::Wait)
                break;
            // Off its list before anything is done: pinging may end it.
            unlink(*list, *session);
            if (step.action == OrvWebSocketIdleStep::Drop) {
                session->idleWatch = nullptr;
            } else {
                session->pinged = true;
                append(m_pinged, *session);
            }
            const auto keep = session->self();
            session->onIdle(step.action == OrvWebSocketIdleStep::Drop);
        }
    }
    arm();
}

void OrvWebSocketSessionPrivate::watchIdle()
{
    if (settings->idleTimeout.count() <= 0 || state == State::Finished || idleWatch)
        return;
    idleWatch = &OrvWebSocketIdleWatch::of(ioContext, settings->idleTimeout);
    idleWatch->join(*this);
}

void OrvWebSocketSessionPrivate::heardFrom()
{
    lastHeard = std::chrono::steady_clock::now();
    if (idleWatch)
        idleWatch->heard(*this);
}

void OrvWebSocketSessionPrivate::unwatchIdle()
{
    if (idleWatch)
        std::exchange(idleWatch, nullptr)->leave(*this);
}

void OrvWebSocketSessionPrivate::onIdle(bool drop)
{
    if (!reading())
        return;
    if (drop) {
        orvWarning(OrvWebSocketWarnings::idleTimeout, peerName.toStdString().c_str(),
                   static_cast<long long>(settings->idleTimeout.count()));
        finish();
        return;
    }
    if (state == State::Open)
        writeFrame(Ping, nullptr, 0);
}

// While the output is backed up the pong waits, and a later ping's takes
// its place: one pending pong at most.
void OrvWebSocketSessionPrivate::answerPing(std::string_view payload)
{
    if (state != State::Open)
        return;
    if (stream.unsentBytes() < Stream::flushThreshold && !owedPong) {
        writeFrame(Pong, payload.data(), payload.size());
        return;
    }
    if (!owedPong)
        owedPong = std::make_unique<std::string>();
    owedPong->assign(payload);
}

void OrvWebSocketSessionPrivate::sendOwedPong()
{
    if (!owedPong || state != State::Open || stream.unsentBytes() >= Stream::flushThreshold)
        return;
    const std::unique_ptr<std::string> pong = std::move(owedPong);
    writeFrame(Pong, pong->data(), pong->size());
}
