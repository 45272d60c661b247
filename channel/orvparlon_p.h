// The private part of OrvParlon.
#pragma once

#include "channel/orvparlon.h"
#include "platform/object/orvobject_p.h"

class OrvMetaObjectPublisher;

class OrvParlonPrivate : public OrvObjectPrivate
{
    ORV_DECLARE_PUBLIC(OrvParlon)

public:
    OrvParlonPrivate() = default;
    static OrvParlonPrivate *get(OrvParlon *channel) { return channel->d_func(); }
    static const OrvParlonPrivate *get(const OrvParlon *channel) { return channel->d_func(); }

    void init();
    void _orv_transportDestroyed(OrvObject *object);

    OrvList<OrvParlonAbstractTransport *> transports; // connected, in order; not owned
    OrvMetaObjectPublisher *publisher = nullptr;      // a child of the channel
};
