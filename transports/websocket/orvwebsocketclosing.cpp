// The end of a connection: the close handshake from either side (with a
// timeout for a client that never answers), failing the connection with a
// close code, the teardown that lets the output and then the socket drain
// (orvdrainingtcpstream_p.h), aborting, and telling the owner once it is over.
#include "transports/websocket/orvwebsocketsessionprivate_p.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <utility>

namespace beast = boost::beast;

namespace {

// How long a closing connection waits for the client's close frame.
constexpr std::chrono::seconds closeTimeout{30};

} // namespace

void OrvWebSocketSessionPrivate::requestClose(OrvWebSocketSession::CloseCode code)
{
    if (state == State::Handshake)
        doAbort(); // nothing to close cleanly
    else if (state == State::Open)
        sendClose(code); // the client's close frame, read as usual, ends it
}

void OrvWebSocketSessionPrivate::sendClose(std::uint16_t code, bool answering)
{
    if (state != State::Open)
        return;
    state = State::Closing;
    openForOthers = false;
    const unsigned char payload[2] = {std::uint8_t(code >> 8), std::uint8_t(code)};
    writeFrame(OrvWebSocketFrames::Close, payload, sizeof payload);
    if (!answering && state != State::Finished) {
        // A client that never answers is not waited for forever.
        closeTimer = std::make_unique<boost::asio::steady_timer>(ioContext);
        closeTimer->expires_after(closeTimeout);
        closeTimer->async_wait([self = self()](boost::system::error_code ec) {
            if (!ec)
                self->d->doAbort();
        });
    }
}

// Fails the connection: the close frame with `code`, then the teardown.
void OrvWebSocketSessionPrivate::fail(std::uint16_t code)
{
    sendClose(code);
    tearDown();
}

// After the close frames: what is gathered goes out, then the socket drains
// and closes.
void OrvWebSocketSessionPrivate::tearDown()
{
    if (state == State::TearingDown || state == State::Finished)
        return;
    state = State::TearingDown;
    Stream &output = stream;
    output.whenDrained([self = self()] {
        OrvWebSocketSessionPrivate &d = *self->d;
        if (d.state == State::Finished)
            return;
        OrvWebSocketDetail::drainAndClose(d.tcp(), [self](boost::system::error_code) { self->d->finish(); });
    });
}

void OrvWebSocketSessionPrivate::doAbort()
{
    if (state == State::Finished)
        return;
    boost::system::error_code ignored;
    tcp().socket().close(ignored);
    finish();
}

void OrvWebSocketSessionPrivate::finish()
{
    if (state == State::Finished)
        return;
    state = State::Finished;
    openForOthers = false;
    boost::system::error_code ignored;
    tcp().socket().close(ignored);
    unwatchIdle();
    if (closeTimer)
        closeTimer->cancel();
    if (handshake) {
        handshake->deadline.cancel();
        handshake->onOpen = nullptr;
    }
    leaveBudget();
    if (started)
        boost::asio::post(ioContext, [self = self()] { self->d->notifyClosed(); });
}

void OrvWebSocketSessionPrivate::notifyClosed()
{
    auto onClosed = std::move(callbacks.onClosed);
    callbacks = {};
    if (onClosed)
        onClosed();
}
