// OrvParlon: publishes a host's objects to clients over transports.
//
//   OrvParlon channel;
//   channel.registerObject("counter", &counter);
//   channel.connectTo(transport);      // one transport per client
//
// The channel keeps the list of connected transports; everything else is
// done by its OrvMetaObjectPublisher.
//
// Thread safety: a channel and its publisher live on one thread and are used
// from it. Transports on other threads deliver through queued connections.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/object/orvobject.h"
#include "platform/property/orvbindable.h"
#include "platform/property/orvproperty.h"
#include "platform/base/orvstring.h"

class OrvParlonAbstractTransport;
class OrvParlonPrivate;

class OrvParlon : public OrvObject
{
    ORV_OBJECT(OrvParlon, OrvObject)
    ORV_DECLARE_PRIVATE(OrvParlon)

public:
    explicit OrvParlon(OrvObject *parent = nullptr);
    ~OrvParlon() override;

    void registerObjects(const OrvHash<OrvString, OrvObject *> &objects);
    OrvHash<OrvString, OrvObject *> registeredObjects() const;
    void registerObject(const OrvString &id, OrvObject *object);
    void deregisterObject(OrvObject *object);

    bool blockUpdates() const;
    void setBlockUpdates(bool block);
    OrvBindable<bool> bindableBlockUpdates();

    int propertyUpdateInterval() const;
    void setPropertyUpdateInterval(int interval);
    OrvBindable<int> bindablePropertyUpdateInterval();

    // The transport of the client whose message is being handled: set while
    // a method invoked by a client or a property write runs (on the channel's
    // thread), null elsewhere, also in a future's continuation. Lets a method
    // keep state per client; take it before returning a future.
    OrvParlonAbstractTransport *currentTransport() const;

    // Signal: relayed from the publisher after each change of blockUpdates.
    void blockUpdatesChanged(bool block);

    // Slots.
    void connectTo(OrvParlonAbstractTransport *transport);
    void disconnectFrom(OrvParlonAbstractTransport *transport);

protected:
    OrvParlon(OrvParlonPrivate &dd, OrvObject *parent);

private:
    friend class OrvParlonPrivate;
    friend class OrvMetaObjectPublisher;
    void _orv_transportDestroyed(OrvObject *object);
};
