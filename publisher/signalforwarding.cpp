// Signal forwarding: what an emission of a published object becomes.
#include "channel/orvparlonabstracttransport.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

#include "platform/json/orvjsoncompactwriter.h"

#include <atomic>

using namespace OrvParlonProtocol;

namespace OrvParlonInternal {

// Looked up once when the library is loaded.
const int destroyedSignalIndex = OrvObject::staticMetaObject().indexOfSignal("destroyed(OrvObject*)");

} // namespace OrvParlonInternal

namespace {

// Sends one message to each transport that still exists: the same text,
// written once, to those that take compact text, and the same object, made
// once, to the others. Each is made when the first transport needs it.
template<class MakeText, class MakeMessage>
void sendToEach(const OrvList<OrvPointer<OrvParlonAbstractTransport>> &transports, MakeText &&makeText,
                MakeMessage &&makeMessage)
{
    OrvParlonSharedText text;
    OrvJsonObject message;
    bool messageMade = false;
    for (const OrvPointer<OrvParlonAbstractTransport> &transport : transports) {
        OrvParlonAbstractTransport *t = transport.data();
        if (!t)
            continue;
        if (t->sendsCompactText()) {
            if (!text)
                text = makeText();
            t->sendSharedText(text);
            continue;
        }
        if (!messageMade) {
            message = makeMessage();
            messageMade = true;
        }
        t->sendMessage(message);
    }
}

// Nesting beyond this takes the general path, which is as deep as the value.
constexpr int plainDepthLimit = 32;

// Lists and maps are walked by the value path as they are, unless the host
// registered a conversion from them (or from int, through which
// enumerations reach a script value).
bool isPlainContainer(int typeId)
{
    return !OrvMetaType::hasRegisteredConverterFrom(typeId)
           && !OrvMetaType::hasRegisteredConverterFrom(OrvMetaType::Int);
}

// Whether the value at `data`, of type `typeId`, reaches JSON through the
// value path without publishing an object or running host code: plain
// values, and lists and maps of them. Such a value's text can be written
// where it lies, with the same result.
bool isPlainAt(int typeId, const void *data, int depth)
{
    if (typeId == OrvMetaType::Variant) {
        const auto &variant = *static_cast<const OrvVariant *>(data);
        return isPlainAt(variant.typeId(), variant.data(), depth);
    }
    if (isPlainValue(typeId))
        return true;
    if (depth >= plainDepthLimit || (typeId != OrvMetaType::VariantMap && typeId != OrvMetaType::VariantList)
        || !isPlainContainer(typeId))
        return false;
    if (typeId == OrvMetaType::VariantMap) {
        for (const auto &[key, value] : *static_cast<const OrvVariantMap *>(data)) {
            if (!isPlainAt(value.typeId(), value.data(), depth + 1))
                return false;
        }
        return true;
    }
    for (const OrvVariant &value : *static_cast<const OrvVariantList *>(data)) {
        if (!isPlainAt(value.typeId(), value.data(), depth + 1))
            return false;
    }
    return true;
}

// The text the value path gives for a value that isPlainAt(): the members of
// a map in its order, which is the order of the JSON object's keys (both
// compare the UTF-8 bytes).
void writePlainAt(OrvJsonCompactWriter &text, int typeId, const void *data)
{
    switch (typeId) {
    case OrvMetaType::Variant: {
        const auto &variant = *static_cast<const OrvVariant *>(data);
        writePlainAt(text, variant.typeId(), variant.data());
        return;
    }
    case OrvMetaType::VariantMap:
        text.beginObject();
        for (const auto &[key, value] : *static_cast<const OrvVariantMap *>(data)) {
            if (value.typeId() == OrvMetaType::VariantMap || value.typeId() == OrvMetaType::VariantList) {
                text.key(key.utf8View());
                writePlainAt(text, value.typeId(), value.data());
            } else {
                text.member(key.utf8View(), OrvJsonValue::fromVariant(value));
            }
        }
        text.endObject();
        return;
    case OrvMetaType::VariantList:
        text.beginArray();
        for (const OrvVariant &value : *static_cast<const OrvVariantList *>(data))
            writePlainAt(text, value.typeId(), value.data());
        text.endArray();
        return;
    default:
        text.value(OrvJsonValue::fromVariant(OrvVariant(OrvMetaType(typeId), data)));
        return;
    }
}

} // namespace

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

std::shared_ptr<const OrvMetaObjectPublisher::Recipients> OrvMetaObjectPublisher::signalRecipientsLocked(
    const OrvString &id) const
{
    // A wrapped object's clients are its record's, a few as a rule; a
    // registered object's are every client, in the list kept for them.
    if (auto it = wrappedById.find(id); it != wrappedById.end())
        return std::make_shared<const Recipients>(liveTransportsLocked(it->second.transports));
    return connectedRecipientsLocked();
}

bool OrvMetaObjectPublisher::heldByAnotherLocked(const OrvString &id, const OrvObject *object) const
{
    auto it = objectsById.find(id);
    return it != objectsById.end() && it->second != object;
}

