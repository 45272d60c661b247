/// \file
/// OrvWebSocketSession: one accepted WebSocket connection, carrying JSON objects.
///
/// The server (OrvWebSocketServer) makes a session for every connection whose
/// handshake it accepted and hands it over; the new owner calls start() with
/// its callbacks, and from then on
///   - every incoming text message that is a JSON object reaches onMessage;
///     binary messages and text that is not a JSON object are dropped with a
///     warning naming the peer, and the connection stays open;
///   - a message larger than the settings' limit closes the connection with
///     close code 1009 and a warning;
///   - sendMessage()/sendText() queue one text message each, written in order;
///     a client that lets more than the settings' output limit pile up is
///     disconnected with a warning;
///   - onClosed is called once when the connection has ended for any reason
///     (closed by either side, failed, aborted), from a handler of its own,
///     never from inside a call of the owner.
///
/// A session lives as long as someone holds it: its owner, and each
/// asynchronous operation in progress. Dropping the last reference of the
/// owner does not end a connection that is still reading; call close() (or
/// detach() and close()) first.
///
/// Thread safety: a session runs on the io_context of the thread that created
/// it, which must be the thread that runs that io_context (an OrvThread's
/// loop). start(), detach(), sendText(), sendSharedText(), sendMessage(), close(), abort(),
/// isOpen() and the peer's names may be called from any thread: calls from other
/// threads are posted to the session's loop, in the order they were made on
/// each thread; what a thread sends to the sessions of one loop during a
/// round of its own loop goes in one post at the end of that round, and each
/// session's share leaves in one socket write. Everything else, and every callback, belongs to the session's
/// thread.
#pragma once

#include "platform/base/orvglobal.h"
#include "platform/base/orvstring.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

class OrvJsonObject;
class OrvWebSocketSessionPrivate;

/// One WebSocket connection: reads messages and hands them on, sends messages, closes.
class OrvWebSocketSession : public std::enable_shared_from_this<OrvWebSocketSession>
{
public:
    /// The close codes the host sends.
    enum CloseCode : std::uint16_t {
        NormalClosure = 1000,
        GoingAway = 1001, // the host shuts down
    };

    /// What a session calls.
    struct Callbacks
    {
        /// Called with each message, and once when the session ends.
        ///@{
        std::function<void(const OrvJsonObject &message)> onMessage;
        std::function<void()> onClosed;
        ///@}
    };

    ~OrvWebSocketSession();
    ORV_DISABLE_COPY_MOVE(OrvWebSocketSession)

    /// Starts reading; call once. A session that was closed meanwhile calls
    /// onClosed at once (from a handler).
    void start(Callbacks callbacks);
    /// Forgets the callbacks, e.g. when their target is being destroyed.
    void detach();

    /// Queues `message` as one compact JSON text message. The text is made on
    /// the session's thread (from another thread, `message` is shared, not
    /// copied). Messages sent after close() are dropped.
    void sendMessage(const OrvJsonObject &message);
    /// Queues `text` as one text message; it must be valid UTF-8.
    void sendText(OrvByteArray text);
    /// Queues `text`, which other sessions may be sending too and which
    /// nobody changes, as one text message; it must be valid UTF-8. A text
    /// copied into the output at once is not referred to any longer.
    void sendSharedText(const std::shared_ptr<const OrvByteArray> &text);

    /// Closes the connection cleanly: the output queued so far is written,
    /// then the close handshake is made with `code`.
    void close(CloseCode code = NormalClosure);
    /// Ends the connection at once, dropping queued output.
    void abort();

    bool isOpen() const; ///< started or startable, and not closing or closed
    /// Bytes queued and not yet written; for tests.
    std::size_t pendingOutputBytes() const;

    /// The client's address and port, e.g. "127.0.0.1:51234" or "[::1]:51234".
    const OrvString &peerName() const;
    /// The client's address alone ("127.0.0.1", "::1") and port; empty and 0 when unknown.
    const OrvString &peerAddress() const;
    /// What the server's authentication hook gave for this client (empty without a hook).
    const std::any &identity() const;
    /// The client's port, and the session's event loop.
    ///@{
    std::uint16_t peerPort() const;
    boost::asio::io_context &ioContext() const;
    ///@}

private:
    friend class OrvWebSocketSessionPrivate;
    explicit OrvWebSocketSession(std::unique_ptr<OrvWebSocketSessionPrivate> d);
    std::unique_ptr<OrvWebSocketSessionPrivate> d;
};
