// Signal forwarding: what an emission of a published object becomes.
#include "channel/orvparlonabstracttransport.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

using namespace OrvParlonProtocol;

namespace OrvParlonInternal {

// Looked up once when the library is loaded.
const int destroyedSignalIndex = OrvObject::staticMetaObject().indexOfSignal("destroyed(OrvObject*)");

} // namespace OrvParlonInternal

SignalHandler<OrvMetaObjectPublisher> &OrvMetaObjectPublisher::signalHandlerFor(const OrvObject *object)
{
    OrvMutexLocker lock(gate->mutex);
    return signalHandlerForLocked(object);
}

SignalHandler<OrvMetaObjectPublisher> &OrvMetaObjectPublisher::signalHandlerForLocked(const OrvObject *object)
{
    OrvThread *thread = object->thread();
    auto it = signalHandlersByThread.find(thread);
    if (it != signalHandlersByThread.end())
        return it->second;
    auto inserted = signalHandlersByThread.emplace(std::piecewise_construct, std::forward_as_tuple(thread),
                                                   std::forward_as_tuple(this));
    SignalHandler<OrvMetaObjectPublisher> &handler = inserted.first->second;
    handler.moveToThread(thread);
    return handler;
}

void OrvMetaObjectPublisher::forwardingThrew(const OrvObject *object, int signalIndex)
{
    const OrvMetaMethod signal = object->metaObject()->method(signalIndex);
    warnHostThrew(OrvParlonWarnings::forwardingSignal, signal.methodSignature().view(), OrvParlonWarnings::ofObject,
                  HostObjectName::of(object));
}

OrvList<OrvPointer<OrvParlonAbstractTransport>> OrvMetaObjectPublisher::signalRecipientsLocked(
    const OrvString &id) const
{
    auto it = wrappedById.find(id);
    return liveTransportsLocked(it != wrappedById.end() ? it->second.transports : connectedTransportsLocked());
}

bool OrvMetaObjectPublisher::heldByAnotherLocked(const OrvString &id, const OrvObject *object) const
{
    auto it = objectsById.find(id);
    return it != objectsById.end() && it->second != object;
}

void OrvMetaObjectPublisher::signalEmitted(const OrvObject *object, int signalIndex, const OrvVariantList &arguments)
{
    // Called from the host's emission: nothing may unwind into it.
    const OrvMetaObject *metaObject = object->metaObject();
    const HostObjectName emitter = HostObjectName::of(object);
    try {
        forwardEmission(object, signalIndex, arguments);
    } catch (...) {
        warnHostThrew(OrvParlonWarnings::forwardingSignal, metaObject->method(signalIndex).methodSignature().view(),
                      OrvParlonWarnings::ofObject, emitter);
    }
}

void OrvMetaObjectPublisher::forwardEmission(const OrvObject *object, int signalIndex, const OrvVariantList &arguments)
{
    // A copy: the host code run below (wrapping, sending) may destroy the
    // publisher when it runs on the publisher's own thread.
    const std::shared_ptr<Gate> kept = gate;
    const bool destroyed = signalIndex == OrvParlonInternal::destroyedSignalIndex;
    OrvString id;
    OrvList<OrvString> otherIds; // an object known by several ids is announced under each
    bool pending = false;
    {
        OrvMutexLocker lock(gate->mutex);
        if (connectedTransportsLocked().empty()) {
            if (destroyed)
                objectDestroyedLocked(object);
            return;
        }
        if (auto it = notifySignalProperties.find(object);
            it != notifySignalProperties.end() && it->second->count(signalIndex)) {
            pendingUpdates[object].signalArguments[signalIndex] = arguments;
            pending = true;
        } else if (auto it = idsByObject.find(object); it != idsByObject.end()) {
            id = it->second;
        }
        if (destroyed && !pending) {
            if (objectsWithSeveralIds.count(object)) {
                for (const auto &[registeredId, registered] : objectsById) {
                    if (registered == object && registeredId != id)
                        otherIds.push_back(registeredId);
                }
            }
            if (auto it = wrappedIdsOfRegistered.find(object); it != wrappedIdsOfRegistered.end() && it->second != id)
                otherIds.push_back(it->second);
            // An id registered for another object since names that one now:
            // its clients would drop a living object's proxy.
            for (auto it = otherIds.begin(); it != otherIds.end();)
                it = heldByAnotherLocked(*it, object) ? otherIds.erase(it) : std::next(it);
            if (heldByAnotherLocked(id, object)) {
                if (otherIds.empty()) {
                    objectDestroyedLocked(object);
                    return;
                }
                id = otherIds.front();
                otherIds.erase(otherIds.begin());
            }
        }
    }

    if (pending) {
        // Without the lock: with a negative interval the batch goes out at once.
        startPropertyUpdateTimer(false);
        return;
    }

    OrvJsonObject message;
    message.insert(keys.object, id);
    message.insert(keys.signal, signalIndex);
    if (!arguments.empty())
        message.insert(keys.args, wrapList(arguments, nullptr, id));
    message.insert(keys.type, int(TypeSignal));

    struct Outgoing
    {
        OrvJsonObject message;
        OrvList<OrvPointer<OrvParlonAbstractTransport>> recipients;
    };
    OrvList<Outgoing> outgoing;
    {
        OrvMutexLocker lock(kept->mutex);
        if (kept->receiver() != this)
            return;
        lockedThroughGateCopy();
        outgoing.push_back({message, signalRecipientsLocked(id)});
        for (const OrvString &otherId : otherIds) {
            OrvJsonObject reference;
            reference.insert(keys.objectMarker, true);
            reference.insert(keys.id, otherId);
            OrvJsonObject other = message;
            other.insert(keys.object, otherId);
            other.insert(keys.args, OrvJsonArray{reference});
            outgoing.push_back({other, signalRecipientsLocked(otherId)});
        }
    }
    // Sent at once, not queued for the client's flow control.
    for (const Outgoing &out : outgoing)
        sendTo(out.recipients, out.message);
    if (destroyed) {
        OrvMutexLocker lock(kept->mutex);
        if (kept->receiver() != this)
            return;
        lockedThroughGateCopy();
        objectDestroyedLocked(object);
    }
}
