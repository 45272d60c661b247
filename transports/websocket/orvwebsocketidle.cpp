// The idle timer of an open session, and the answers to the client's pings.
// A client silent for half of the idle timeout gets a ping; one silent for
// all of it is dropped with a warning. The timer wakes when the next of
// those is due, counted from the last bytes received.
#include "transports/websocket/orvwebsocketsessionprivate_p.h"

#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"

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

void OrvWebSocketSessionPrivate::armIdleTimer()
{
    if (settings->idleTimeout.count() <= 0 || state == State::Finished)
        return;
    if (!idleTimer)
        idleTimer.emplace(ioContext);
    idleTimer->expires_at(lastHeard + settings->idleTimeout / 2);
    idleTimer->async_wait([self = self()](boost::system::error_code ec) {
        if (!ec)
            self->d->onIdleTick();
    });
}

void OrvWebSocketSessionPrivate::onIdleTick()
{
    if (!reading())
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastHeard);
    if (silence < settings->idleTimeout / 2)
        pinged = false; // heard from since the ping
    const OrvWebSocketIdleStep step = orvWebSocketIdleStep(silence, pinged, settings->idleTimeout);
    if (step.action == OrvWebSocketIdleStep::Drop) {
        orvWarning(OrvWebSocketWarnings::idleTimeout, peerName.toStdString().c_str(),
                   static_cast<long long>(settings->idleTimeout.count()));
        finish();
        return;
    }
    if (step.action == OrvWebSocketIdleStep::Ping) {
        pinged = true;
        if (state == State::Open)
            writeFrame(Ping, nullptr, 0);
    }
    idleTimer->expires_at(now + step.wait);
    idleTimer->async_wait([self = self()](boost::system::error_code ec) {
        if (!ec)
            self->d->onIdleTick();
    });
}

// While the output is backed up the pong waits, and a later ping's takes
// its place: one pending pong at most.
void OrvWebSocketSessionPrivate::answerPing(std::string_view payload)
{
    if (state != State::Open)
        return;
    if (ws->next_layer().unsentBytes() < Stream::flushThreshold && !pongOwed) {
        writeFrame(Pong, payload.data(), payload.size());
        return;
    }
    owedPong.assign(payload);
    pongOwed = true;
}

void OrvWebSocketSessionPrivate::sendOwedPong()
{
    if (state != State::Open || ws->next_layer().unsentBytes() >= Stream::flushThreshold)
        return;
    pongOwed = false;
    writeFrame(Pong, owedPong.data(), owedPong.size());
}
