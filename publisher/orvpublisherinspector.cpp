/*
 * Answers questions about the publisher's bookkeeping: object ids, wrapped objects, property
 * tracking, pending updates and client queues. Every query locks the publisher's mutex for its
 * whole body, looks in one or two tables and returns by value, so no caller holds a reference into
 * a table once the lock is released. Lookups go through find or count, so asking about an absent
 * key adds no entry and leaves the sizes reported here unchanged. Two queries in a row are two
 * separate locks, and the tables may change between them.
 */
#include "publisher/orvpublisherinspector_p.h"

#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "publisher/orvmetaobjectpublisher.h"

// Every answer below reads the tables under the publisher's lock.
#define ORV_INSPECT(p) OrvMutexLocker lock((p).gate->mutex)

// Follows the channel's private part to its publisher and dereferences it unchecked, so the
// channel must already have one.
OrvPublisherInspector::OrvPublisherInspector(const OrvParlon &channel)
    : m_publisher(*OrvParlonPrivate::get(&channel)->publisher)
{
}

// The pointer serves only as a lookup key; nothing of the object is read. An object without an id
// gives an empty string.
OrvString OrvPublisherInspector::idOf(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    auto it = m_publisher.idsByObject.find(object);
    return it == m_publisher.idsByObject.end() ? OrvString() : it->second;
}

bool OrvPublisherInspector::hasId(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.idsByObject.count(object) > 0;
}

std::size_t OrvPublisherInspector::objectsWithIds() const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.idsByObject.size();
}

// The ids come in the table's own iteration order, so compare them as a set.
OrvList<OrvString> OrvPublisherInspector::wrappedIds() const
{
    ORV_INSPECT(m_publisher);
    OrvList<OrvString> ids;
    for (const auto &[id, record] : m_publisher.wrappedById)
        ids.push_back(id);
    return ids;
}

bool OrvPublisherInspector::isWrapped(const OrvString &id) const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.wrappedById.count(id) > 0;
}

// Null for an unknown id. The lock covers only the lookup: the pointer returned keeps nothing
// alive.
OrvObject *OrvPublisherInspector::wrappedObject(const OrvString &id) const
{
    ORV_INSPECT(m_publisher);
    auto it = m_publisher.wrappedById.find(id);
    return it == m_publisher.wrappedById.end() ? nullptr : it->second.object;
}

OrvList<OrvParlonAbstractTransport *> OrvPublisherInspector::wrappedTransports(const OrvString &id) const
{
    ORV_INSPECT(m_publisher);
    auto it = m_publisher.wrappedById.find(id);
    return it == m_publisher.wrappedById.end() ? OrvList<OrvParlonAbstractTransport *>() : it->second.transports;
}

// False both for an unknown id and for a record that is no longer being wrapped; isWrapped tells
// the two apart.
bool OrvPublisherInspector::isBeingWrapped(const OrvString &id) const
{
    ORV_INSPECT(m_publisher);
    auto it = m_publisher.wrappedById.find(id);
    return it != m_publisher.wrappedById.end() && it->second.isBeingWrapped();
}

OrvMultiHash<OrvParlonAbstractTransport *, OrvString> OrvPublisherInspector::wrappedIdsByTransport() const
{
    ORV_INSPECT(m_publisher);
    // The copy is complete before the lock is released, because the return value is built before
    // locals are destroyed.
    return m_publisher.wrappedIdsByTransport;
}

// Counts the entries stored under this transport: three ids give 3, no entry gives 0.
std::size_t OrvPublisherInspector::wrappedIdCount(OrvParlonAbstractTransport *transport) const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.wrappedIdsByTransport.count(transport);
}

// An empty result can mean an untracked object or a tracked one with no entries; isTracked tells
// which.
OrvHash<int, OrvSet<int>> OrvPublisherInspector::notifySignalProperties(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    auto it = m_publisher.notifySignalProperties.find(object);
    return it == m_publisher.notifySignalProperties.end() ? OrvHash<int, OrvSet<int>>() : it->second;
}

bool OrvPublisherInspector::isTracked(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.notifySignalProperties.count(object) > 0;
}

std::size_t OrvPublisherInspector::trackedObjects() const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.notifySignalProperties.size();
}

OrvList<int> OrvPublisherInspector::observedBindables(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    OrvList<int> indices;
    // One object can have several observers, each its own entry, so the whole range is walked.
    // Without any, the range is empty and so is the list.
    const auto range = m_publisher.bindableObservers.equal_range(object);
    for (auto it = range.first; it != range.second; ++it)
        indices.push_back(it->second.propertyIndex);
    return indices;
}

bool OrvPublisherInspector::watchesDestruction(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    // Any handler: the object may have changed threads since it was watched.
    for (const auto &[thread, handler] : m_publisher.signalHandlersByThread) {
        if (handler.isConnected(object, OrvParlonInternal::destroyedSignalIndex))
            return true;
    }
    return false;
}

std::size_t OrvPublisherInspector::signalHandlerCount() const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.signalHandlersByThread.size();
}

bool OrvPublisherInspector::hasPendingUpdate(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.pendingUpdates.count(object) > 0;
}

std::size_t OrvPublisherInspector::pendingUpdateCount() const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.pendingUpdates.size();
}

// Empty when nothing is pending, but also when the pending update holds no signal arguments;
// hasPendingUpdate separates the cases.
OrvHash<int, OrvVariantList> OrvPublisherInspector::pendingSignalArguments(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    auto it = m_publisher.pendingUpdates.find(object);
    return it == m_publisher.pendingUpdates.end() ? OrvHash<int, OrvVariantList>() : it->second.signalArguments;
}

OrvSet<int> OrvPublisherInspector::pendingPropertyIndices(const OrvObject *object) const
{
    ORV_INSPECT(m_publisher);
    auto it = m_publisher.pendingUpdates.find(object);
    if (it == m_publisher.pendingUpdates.end())
        return {};
    // The pending update needs the object's notify table to work out its properties. Both are read
    // under the same lock so that they match, and an object without a notify table is given an
    // empty one.
    auto notify = m_publisher.notifySignalProperties.find(object);
    return it->second.propertyIndices(notify == m_publisher.notifySignalProperties.end() ? OrvHash<int, OrvSet<int>>()
                                                                                         : notify->second);
}

bool OrvPublisherInspector::hasClientState(OrvParlonAbstractTransport *transport) const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.clientStates.count(transport) > 0;
}

// Zero for an unknown transport as well as for an empty queue; hasClientState distinguishes them.
std::size_t OrvPublisherInspector::queuedMessages(OrvParlonAbstractTransport *transport) const
{
    ORV_INSPECT(m_publisher);
    auto it = m_publisher.clientStates.find(transport);
    return it == m_publisher.clientStates.end() ? 0 : it->second.queue.size();
}

bool OrvPublisherInspector::updateTimerActive() const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.updateTimer.isActive();
}

int OrvPublisherInspector::updateTimerId() const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.updateTimer.timerId();
}

bool OrvPublisherInspector::updatesInitialized() const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.updatesInitialized;
}

// Copies the list, not the transports: a pointer in it may outlive its transport once the lock is
// gone.
OrvList<OrvParlonAbstractTransport *> OrvPublisherInspector::listedTransports() const
{
    ORV_INSPECT(m_publisher);
    return m_publisher.listedTransports;
}
