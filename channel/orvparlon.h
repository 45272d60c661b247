/// \file
/// OrvParlon: publishes a host's objects to clients over transports.
///
///   OrvParlon channel;
///   channel.registerObject("counter", &counter);
///   channel.connectTo(transport);      // one transport per client
///
/// The channel keeps the list of connected transports; everything else is
/// done by its OrvMetaObjectPublisher.
///
/// Thread safety: a channel and its publisher live on one thread and are used
/// from it. Transports on other threads deliver through queued connections.
/// Destroying the channel waits for the signals of published objects being
/// forwarded on other threads at that moment; nothing reaches clients after.
/// See OrvMetaObjectPublisher for what a host must make thread-safe.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/object/orvobject.h"
#include "platform/property/orvbindable.h"
#include "platform/property/orvproperty.h"
#include "platform/base/orvstring.h"

class OrvParlonAbstractTransport;
class OrvParlonPrivate;

/// The channel: publishes registered objects to every connected transport, answers their requests and sends them the objects' property changes and signals.
class OrvParlon : public OrvObject
{
    ORV_OBJECT(OrvParlon, OrvObject)
    ORV_DECLARE_PRIVATE(OrvParlon)

public:
    /// Which objects a client may delete by calling their deleteLater(). Only
    /// wrapped objects (published as results, property values or signal
    /// arguments, never registered ones) can be deleted by a client; a refused
    /// request is answered with null and a warning.
    enum ClientDeletion {
        DeleteAnyWrapped,        // every wrapped object (the default)
        DeleteParentlessWrapped, // wrapped objects without a parent, which nothing else owns
        DeleteNone,              // none
    };

    /// A channel with no objects and no transports; `parent` owns it as any object.
    explicit OrvParlon(OrvObject *parent = nullptr);
    ~OrvParlon() override;

    /// The objects published under their ids: registering makes an object known to clients (already connected ones are told at their next init); deregistering announces it as destroyed.
    ///@{
    void registerObjects(const OrvHash<OrvString, OrvObject *> &objects);
    OrvHash<OrvString, OrvObject *> registeredObjects() const;
    // On the channel's thread only: from another thread it is refused with a warning.
    void registerObject(const OrvString &id, OrvObject *object);
    void deregisterObject(OrvObject *object);
    ///@}

    /// Whether property updates are held back (`blockUpdates`): while true, changes are collected but not sent; setting it false sends what was collected.
    ///@{
    bool blockUpdates() const;
    void setBlockUpdates(bool block);
    OrvBindable<bool> bindableBlockUpdates();
    ///@}

    /// The milliseconds between two property-update batches (50 by default); a negative interval sends each change at once.
    ///@{
    int propertyUpdateInterval() const;
    void setPropertyUpdateInterval(int interval);
    OrvBindable<int> bindablePropertyUpdateInterval();
    ///@}

    /// Which objects a client may delete with deleteLater() (DeleteAnyWrapped, the default, DeleteParentlessWrapped or DeleteNone).
    ///@{
    ClientDeletion clientDeletion() const;
    void setClientDeletion(ClientDeletion deletion);
    ///@}

    /// The most property-update messages queued for a client that has not
    /// answered idle (1000 by default); past it, its queue is merged into one
    /// message per object, with a warning naming the client.
    std::size_t clientQueueLimit() const;
    /// Sets how many property-update messages may wait for a client before they are merged into one per object (with a warning).
    void setClientQueueLimit(std::size_t limit);

    /// How long, in milliseconds, the session of a client that asked for one
    /// waits for the client to come back after its connection dropped (30000
    /// by default). A reconnect within it that presents the session's token
    /// goes on where it was: same objects, subscriptions and queued updates,
    /// and the messages the client missed. 0 grants no sessions; sessions
    /// started earlier keep the period they started with.
    int sessionGracePeriod() const;
    /// Sets sessionGracePeriod(); a negative value counts as 0.
    void setSessionGracePeriod(int milliseconds);
    /// Whether a client that asked for error answers is told the text of an
    /// exception that host code threw during its call (true by default).
    /// Off, it is told "The method threw an exception": for hosts that keep
    /// their internals in the process. The log has the text either way.
    bool sendExceptionTexts() const;
    /// Sets sendExceptionTexts().
    void setSendExceptionTexts(bool send);

    /// The transport of the client whose message is being handled: set while
    /// a method invoked by a client or a property write runs (on the channel's
    /// thread), null elsewhere, also in a future's continuation. Lets a method
    /// keep state per client; take it before returning a future.
    OrvParlonAbstractTransport *currentTransport() const;

    /// Signal: relayed from the publisher after each change of blockUpdates.
    void blockUpdatesChanged(bool block);

    /// Slots.
    void connectTo(OrvParlonAbstractTransport *transport);
    /// Returns once no other thread is sending to the transport: signals of
    /// objects living on other threads are sent from their threads, so a
    /// transport that is destroyed while such objects are published is
    /// disconnected first.
    void disconnectFrom(OrvParlonAbstractTransport *transport);

protected:
    /// For a subclass with its own private part.
    OrvParlon(OrvParlonPrivate &dd, OrvObject *parent);

private:
    friend class OrvParlonPrivate;
    friend class OrvMetaObjectPublisher;
    void _orv_transportDestroyed(OrvObject *object);
};
