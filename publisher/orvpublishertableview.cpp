/*
 * Answers questions about a publisher's tables for tests and diagnostics: ids, wrapped objects,
 * change tracking, pending updates and client queues. Each method locks the mutex the publisher
 * itself uses, looks up or copies what it needs, and returns by value, so the lock is held until
 * the result is built. Two calls are two separate snapshots, and the publisher may change between
 * them. Lookups go through find or count, so asking about an unknown key adds no entry.
 */
#include "publisher/orvpublishertableview_p.h"

#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "publisher/orvmetaobjectpublisher.h"

// Every answer below reads the tables under the publisher's lock.
#define ORV_LOCK_TABLES(p) OrvMutexLocker lock((p).gate->mutex)

// Only a reference is kept, so the channel must already have its publisher and the view must not
// outlive it.
OrvPublisherTableView::OrvPublisherTableView(const OrvParlon &channel)
    : m_publisher(*OrvParlonPrivate::get(&channel)->publisher)
{
}

OrvString OrvPublisherTableView::idOf(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    auto it = m_publisher.idsByObject.find(object);
    return it == m_publisher.idsByObject.end() ? OrvString() : it->second;
}

bool OrvPublisherTableView::hasId(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.idsByObject.count(object) > 0;
}

std::size_t OrvPublisherTableView::objectsWithIds() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.idsByObject.size();
}

OrvList<OrvString> OrvPublisherTableView::wrappedIds() const
{
    ORV_LOCK_TABLES(m_publisher);
    OrvList<OrvString> ids;
    for (const auto &[id, record] : m_publisher.wrappedById)
        ids.push_back(id);
    return ids;
}

bool OrvPublisherTableView::isWrapped(const OrvString &id) const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.wrappedById.count(id) > 0;
}

// The lock ends with the call and the raw pointer does not keep the object alive.
OrvObject *OrvPublisherTableView::wrappedObject(const OrvString &id) const
{
    ORV_LOCK_TABLES(m_publisher);
    auto it = m_publisher.wrappedById.find(id);
    return it == m_publisher.wrappedById.end() ? nullptr : it->second.object;
}

// The order is that in which addTransportLocked appended them.
OrvList<OrvParlonAbstractTransport *> OrvPublisherTableView::wrappedTransports(const OrvString &id) const
{
    ORV_LOCK_TABLES(m_publisher);
    auto it = m_publisher.wrappedById.find(id);
    return it == m_publisher.wrappedById.end() ? OrvList<OrvParlonAbstractTransport *>() : it->second.transports;
}

bool OrvPublisherTableView::isBeingWrapped(const OrvString &id) const
{
    ORV_LOCK_TABLES(m_publisher);
    auto it = m_publisher.wrappedById.find(id);
    return it != m_publisher.wrappedById.end() && it->second.isBeingWrapped();
}

OrvMultiHash<OrvParlonAbstractTransport *, OrvString> OrvPublisherTableView::wrappedIdsByTransport() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.wrappedIdsByTransport;
}

// Counts pairs, and addTransportLocked adds one only when the transport is new to a record, so
// wrapping the same object again for the same client does not raise the count.
std::size_t OrvPublisherTableView::wrappedIdCount(OrvParlonAbstractTransport *transport) const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.wrappedIdsByTransport.count(transport);
}

OrvHash<int, OrvSet<int>> OrvPublisherTableView::notifySignalProperties(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    auto it = m_publisher.notifySignalProperties.find(object);
    // The table holds a pointer to each object's map, so the map itself is copied here while the
    // lock is held.
    return it == m_publisher.notifySignalProperties.end() ? OrvHash<int, OrvSet<int>>() : *it->second;
}

bool OrvPublisherTableView::isTracked(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.notifySignalProperties.count(object) > 0;
}

std::size_t OrvPublisherTableView::trackedObjects() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.notifySignalProperties.size();
}

OrvList<int> OrvPublisherTableView::observedBindables(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    OrvList<int> indices;
    // An object has one entry per observer, hence the range; an object without observers gives an
    // empty list.
    const auto range = m_publisher.bindableObservers.equal_range(object);
    for (auto it = range.first; it != range.second; ++it)
        indices.push_back(it->second.propertyIndex);
    return indices;
}

bool OrvPublisherTableView::watchesDestruction(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    // Any handler: the object may have changed threads since it was watched.
    for (const auto &[thread, handler] : m_publisher.signalHandlersByThread) {
        if (handler.isConnected(object, OrvParlonInternal::destroyedSignalIndex))
            return true;
    }
    return false;
}

std::size_t OrvPublisherTableView::signalHandlerCount() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.signalHandlersByThread.size();
}

// False as soon as sendPendingPropertyUpdates has taken the updates, even while it is still
// building that batch.
bool OrvPublisherTableView::hasPendingUpdate(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.pendingUpdates.count(object) > 0;
}

std::size_t OrvPublisherTableView::pendingUpdateCount() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.pendingUpdates.size();
}

// Also empty when the update holds only changes recorded by propertyValueChanged; hasPendingUpdate
// tells the two cases apart.
OrvHash<int, OrvVariantList> OrvPublisherTableView::pendingSignalArguments(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    auto it = m_publisher.pendingUpdates.find(object);
    return it == m_publisher.pendingUpdates.end() ? OrvHash<int, OrvVariantList>() : it->second.signalArguments;
}

OrvSet<int> OrvPublisherTableView::pendingPropertyIndices(const OrvObject *object) const
{
    ORV_LOCK_TABLES(m_publisher);
    auto it = m_publisher.pendingUpdates.find(object);
    if (it == m_publisher.pendingUpdates.end())
        return {};
    // Both tables are read under one lock, as the batch does. With property 4 changed and signal 7
    // pending, a map of 7 to {2, 3} gives {2, 3, 4}; an untracked object has no map and gives {4}.
    auto notify = m_publisher.notifySignalProperties.find(object);
    return it->second.propertyIndices(notify == m_publisher.notifySignalProperties.end() ? OrvHash<int, OrvSet<int>>()
                                                                                         : *notify->second);
}

bool OrvPublisherTableView::hasClientState(OrvParlonAbstractTransport *transport) const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.clientStates.count(transport) > 0;
}

// Includes answers that sendResponse queued behind updates, which the queue limit leaves out: with
// a limit of 2, two updates and one answer give 3 here without any merging.
std::size_t OrvPublisherTableView::queuedMessages(OrvParlonAbstractTransport *transport) const
{
    ORV_LOCK_TABLES(m_publisher);
    auto it = m_publisher.clientStates.find(transport);
    return it == m_publisher.clientStates.end() ? 0 : it->second.queue.size();
}

// Stays false under a negative update interval, where startPropertyUpdateTimer sends at once
// instead of starting the timer.
bool OrvPublisherTableView::updateTimerActive() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.updateTimer.isActive();
}

int OrvPublisherTableView::updateTimerId() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.updateTimer.timerId();
}

bool OrvPublisherTableView::updatesInitialized() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.updatesInitialized;
}

OrvList<OrvParlonAbstractTransport *> OrvPublisherTableView::listedTransports() const
{
    ORV_LOCK_TABLES(m_publisher);
    return m_publisher.listedTransports;
}
