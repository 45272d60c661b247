// Forgetting destroyed objects and removed transports.
#include "publisher/orvmetaobjectpublisher.h"

#include <algorithm>

// A long-lived client that is sent many short-lived objects would otherwise
// grow the table without end.
void OrvMetaObjectPublisher::forgetWrappedLocked(const OrvString &id, const OrvObject *object)
{
    auto record = wrappedById.find(id);
    if (record == wrappedById.end() || record->second.object != object)
        return;
    for (OrvParlonAbstractTransport *transport : record->second.transports) {
        auto range = wrappedIdsByTransport.equal_range(transport);
        for (auto pair = range.first; pair != range.second;) {
            if (pair->second == id)
                pair = wrappedIdsByTransport.erase(pair);
            else
                ++pair;
        }
    }
    wrappedById.erase(record);
}

void OrvMetaObjectPublisher::objectDestroyed(const OrvObject *object)
{
    OrvMutexLocker lock(gate->mutex);
    objectDestroyedLocked(object);
}

void OrvMetaObjectPublisher::objectDestroyedLocked(const OrvObject *object)
{
    registryChanges.fetch_add(1, std::memory_order_release);
    OrvString id;
    if (auto it = idsByObject.find(object); it != idsByObject.end()) {
        id = it->second;
        idsByObject.erase(it);
    }
    if (auto it = objectsById.find(id); it != objectsById.end() && it->second == object)
        objectsById.erase(it);
    else
        forgetWrappedLocked(id, object);
    // Wrapped before it was registered: its first id names it too.
    if (auto it = wrappedIdsOfRegistered.find(object); it != wrappedIdsOfRegistered.end()) {
        forgetWrappedLocked(it->second, object);
        wrappedIdsOfRegistered.erase(it);
    }
    // An object registered under several ids knows only its last one; the
    // others must not keep pointing at it.
    if (objectsWithSeveralIds.erase(object))
        erase_if(objectsById, [object](const auto &entry) { return entry.second == object; });
    // Registered objects are watched from registration on, so their
    // connections exist before the first client too. Every handler is asked:
    // the object may have changed threads since, and it is not touched here
    // (it may be half destroyed, or a stale key).
    for (auto &[thread, handler] : signalHandlersByThread)
        handler.remove(object);
    notifySignalProperties.erase(object);
    pendingUpdates.erase(object);
    const auto range = bindableObservers.equal_range(object);
    if (range.first != range.second) {
        Observers observers;
        for (auto it = range.first; it != range.second; ++it)
            observers.push_back(std::move(it->second.observer));
        bindableObservers.erase(range.first, range.second);
        releaseObservers(object, std::move(observers));
    }
}

void OrvMetaObjectPublisher::transportRemoved(OrvParlonAbstractTransport *transport)
{
    OrvMutexLocker lock(gate->mutex);
    transportRemovedLocked(transport);
}

void OrvMetaObjectPublisher::transportRemovedLocked(OrvParlonAbstractTransport *transport)
{
    struct Orphan
    {
        const OrvObject *object;
        OrvString id;
    };
    OrvList<Orphan> forget;
    const auto range = wrappedIdsByTransport.equal_range(transport);
    for (auto it = range.first; it != range.second; ++it) {
        auto record = wrappedById.find(it->second);
        if (record == wrappedById.end())
            continue;
        OrvList<OrvParlonAbstractTransport *> &transports = record->second.transports;
        if (auto pos = std::find(transports.begin(), transports.end(), transport); pos != transports.end())
            transports.erase(pos);
        if (transports.empty())
            forget.push_back({record->second.object, it->second});
    }
    wrappedIdsByTransport.erase(transport);
    // A later transport may get the same address; it must start busy with an empty queue.
    clientStates.erase(transport);
    for (const Orphan &orphan : forget) {
        auto current = idsByObject.find(orphan.object);
        if (current != idsByObject.end() && current->second == orphan.id) {
            objectDestroyedLocked(orphan.object);
        } else {
            // Registered since it was wrapped: only its wrapped id goes.
            forgetWrappedLocked(orphan.id, orphan.object);
            wrappedIdsOfRegistered.erase(orphan.object);
        }
    }
}
