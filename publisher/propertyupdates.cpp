// Property update batching and client flow control.
#include "channel/orvparlonabstracttransport.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

#include <algorithm>

using namespace OrvParlonProtocol;

// Joins the properties reported directly with those whose notify signal fired. With
// changedProperties {3}, an emission of signal 5 and a map of 5 to {1, 2}, the result is {1, 2,
// 3}. A property reached both ways appears once, and a signal absent from the map adds nothing.
OrvSet<int> OrvMetaObjectPublisher::PropertyUpdate::propertyIndices(
    const OrvHash<int, OrvSet<int>> &signalToProperties) const
{
    OrvSet<int> indices = changedProperties;
    for (const auto &[signalIndex, arguments] : signalArguments) {
        if (auto it = signalToProperties.find(signalIndex); it != signalToProperties.end())
            indices.insert(it->second.begin(), it->second.end());
    }
    return indices;
}

void OrvMetaObjectPublisher::propertyValueChanged(const OrvObject *object, int propertyIndex)
{
    {
        OrvMutexLocker lock(gate->mutex);
        // A queued report may arrive after its object was forgotten: no batch may read it.
        if (!idsByObject.count(object))
            return;
        pendingUpdates[object].changedProperties.insert(propertyIndex);
    }
    startPropertyUpdateTimer(false);
}

void OrvMetaObjectPublisher::startPropertyUpdateTimer(bool forceRestart)
{
    if (!thread()->isCurrentThread()) {
        // A notify signal of an object of another thread. The timer, the
        // settings and the transports belong to our thread: a batch built
        // here would send on transports that expect only their own thread.
        // One queued start serves every emission made until it runs.
        OrvMutexLocker lock(gate->mutex);
        if (timerStartQueued)
            return;
        timerStartQueued = true;
        OrvMetaObject::invokeMethod(
            this,
            [this, forceRestart] {
                {
                    OrvMutexLocker lock(gate->mutex);
                    timerStartQueued = false;
                }
                startPropertyUpdateTimer(forceRestart);
            },
            Orv::QueuedConnection);
        return;
    }
    if (blockUpdates())
        return;
    const int interval = propertyUpdateInterval();
    if (interval < 0) {
        sendPendingPropertyUpdates();
        return;
    }
    OrvMutexLocker lock(gate->mutex);
    if (!forceRestart && updateTimer.isActive())
        return;
    updateTimer.start(interval, this);
}

void OrvMetaObjectPublisher::timerEvent(OrvTimerEvent *event)
{
    int updateTimerId = 0;
    {
        OrvMutexLocker lock(gate->mutex);
        updateTimerId = updateTimer.timerId();
    }
    if (event->timerId() != updateTimerId) {
        OrvObject::timerEvent(event);
        return;
    }
    if (propertyUpdateInterval() <= 0) {
        OrvMutexLocker lock(gate->mutex);
        updateTimer.stop();
    }
    // Called from the event loop: nothing may unwind into it. Property reads
    // catch what they throw; this catches what a transport throws.
    try {
        sendPendingPropertyUpdates();
    } catch (...) {
        warnHostThrew(OrvParlonWarnings::sendingUpdates, {});
    }
}

