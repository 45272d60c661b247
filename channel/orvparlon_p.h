// The private part of OrvParlon.
#pragma once

#include "channel/orvparlon.h"
#include "platform/object/orvobject_p.h"
#include "platform/object/orvpointer.h"

class OrvMetaObjectPublisher;

class OrvParlonPrivate : public OrvObjectPrivate
{
    ORV_DECLARE_PUBLIC(OrvParlon)

public:
    OrvParlonPrivate() = default;
    static OrvParlonPrivate *get(OrvParlon *channel) { return channel->d_func(); }
    static const OrvParlonPrivate *get(const OrvParlon *channel) { return channel->d_func(); }

    // Names the transport whose message is handled while it lives on the
    // stack, for currentTransport(). Scopes nest (a method may handle further
    // messages in a nested loop), also of different channels. It touches
    // neither the channel nor the transport, either of which the handled
    // message may destroy.
    class HandlingScope
    {
    public:
        HandlingScope(const OrvParlon *channel, OrvParlonAbstractTransport *transport);
        ~HandlingScope();
        ORV_DISABLE_COPY_MOVE(HandlingScope)
        static OrvParlonAbstractTransport *transportFor(const OrvParlon *channel);

    private:
        const OrvParlon *const m_channel;
        const OrvPointer<OrvParlonAbstractTransport> m_transport;
        HandlingScope *const m_outer;
    };

    void init();
    void _orv_transportDestroyed(OrvObject *object);

    // The list of connected transports is the publisher's (connectTransport
    // and its kin), under its lock: it is read from the threads that forward signals.
    OrvMetaObjectPublisher *publisher = nullptr; // a child of the channel
};
