/*
 * Puts a thin front on OrvMetaObjectPublisher: the publisher created in init() holds the objects,
 * the transport list and the settings, and the accessors here forward to it without keeping
 * copies. What the channel adds is the wiring: connectTo and disconnectFrom make and cut the
 * signal connections that carry a transport's messages to the publisher and its destruction to the
 * channel. A thread-local chain of HandlingScope objects records whose message is being handled,
 * which currentTransport() looks up.
 */
#include "channel/orvparlon.h"

#include "channel/orvparlon_p.h"
#include "channel/orvparlonabstracttransport.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvreflect.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/signalhandler.h"

#include <algorithm>
#include <utility>

// The string-based connections below look up "blockUpdatesChanged(bool)" and
// "_orv_transportDestroyed(OrvObject*)" in this table, so a name changed here has to change there
// too; the compiler does not check it.
ORV_REFLECT(OrvParlon)
    .signal<&OrvParlon::blockUpdatesChanged>("blockUpdatesChanged", {"block"})
    .slot<&OrvParlon::connectTo>("connectTo", {"transport"})
    .slot<&OrvParlon::disconnectFrom>("disconnectFrom", {"transport"})
    .slot<&OrvParlon::_orv_transportDestroyed>("_orv_transportDestroyed", {""})
    .access(OrvMetaMethod::Private)
    .method<&OrvParlon::registerObject>("registerObject", {"id", "object"})
    .method<&OrvParlon::deregisterObject>("deregisterObject", {"object"})
    .property<&OrvParlon::blockUpdates, &OrvParlon::setBlockUpdates>("blockUpdates")
    .notify("blockUpdatesChanged")
    .bindable<&OrvParlon::bindableBlockUpdates>()
    .property<&OrvParlon::propertyUpdateInterval, &OrvParlon::setPropertyUpdateInterval>("propertyUpdateInterval")
    .bindable<&OrvParlon::bindablePropertyUpdateInterval>();

void OrvParlon::blockUpdatesChanged(bool block) { orvEmit(this, &OrvParlon::blockUpdatesChanged, block); }

// ---------------------------------------------------------------------------
// OrvParlonPrivate

void OrvParlonPrivate::init()
{
    ORV_Q(OrvParlon);
    publisher = new OrvMetaObjectPublisher(q);
    // setBlockUpdates on the channel emits nothing itself; this signal-to-signal connection is
    // what makes the channel's blockUpdatesChanged fire.
    OrvObject::connect(publisher, "blockUpdatesChanged(bool)", q, "blockUpdatesChanged(bool)");
}

void OrvParlonPrivate::_orv_transportDestroyed(OrvObject *object)
{
    // The pointer is already null while ~OrvParlon deletes the publisher, and a transport may
    // still report its destruction then.
    if (publisher)
        publisher->listedTransportDestroyed(object);
}

namespace {
// One chain per thread, so channels handling messages on different threads do not see each other's
// scopes.
thread_local OrvParlonPrivate::HandlingScope *innermostHandlingScope = nullptr;
}

// Pushes this scope onto the thread's chain. The links run through the scope objects themselves,
// so nothing is allocated.
OrvParlonPrivate::HandlingScope::HandlingScope(const OrvParlon *channel, OrvParlonAbstractTransport *transport)
    : m_channel(channel), m_transport(transport), m_outer(innermostHandlingScope)
{
    innermostHandlingScope = this;
}

// Restores the scope that was innermost before. This holds only if scopes end in reverse order on
// the thread that made them, as stack objects do.
OrvParlonPrivate::HandlingScope::~HandlingScope() { innermostHandlingScope = m_outer; }