void OrvMetaObjectPublisher::sendPendingPropertyUpdates()
{
    if (blockUpdates())
        return;
    OrvJsonArray broadcastData;
    OrvHash<OrvParlonAbstractTransport *, OrvJsonArray> perTransportData;
    // Taken first: reading properties may run host code that records new changes.
    OrvHash<const OrvObject *, PropertyUpdate> updates;
    {
        OrvMutexLocker lock(gate->mutex);
        updates = std::move(pendingUpdates);
        pendingUpdates.clear();
    }
    for (const auto &[object, update] : updates) {
        OrvString id;
        OrvSet<int> indices;
        {
            // Host code run while this batch is built may have destroyed an object of it.
            OrvMutexLocker lock(gate->mutex);
            auto idIt = idsByObject.find(object);
            if (idIt == idsByObject.end())
                continue;
            id = idIt->second;
            static const OrvHash<int, OrvSet<int>> noSignals;
            auto mapIt = notifySignalProperties.find(object);
            indices = update.propertyIndices(mapIt == notifySignalProperties.end() ? noSignals : *mapIt->second);
        }
        // Read without the lock: property getters are host code.
        const OrvMetaObject *metaObject = object->metaObject();
        OrvJsonObject properties;
        for (int index : indices) {
            properties.insert(OrvString::number(index),
                              wrappedPropertyValue(object, metaObject->property(index), nullptr, id));
        }
        OrvJsonObject signalsObject;
        for (const auto &[signalIndex, arguments] : update.signalArguments)
            signalsObject.insert(OrvString::number(signalIndex), OrvJsonArray::fromVariantList(arguments));
        OrvJsonObject entry;
        entry.insert(keys.object, id);
        entry.insert(keys.signals, signalsObject);
        entry.insert(keys.properties, properties);
        OrvMutexLocker lock(gate->mutex);
        if (auto it = wrappedById.find(id); it != wrappedById.end()) {
            for (OrvParlonAbstractTransport *transport : it->second.transports)
                perTransportData[transport].append(entry);
        } else {
            broadcastData.append(entry);
        }
    }
    OrvList<OrvParlonAbstractTransport *> known;
    OrvList<OrvParlonAbstractTransport *> merged;
    {
        OrvMutexLocker lock(gate->mutex);
        OrvJsonObject message;
        message.insert(keys.type, int(TypePropertyUpdate));
        if (!broadcastData.isEmpty()) {
            message.insert(keys.data, broadcastData);
            for (const OrvPointer<OrvParlonAbstractTransport> &transport : *connectedRecipientsLocked()) {
                if (OrvParlonAbstractTransport *t = transport.data(); t && appendToQueueLocked(t, message))
                    merged.push_back(t);
            }
        }
        for (const auto &[transport, data] : perTransportData) {
            message.insert(keys.data, data);
            if (appendToQueueLocked(transport, message))
                merged.push_back(transport);
        }
        for (const auto &[transport, state] : clientStates)
            known.push_back(transport);
    }
    warnMerged(merged);
    for (OrvParlonAbstractTransport *transport : known)
        sendEnqueuedPropertyUpdates(transport);
}

std::size_t OrvMetaObjectPublisher::clientQueueLimit() const
{
    OrvMutexLocker lock(gate->mutex);
    return maximumQueuedUpdates;
}

void OrvMetaObjectPublisher::setClientQueueLimit(std::size_t limit)
{
    OrvMutexLocker lock(gate->mutex);
    maximumQueuedUpdates = std::max<std::size_t>(limit, 1);
}

namespace {

// One property-update message with one entry per object of the updates in
// `queue`, in the order the objects first appear: the latest value of each
// property and the arguments of the latest emission of each signal. Answers
// queued among them are left out.
OrvJsonObject mergedUpdateMessage(const OrvQueue<OrvJsonObject> &queue)
{
    struct Merged
    {
        OrvJsonObject signals;
        OrvJsonObject properties;
    };
    OrvList<OrvString> order;
    OrvHash<OrvString, Merged> byObject;
    for (const OrvJsonObject &message : queue) {
        if (message.value(keys.type).toInt(-1) != int(TypePropertyUpdate))
            continue;
        for (const OrvJsonValue &entryValue : message.value(keys.data).toArray()) {
            const OrvJsonObject entry = entryValue.toObject();
            const OrvString id = entry.value(keys.object).toString();
            auto [it, isNew] = byObject.try_emplace(id);
            if (isNew)
                order.push_back(id);
            const OrvJsonObject signals = entry.value(keys.signals).toObject();
            for (auto member = signals.begin(); member != signals.end(); ++member)
                it->second.signals.insert(member.key(), member.value());
            const OrvJsonObject properties = entry.value(keys.properties).toObject();
            for (auto member = properties.begin(); member != properties.end(); ++member)
                it->second.properties.insert(member.key(), member.value());
        }
    }
    OrvJsonArray data;
    for (const OrvString &id : order) {
        const Merged &merged = byObject[id];
        OrvJsonObject entry;
        entry.insert(keys.object, id);
        entry.insert(keys.signals, merged.signals);
        entry.insert(keys.properties, merged.properties);
        data.append(entry);
    }
    OrvJsonObject message;
    message.insert(keys.type, int(TypePropertyUpdate));
    message.insert(keys.data, data);
    return message;
}

} // namespace

bool OrvMetaObjectPublisher::appendToQueueLocked(OrvParlonAbstractTransport *transport, const OrvJsonObject &message)
{
    ClientState &state = clientStates[transport];
    state.queue.push_back(message);
    if (state.queue.size() - state.queuedAnswers <= maximumQueuedUpdates)
        return false;
    // Merged each time it overflows: a client that never reads costs one
    // message per object, and the work stays linear in what was queued.
    const bool first = !state.queueMerged;
    state.queueMerged = true;
    // Queued answers follow the merged message in their order: each still
    // comes after the updates that were queued before it.
    OrvQueue<OrvJsonObject> rest;
    rest.push_back(mergedUpdateMessage(state.queue));
    for (OrvJsonObject &queued : state.queue) {
        if (queued.value(keys.type).toInt(-1) != int(TypePropertyUpdate))
            rest.push_back(std::move(queued));
    }
    state.queue = std::move(rest);
    return first;
}

