/// \file
/// OrvParlonAbstractTransport: one client connection, as the channel sees it.
///
/// A concrete transport moves JSON messages over its medium (a socket, a pipe,
/// an in-process script engine): it emits messageReceived for every message
/// that arrives, passing itself as `transport`, and implements sendMessage to
/// deliver one. The channel identifies the client by the transport's address.
///
/// Thread safety: an ordinary OrvObject with a thread affinity. messageReceived
/// may be emitted on the transport's own thread; it reaches the channel's
/// thread through a queued connection when the two differ. sendMessage is
/// called on the channel's thread and, for signals of objects living in other
/// threads, on those threads: implementations must accept calls from several
/// threads. Such a transport is disconnected (OrvParlon::disconnectFrom, which
/// waits for the sends in flight) before it is destroyed; one destroyed while
/// connected is forgotten safely, but a send from another thread may be
/// running into it at that moment.
#pragma once

#include "platform/json/orvjson.h"
#include "platform/object/orvobject.h"

#include <memory>

/// The compact JSON text of one message, written once and handed, unchanged,
/// to every transport it goes to (sendSharedText).
using OrvParlonSharedText = std::shared_ptr<const OrvByteArray>;

/// A transport's interface to the channel: a subclass sends the channel's messages (sendMessage()) and hands it what its peer sent (messageReceived()).
class OrvParlonAbstractTransport : public OrvObject
{
    ORV_OBJECT(OrvParlonAbstractTransport, OrvObject)

public:
    /// A transport not yet connected to any channel.
    explicit OrvParlonAbstractTransport(OrvObject *parent = nullptr);
    ~OrvParlonAbstractTransport() override;

    /// Delivers `message` to the client; fire and forget.
    virtual void sendMessage(const OrvJsonObject &message) = 0;
    /// Whether the transport takes messages as their compact JSON text
    /// (sendCompactText). The channel then writes a large answer (an init's)
    /// straight as text, without building it as an object first.
    virtual bool sendsCompactText() const { return false; }
    /// Delivers one message given as the compact JSON text of an object
    /// (what OrvJsonDocument::toJson(Compact) writes). Called only when
    /// sendsCompactText() is true, on the threads sendMessage is called on.
    /// The default reads the text back and calls sendMessage.
    virtual void sendCompactText(OrvByteArray text);
    /// Delivers one message given as compact JSON text that the same call
    /// hands to other transports too: a signal's message is written once for
    /// all its clients. Called only when sendsCompactText() is true, on the
    /// threads sendMessage is called on. The text never changes; a transport
    /// that still needs it after returning keeps a copy of the pointer, one
    /// that copies the bytes out at once keeps nothing. The default calls
    /// sendCompactText with a copy of the bytes.
    virtual void sendSharedText(const OrvParlonSharedText &text);

    /// Signal: one message from the client.
    void messageReceived(const OrvJsonObject &message, OrvParlonAbstractTransport *transport);
};