// Walks from the innermost scope outwards and takes the first one of this channel. With A handling
// T1, inside it B handling T2 and inside that A handling T3, A yields T3 and B yields T2; once the
// innermost scope ends, A yields T1 again.
OrvParlonAbstractTransport *OrvParlonPrivate::HandlingScope::transportFor(const OrvParlon *channel)
{
    for (const HandlingScope *scope = innermostHandlingScope; scope; scope = scope->m_outer) {
        if (scope->m_channel == channel)
            return scope->m_transport.data();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// OrvParlon

OrvParlon::OrvParlon(OrvObject *parent) : OrvParlon(*new OrvParlonPrivate, parent) {}

// The public constructor delegates here as well, so init() runs once whichever constructor is
// used.
OrvParlon::OrvParlon(OrvParlonPrivate &dd, OrvObject *parent) : OrvObject(dd, parent)
{
    ORV_D(OrvParlon);
    d->init();
}

OrvParlon::~OrvParlon()
{
    // The publisher goes first, while the channel it reads is still whole:
    // it waits for the emissions other threads are forwarding through it.
    ORV_D(OrvParlon);
    // The member is cleared before the delete starts, so a transport destroyed meanwhile finds
    // null in _orv_transportDestroyed instead of a half-destroyed publisher.
    delete std::exchange(d->publisher, nullptr);
}

OrvParlonAbstractTransport *OrvParlon::currentTransport() const
{
    return OrvParlonPrivate::HandlingScope::transportFor(this);
}

void OrvParlon::registerObjects(const OrvHash<OrvString, OrvObject *> &objects)
{
    for (const auto &[id, object] : objects)
        registerObject(id, object);
}

OrvHash<OrvString, OrvObject *> OrvParlon::registeredObjects() const
{
    return d_func()->publisher->registeredObjects();
}

void OrvParlon::registerObject(const OrvString &id, OrvObject *object)
{
    d_func()->publisher->registerObject(id, object);
}

void OrvParlon::deregisterObject(OrvObject *object)
{
    if (!object) {
        // Would tell every client that an object without id was destroyed.
        orvWarning() << OrvParlonWarnings::nullObjectDeregistration;
        return;
    }
    // Takes the path of a real destruction, by handing the publisher the destroyed signal with the
    // object as its argument. The object itself is not deleted here.
    d_func()->publisher->signalEmitted(object, OrvParlonInternal::destroyedSignalIndex,
                                       OrvVariantList{OrvVariant::fromValue(object)});
}

bool OrvParlon::blockUpdates() const { return d_func()->publisher->blockUpdates(); }
void OrvParlon::setBlockUpdates(bool block) { d_func()->publisher->setBlockUpdates(block); }
OrvBindable<bool> OrvParlon::bindableBlockUpdates() { return d_func()->publisher->bindableBlockUpdates(); }
int OrvParlon::propertyUpdateInterval() const { return d_func()->publisher->propertyUpdateInterval(); }
void OrvParlon::setPropertyUpdateInterval(int interval) { d_func()->publisher->setPropertyUpdateInterval(interval); }
OrvBindable<int> OrvParlon::bindablePropertyUpdateInterval()
{
    return d_func()->publisher->bindablePropertyUpdateInterval();
}

void OrvParlon::connectTo(OrvParlonAbstractTransport *transport)
{
    ORV_D(OrvParlon);
    if (!transport) {
        // A null entry would be used by every later broadcast.
        orvWarning() << OrvParlonWarnings::nullTransport;
        return;
    }
    // Listing comes before connecting, so the first message already finds its transport listed. If
    // the publisher does not take the transport, no connection is made.
    if (!d->publisher->connectTransport(transport))
        return;
    // AutoConnection calls directly on a shared thread and queues across threads. A duplicate
    // connection would handle every message twice, which UniqueConnection rules out.
    OrvObject::connect(transport, &OrvParlonAbstractTransport::messageReceived, d->publisher,
                       &OrvMetaObjectPublisher::handleMessage, Orv::AutoConnection | Orv::UniqueConnection);
    OrvObject::connect(transport, "destroyed(OrvObject*)", this, "_orv_transportDestroyed(OrvObject*)");
}

void OrvParlon::disconnectFrom(OrvParlonAbstractTransport *transport)
{
    ORV_D(OrvParlon);
    if (!d->publisher->isListed(transport))
        return;
    // The null arguments stand for any signal and any slot: first the destroyed connection to the
    // channel goes, then messageReceived to the publisher. No new message is taken in by the time
    // the transport leaves the list.
    OrvObject::disconnect(transport, nullptr, this, nullptr);
    OrvObject::disconnect(transport, nullptr, d->publisher, nullptr);
    if (!d->publisher->disconnectTransport(transport))
        return;
    // Signals of objects of other threads are sent from there: once those in
    // flight have ended, nothing reaches the transport from another thread,
    // and the host may destroy it.
    d->publisher->waitForForwardingInFlight();
}

OrvParlon::ClientDeletion OrvParlon::clientDeletion() const { return d_func()->publisher->clientDeletion(); }
void OrvParlon::setClientDeletion(ClientDeletion deletion) { d_func()->publisher->setClientDeletion(deletion); }
bool OrvParlon::sendExceptionTexts() const { return d_func()->publisher->sendExceptionTexts(); }
void OrvParlon::setSendExceptionTexts(bool send) { d_func()->publisher->setSendExceptionTexts(send); }
std::size_t OrvParlon::clientQueueLimit() const { return d_func()->publisher->clientQueueLimit(); }
int OrvParlon::sessionGracePeriod() const { return d_func()->publisher->sessionGracePeriod(); }
void OrvParlon::setSessionGracePeriod(int milliseconds)
{
    d_func()->publisher->setSessionGracePeriod(std::max(milliseconds, 0));
}
void OrvParlon::setClientQueueLimit(std::size_t limit) { d_func()->publisher->setClientQueueLimit(limit); }

// Reached by name through the connection made in connectTo.
void OrvParlon::_orv_transportDestroyed(OrvObject *object) { d_func()->_orv_transportDestroyed(object); }