void OrvMetaObjectPublisher::warnMerged(const OrvList<OrvParlonAbstractTransport *> &transports)
{
    for (OrvParlonAbstractTransport *transport : transports)
        orvWarning() << OrvParlonWarnings::mergedUpdates << static_cast<const OrvObject *>(transport);
}

void OrvMetaObjectPublisher::sendResponse(OrvParlonAbstractTransport *transport, const OrvJsonObject &response)
{
    bool ordered = false;
    bool changed = false;
    {
        OrvMutexLocker lock(gate->mutex);
        auto it = clientStates.find(transport);
        ordered = it != clientStates.end() && it->second.extensions.readAfterCall;
        changed = !pendingUpdates.empty();
    }
    // What the call changed goes out (or is queued) as an early batch, so
    // that the client has applied it when the answer arrives. Building it
    // reads properties, host code that may destroy the transport.
    const OrvPointer<OrvParlonAbstractTransport> target(transport);
    if (ordered && changed)
        sendPendingPropertyUpdates();
    if (!target)
        return;
    if (ordered) {
        OrvMutexLocker lock(gate->mutex);
        auto it = clientStates.find(transport);
        // Updates still queued wait for the client's idle; the answer waits behind them.
        if (it != clientStates.end() && !it->second.queue.empty()) {
            it->second.queue.push_back(response);
            ++it->second.queuedAnswers;
            return;
        }
    }
    target->sendMessage(response);
}

void OrvMetaObjectPublisher::enqueueMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport)
{
    bool merged = false;
    {
        OrvMutexLocker lock(gate->mutex);
        merged = appendToQueueLocked(transport, message);
    }
    if (merged)
        warnMerged({transport});
}

void OrvMetaObjectPublisher::enqueueBroadcastMessage(const OrvJsonObject &message)
{
    OrvList<OrvParlonAbstractTransport *> merged;
    {
        OrvMutexLocker lock(gate->mutex);
        for (const OrvPointer<OrvParlonAbstractTransport> &transport : *connectedRecipientsLocked()) {
            if (OrvParlonAbstractTransport *t = transport.data(); t && appendToQueueLocked(t, message))
                merged.push_back(t);
        }
    }
    warnMerged(merged);
}

void OrvMetaObjectPublisher::sendEnqueuedPropertyUpdates(OrvParlonAbstractTransport *transport)
{
    OrvQueue<OrvJsonObject> messages;
    OrvPointer<OrvParlonAbstractTransport> target;
    {
        OrvMutexLocker lock(gate->mutex);
        auto it = clientStates.find(transport);
        if (it == clientStates.end() || !it->second.idle || it->second.queue.empty())
            return;
        // Updated before sending: an idle answered synchronously finds an empty queue.
        messages = std::move(it->second.queue);
        it->second.queue.clear();
        it->second.queuedAnswers = 0;
        it->second.idle = false;
        // Destroyed in another thread, a transport is listed until its notice arrives.
        target = liveTransportLocked(transport);
    }
    for (const OrvJsonObject &message : messages) {
        if (OrvParlonAbstractTransport *t = target.data())
            t->sendMessage(message);
    }
}

void OrvMetaObjectPublisher::setClientIsIdle(bool isIdle, OrvParlonAbstractTransport *transport)
{
    {
        OrvMutexLocker lock(gate->mutex);
        clientStates[transport].idle = isIdle;
    }
    if (isIdle)
        sendEnqueuedPropertyUpdates(transport);
}

bool OrvMetaObjectPublisher::isClientIdle(OrvParlonAbstractTransport *transport)
{
    OrvMutexLocker lock(gate->mutex);
    auto it = clientStates.find(transport);
    return it != clientStates.end() && it->second.idle;
}

void OrvMetaObjectPublisher::onBlockUpdatesChanged()
{
    const bool blocked = blockUpdates();
    if (!blocked) {
        startPropertyUpdateTimer(false);
        sendPendingPropertyUpdates();
    } else {
        OrvMutexLocker lock(gate->mutex);
        if (updateTimer.isActive())
            updateTimer.stop();
    }
    blockUpdatesChanged(blocked);
}
