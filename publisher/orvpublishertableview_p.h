// OrvPublisherTableView: a read-only view of a channel's publisher for the
// module's own tests and diagnostics. Each answer is a copy taken under the
// publisher's lock, so it may be asked from any thread; none of them runs
// host code.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"
#include "platform/values/orvvariant.h"

class OrvObject;
class OrvParlon;
class OrvParlonAbstractTransport;
class OrvMetaObjectPublisher;

class OrvPublisherTableView
{
public:
    explicit OrvPublisherTableView(const OrvParlon &channel);
    explicit OrvPublisherTableView(const OrvMetaObjectPublisher &publisher) : m_publisher(publisher) {}

    // ---- ids ----------------------------------------------------------------

    // The id the publisher knows the object by (registered or wrapped); empty when none.
    OrvString idOf(const OrvObject *object) const;
    bool hasId(const OrvObject *object) const;
    // How many objects have an id.
    std::size_t objectsWithIds() const;

    // ---- wrapped objects ----------------------------------------------------

    OrvList<OrvString> wrappedIds() const;
    bool isWrapped(const OrvString &id) const;
    // The object of a wrapped object's record; null when there is none.
    OrvObject *wrappedObject(const OrvString &id) const;
    // The transports of a wrapped object's record, in order; empty when there is none.
    OrvList<OrvParlonAbstractTransport *> wrappedTransports(const OrvString &id) const;
    // Whether a thread is building the description of the wrapped object now.
    bool isBeingWrapped(const OrvString &id) const;
    // The (transport, id) pairs recorded for the removal of a transport.
    OrvMultiHash<OrvParlonAbstractTransport *, OrvString> wrappedIdsByTransport() const;
    std::size_t wrappedIdCount(OrvParlonAbstractTransport *transport) const;

    // ---- change tracking ----------------------------------------------------

    // Notify signal -> the properties it notifies, for a tracked object.
    OrvHash<int, OrvSet<int>> notifySignalProperties(const OrvObject *object) const;
    bool isTracked(const OrvObject *object) const;
    std::size_t trackedObjects() const;
    // The indices of the bindable properties observed on the object.
    OrvList<int> observedBindables(const OrvObject *object) const;
    bool watchesDestruction(const OrvObject *object) const;
    std::size_t signalHandlerCount() const;

    // ---- pending updates and clients ----------------------------------------

    bool hasPendingUpdate(const OrvObject *object) const;
    std::size_t pendingUpdateCount() const;
    // The latest arguments of each notify signal collected for the object.
    OrvHash<int, OrvVariantList> pendingSignalArguments(const OrvObject *object) const;
    // The properties the next batch reads for the object.
    OrvSet<int> pendingPropertyIndices(const OrvObject *object) const;
    bool hasClientState(OrvParlonAbstractTransport *transport) const;
    // Messages queued for the client; 0 for one without state.
    std::size_t queuedMessages(OrvParlonAbstractTransport *transport) const;
    bool updateTimerActive() const;
    int updateTimerId() const;
    bool updatesInitialized() const;
    // The channel's list of connected transports, also those destroyed on
    // another thread whose notice has not arrived yet.
    OrvList<OrvParlonAbstractTransport *> listedTransports() const;

private:
    const OrvMetaObjectPublisher &m_publisher;
};
