// The idle timer of an open session: a tick every half of the idle timeout;
// a client heard from since the last tick is fine, a silent one gets a ping,
// and one still silent at the next tick is dropped with a warning.
#include "transports/websocket/orvwebsocketsessionprivate_p.h"

#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"

void OrvWebSocketSessionPrivate::armIdleTimer()
{
    if (settings->idleTimeout.count() <= 0 || state == State::Finished)
        return;
    if (!idleTimer)
        idleTimer.emplace(ioContext);
    idleTimer->expires_after(settings->idleTimeout / 2);
    idleTimer->async_wait([self = self()](boost::system::error_code ec) {
        if (!ec)
            self->d->onIdleTick();
    });
}

void OrvWebSocketSessionPrivate::onIdleTick()
{
    if (!reading())
        return;
    if (receivedSinceTick) {
        receivedSinceTick = false;
        pinged = false;
    } else if (!pinged) {
        pinged = true;
        if (state == State::Open)
            writeFrame(OrvWebSocketFrames::Ping, nullptr, 0);
    } else {
        orvWarning(OrvWebSocketWarnings::idleTimeout, peerName.toStdString().c_str(),
                   static_cast<long long>(settings->idleTimeout.count()));
        finish();
        return;
    }
    armIdleTimer();
}