void OrvMetaObjectPublisher::sendTo(const Recipients &transports, const OrvJsonObject &message)
{
    sendToEach(
        transports,
        [&message] {
            return std::make_shared<const OrvByteArray>(OrvJsonDocument(message).toJson(OrvJsonDocument::Compact));
        },
        [&message] { return message; });
}

OrvJsonObject OrvMetaObjectPublisher::signalMessage(const OrvString &id, int signalIndex,
                                                    const OrvVariantList &arguments)
{
    OrvJsonObject message;
    message.insert(keys.object, id);
    message.insert(keys.signal, signalIndex);
    if (!arguments.empty())
        message.insert(keys.args, wrapList(arguments, nullptr, id));
    message.insert(keys.type, int(TypeSignal));
    return message;
}

bool OrvMetaObjectPublisher::signalEmittedInPlace(const OrvObject *object, int signalIndex, void *const *argumentData,
                                                  const OrvList<int> &types)
{
    // An object's end, and the objects an argument publishes, take the
    // general path.
    if (signalIndex == OrvParlonInternal::destroyedSignalIndex)
        return false;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (!isPlainAt(types[i], argumentData[i + 1], 0))
            return false;
    }
    // Called from the host's emission: nothing may unwind into it.
    const HostObjectName emitter = HostObjectName::of(object);
    const OrvMetaObject *metaObject = object->metaObject();
    try {
        return forwardPlainEmission(object, signalIndex, argumentData, types);
    } catch (...) {
        warnHostThrew(OrvParlonWarnings::forwardingSignal, metaObject->method(signalIndex).methodSignature().view(),
                      OrvParlonWarnings::ofObject, emitter);
    }
    return true;
}

bool OrvMetaObjectPublisher::forwardPlainEmission(const OrvObject *object, int signalIndex, void *const *argumentData,
                                                  const OrvList<int> &types)
{
    OrvString id;
    std::shared_ptr<const Recipients> recipients;
    {
        // Nothing runs host code between deciding and sending here, so one
        // look at the tables serves both.
        OrvMutexLocker lock(gate->mutex);
        if (!anyConnectedLocked())
            return true;
        // Batched with the property updates, which keep the arguments.
        if (auto it = notifySignalProperties.find(object);
            it != notifySignalProperties.end() && it->second->count(signalIndex))
            return false;
        if (auto it = idsByObject.find(object); it != idsByObject.end())
            id = it->second;
        recipients = signalRecipientsLocked(id);
    }
    const auto makeText = [&] {
        // Room for the last such text: the next one is written without growing.
        thread_local std::size_t lastSize = 0;
        OrvJsonCompactWriter text;
        text.reserve(lastSize + 16);
        text.beginObject();
        if (!types.empty()) {
            text.key(keys.args.utf8View());
            text.beginArray();
            for (std::size_t i = 0; i < types.size(); ++i)
                writePlainAt(text, types[i], argumentData[i + 1]);
            text.endArray();
        }
        text.member(keys.object.utf8View(), OrvJsonValue(id));
        text.member(keys.signal.utf8View(), OrvJsonValue(signalIndex));
        text.member(keys.type.utf8View(), OrvJsonValue(int(TypeSignal)));
        text.endObject();
        lastSize = text.size();
        return std::make_shared<const OrvByteArray>(text.take());
    };
    const auto makeMessage = [&] {
        OrvVariantList arguments;
        arguments.reserve(types.size());
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (types[i] == OrvMetaType::Variant)
                arguments.push_back(*static_cast<const OrvVariant *>(argumentData[i + 1]));
            else
                arguments.push_back(OrvVariant(OrvMetaType(types[i]), argumentData[i + 1]));
        }
        return signalMessage(id, signalIndex, arguments);
    };
    // Sent at once, not queued for the client's flow control.
    sendToEach(*recipients, makeText, makeMessage);
    return true;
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
        if (!anyConnectedLocked()) {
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

    const OrvJsonObject message = signalMessage(id, signalIndex, arguments);

    // The other ids' messages exist only for a destroyed object known by several.
    struct Outgoing
    {
        OrvJsonObject message;
        std::shared_ptr<const Recipients> recipients;
    };
    std::shared_ptr<const Recipients> recipients;
    OrvList<Outgoing> others;
    {
        OrvMutexLocker lock(kept->mutex);
        if (kept->receiver() != this)
            return;
        lockedThroughGateCopy();
        recipients = signalRecipientsLocked(id);
        for (const OrvString &otherId : otherIds) {
            OrvJsonObject reference;
            reference.insert(keys.objectMarker, true);
            reference.insert(keys.id, otherId);
            OrvJsonObject other = message;
            other.insert(keys.object, otherId);
            other.insert(keys.args, OrvJsonArray{reference});
            others.push_back({other, signalRecipientsLocked(otherId)});
        }
    }
    // Sent at once, not queued for the client's flow control.
    sendTo(*recipients, message);
    for (const Outgoing &out : others)
        sendTo(*out.recipients, out.message);
    if (destroyed) {
        OrvMutexLocker lock(kept->mutex);
        if (kept->receiver() != this)
            return;
        lockedThroughGateCopy();
        objectDestroyedLocked(object);
    }
}
